#include "SystemRig.h"

#include "core/UiHost.h"
#include "ui/MainWindow.h"
#include "ui/WidgetUiHost.h"
#include "update/UpdateWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>

#ifdef BRAMHOLT_TEST_XCB
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace {

// Bounds for what must come: a window mapped, notes fetched, a box answered.
constexpr int kWaitMs = 120000;

const QByteArray kNotes = "<html><body><h3>Bramholt 5.1.0</h3><ul><li>Faster printing of return "
                          "tickets.</li><li>Clearer messages when the printer is out of "
                          "paper.</li></ul></body></html>";

// The offer as the feed reader makes it once it has found a newer version.
void offerUpdate(const SystemRig &rig)
{
    UiHost::instance()->offerUpdate(QStringLiteral("5.1.0"), rig.serviceUrl() + QStringLiteral("/notes.html"),
                                    rig.serviceUrl() + QStringLiteral("/install.exe"), 1000,
                                    QStringLiteral("0123456789abcdef0123456789abcdef"),
                                    QStringLiteral("Bramholt"));
}

bool onDisplay()
{
    return QGuiApplication::platformName() == u"xcb";
}

// A point of the screen that both windows cover.
QPoint sharedPoint(const QWidget &a, const QWidget &b)
{
    return a.frameGeometry().intersected(b.frameGeometry()).center();
}

// A point of `window`'s content that `other` leaves uncovered, away from any
// control: the left margin beside the serial-port row.
QPoint uncoveredPoint(const MainWindow &window, const QWidget &other)
{
    const QRect content(window.mapToGlobal(QPoint(0, 0)), window.size());
    for (int x = content.left() + 2; x < content.left() + 18; ++x) {
        const QPoint point(x, content.bottom() - 4);
        if (!other.frameGeometry().contains(point))
            return point;
    }
    return {};
}

#ifdef BRAMHOLT_TEST_XCB
xcb_connection_t *xcbConnection()
{
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The first 32-bit value of a window's property; 0 when it has none.
quint32 propertyOf(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection)
        return 0;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    quint32 value = 0;
    if (reply && xcb_get_property_value_length(reply) == sizeof value)
        value = *static_cast<const quint32 *>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}
#endif

// The X window that a window manager keeps `window` above (WM_TRANSIENT_FOR);
// 0 when it names none or there is no X display.
quint32 transientFor(const QWidget &window)
{
#ifdef BRAMHOLT_TEST_XCB
    return propertyOf(xcb_window_t(window.winId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
#else
    Q_UNUSED(window);
    return 0;
#endif
}

// Whether a window manager runs on the display (it names its own window on
// the root window).
bool windowManagerRuns()
{
#ifdef BRAMHOLT_TEST_XCB
    xcb_connection_t *connection = xcbConnection();
    if (!connection)
        return false;
    const QByteArray name = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
    const xcb_atom_t check = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    return check != XCB_ATOM_NONE && propertyOf(root, check, XCB_ATOM_WINDOW) != 0;
#else
    return false;
#endif
}

// A finger on the screen at `point`: the X server gives the press to
// whichever window it shows there, as a touch screen's does.
bool touch(const QPoint &point)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                              QString::number(point.x()), QString::number(point.y()), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}

// With BRAMHOLT_SCREENSHOTS set, a picture of the whole screen there.
bool savePicture(const QString &name)
{
    const QString pictures = qEnvironmentVariable("BRAMHOLT_SCREENSHOTS");
    if (pictures.isEmpty() || !onDisplay())
        return true;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            window->repaint();
    }
    const QString file =
        QDir(pictures).filePath(name + (windowManagerRuns() ? QStringLiteral("-wm") : QString()) + ".png");
    return QDir().mkpath(pictures) && QGuiApplication::primaryScreen()->grabWindow(0).save(file);
}

// The program's own start message, a real message box, with the offer
// coming while it is up; then a person answers it by touching its button.
// Empty when all went as it must, otherwise what did not.
QString offerWhileTheStartMessageIsUp(const SystemRig &rig, const QString &picture)
{
    QPointer<QMessageBox> box;
    if (!QTest::qWaitFor(
            [&] {
                box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                return box && box->windowHandle() && box->windowHandle()->isExposed();
            },
            kWaitMs))
        return QStringLiteral("the start message was not shown");
    // Whatever went wrong, the box goes, so the run goes on to its end.
    const auto unblock = qScopeGuard([&] {
        if (box && box->isVisible())
            box->done(QMessageBox::Ok);
    });

    offerUpdate(rig);
    UpdateWindow *update = UpdateWindow::openWindow();
    if (!update || !QTest::qWaitForWindowExposed(update, kWaitMs))
        return QStringLiteral("the offer was not shown");
    if (QApplication::activeModalWidget() != box)
        return QStringLiteral("the start message no longer waits for its answer");
    QAbstractButton *ok = box->buttons().value(0);
    if (!ok)
        return QStringLiteral("the start message has no button");
    const QPoint button = ok->mapToGlobal(ok->rect().center());
    if (onDisplay()) {
        if (!QTest::qWaitFor([&] { return QGuiApplication::topLevelAt(button) == box->windowHandle(); },
                             kWaitMs))
            return QStringLiteral("the offer covers the start message's button");
        if (!savePicture(picture))
            return QStringLiteral("no picture");
        if (!touch(button))
            return QStringLiteral("xdotool failed");
    } else {
        QTest::mouseClick(ok, Qt::LeftButton);
    }
    if (!QTest::qWaitFor([&] { return !box || !box->isVisible(); }, kWaitMs))
        return QStringLiteral("touching the start message's button did not answer it");
    return {};
}

} // namespace

// The update offer and the main window, in kiosk and desktop mode, offered
// while the start message waits for its answer or later. The start message
// stays on top and can be answered by touch. At the kiosk the offer then
// stays above the main window; at the desk it opens above it and stacks as
// any window does. Closing the main window leaves the program running while
// the offer is open. On a display (xcb) the stacking is the X server's own,
// with a window manager or without one (the program alone stacks its
// windows there); with BRAMHOLT_SCREENSHOTS set, each case leaves pictures
// of the screen there.
class TestUpdateStacking : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void offerAndMainWindow_data();
    void offerAndMainWindow();
};

void TestUpdateStacking::offerAndMainWindow_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("duringStartMessage");
    for (const char *mode : {"kiosk", "desktop"}) {
        QTest::addRow("%s, offered while the start message is read", mode)
            << QString::fromLatin1(mode) << true;
        QTest::addRow("%s, offered to the shown main window", mode) << QString::fromLatin1(mode) << false;
    }
}

void TestUpdateStacking::offerAndMainWindow()
{
    QFETCH(QString, mode);
    QFETCH(bool, duringStartMessage);
    const bool kiosk = mode == u"kiosk";
    const QString picture = QStringLiteral("update-window-%1-").arg(mode);
    SystemRig rig;
    const QString files = rig.folder() + QStringLiteral("/files");
    QFile notes(files + QStringLiteral("/notes.html"));
    QVERIFY(QDir().mkpath(files) && notes.open(QIODevice::WriteOnly) && notes.write(kNotes) == kNotes.size());
    notes.close();
    rig.serveFiles(files);
    QVERIFY2(rig.startPrinter(), qPrintable(rig.error));
    QVERIFY2(rig.startService(SystemRigPrograms::demoBookingFile()), qPrintable(rig.error));
    QVERIFY2(rig.prepareInstallation(mode), qPrintable(rig.error));
    QString atStart = QStringLiteral("the start message was not shown");
    rig.notifier.whileShown = [&](const QString &text) {
        if (text != ProgramTexts::kStartMessage)
            return;
        if (!duringStartMessage) {
            atStart.clear();
            return;
        }
        QTimer::singleShot(0, [&] { atStart = offerWhileTheStartMessageIsUp(rig, picture + "at-start"); });
        MessageBoxNotifier().showMessage(text);
    };
    const bool windowManager = windowManagerRuns();
    bool lastWindowClosed = false;
    const QMetaObject::Connection closed =
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { lastWindowClosed = true; });
    const auto disconnect = qScopeGuard([&] { QObject::disconnect(closed); });
    QPointer<UpdateWindow> update;

    const int code = rig.runProgram([&](MainWindow &shown) {
        QPointer<MainWindow> window(&shown);
        const auto end = qScopeGuard([&] {
            if (update)
                update->close();
            if (window)
                window->close();
        });
        QVERIFY2(atStart.isEmpty(), qPrintable(atStart));
        if (!duringStartMessage)
            offerUpdate(rig);
        update = UpdateWindow::openWindow();
        QVERIFY(update && update->isVisible());
        QCOMPARE(window->MainKeyboard()->isVisible(), kiosk);
        QVERIFY(QTest::qWaitForWindowExposed(window, kWaitMs));
        QVERIFY(QTest::qWaitForWindowExposed(update, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(update->web()->toPlainText().contains(u"Faster printing"), kWaitMs);

        // Kept above the main window at the kiosk only.
        QCOMPARE(update->windowHandle()->transientParent(), kiosk ? window->windowHandle() : nullptr);
        if (onDisplay()) {
#ifdef BRAMHOLT_TEST_XCB
            QCOMPARE(transientFor(*update), kiosk ? quint32(window->winId()) : quint32(0));
#endif
            // In front: the offer, but at the desk after the start message,
            // where the main window opened last and has the operator's keys.
            const QPoint shared = sharedPoint(*window, *update);
            QWidget *front = kiosk || !duringStartMessage ? static_cast<QWidget *>(update) : window;
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::topLevelAt(shared), front->windowHandle(), kWaitMs);
            // What is in front has the keys: nothing is typed into a hidden field.
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), front->windowHandle(), kWaitMs);
            QVERIFY(savePicture(picture + (duringStartMessage ? "after-start" : "later")));
            if (windowManager) {
                // A touch on the window behind: at the kiosk the offer stays
                // in front; at the desk the touched window comes forward.
                QWidget *behind = front == window ? static_cast<QWidget *>(update) : window;
                const QPoint free = behind == window ? uncoveredPoint(*window, *update)
                                                     : update->mapToGlobal(QPoint(4, update->height() - 4));
                QVERIFY(!front->frameGeometry().contains(free));
                QVERIFY(touch(free));
                QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), behind->windowHandle(), kWaitMs);
                QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::topLevelAt(shared),
                                          (kiosk ? front : behind)->windowHandle(), kWaitMs);
            }
        }

        // Closing the main window leaves the offer, and the program with it,
        // until the offer is closed too.
        QVERIFY(window->close());
        QVERIFY(!lastWindowClosed);
        QTRY_VERIFY_WITH_TIMEOUT(!window, kWaitMs);
        QVERIFY(!lastWindowClosed);
        QVERIFY(update->isVisible());
        update->close();
        QVERIFY(lastWindowClosed);
    });

    QCOMPARE(code, 0);
    QVERIFY2(atStart.isEmpty(), qPrintable(atStart));
}

QTEST_MAIN(TestUpdateStacking)
#include "tst_updatestacking.moc"
