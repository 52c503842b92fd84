#include "SystemRig.h"

#include "core/UiHost.h"
#include "ui/MainWindow.h"
#include "update/UpdateWindow.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <QWindow>

#ifdef BRAMHOLT_TEST_XCB
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace {

// Bounds for what must come: a window mapped, notes fetched, a run's end.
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

// A point of the screen that both windows cover.
QPoint sharedPoint(const QWidget &a, const QWidget &b)
{
    return a.frameGeometry().intersected(b.frameGeometry()).center();
}

// The X window that a window manager keeps `window` above (WM_TRANSIENT_FOR);
// 0 when it names none or there is no X display.
quint32 transientFor(const QWidget &window)
{
#ifdef BRAMHOLT_TEST_XCB
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 0;
    xcb_connection_t *connection = x11->connection();
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, xcb_window_t(window.winId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    quint32 parent = 0;
    if (reply && xcb_get_property_value_length(reply) == sizeof parent)
        parent = *static_cast<const quint32 *>(xcb_get_property_value(reply));
    std::free(reply);
    return parent;
#else
    Q_UNUSED(window);
    return 0;
#endif
}

} // namespace

// The update offer over the main window, in desktop and kiosk mode: it comes
// while the start message is read (before the main window is shown) or later,
// and in either case stays in sight above the main window. On a display
// (xcb) the stacking is the X server's own, with no window manager to help,
// and the window tells a window manager which window it belongs above; with
// BRAMHOLT_SCREENSHOTS set, each case leaves a picture of the screen there.
class TestUpdateStacking : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void updateWindowStaysAboveTheMainWindow_data();
    void updateWindowStaysAboveTheMainWindow();
};

void TestUpdateStacking::updateWindowStaysAboveTheMainWindow_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("duringStartMessage");
    for (const char *mode : {"kiosk", "desktop"}) {
        QTest::addRow("%s, offered while the start message is read", mode)
            << QString::fromLatin1(mode) << true;
        QTest::addRow("%s, offered to the shown main window", mode) << QString::fromLatin1(mode) << false;
    }
}

void TestUpdateStacking::updateWindowStaysAboveTheMainWindow()
{
    QFETCH(QString, mode);
    QFETCH(bool, duringStartMessage);
    SystemRig rig;
    const QString files = rig.folder() + QStringLiteral("/files");
    QFile notes(files + QStringLiteral("/notes.html"));
    QVERIFY(QDir().mkpath(files) && notes.open(QIODevice::WriteOnly) && notes.write(kNotes) == kNotes.size());
    notes.close();
    rig.serveFiles(files);
    QVERIFY2(rig.startPrinter(), qPrintable(rig.error));
    QVERIFY2(rig.startService(SystemRigPrograms::demoBookingFile()), qPrintable(rig.error));
    QVERIFY2(rig.prepareInstallation(mode), qPrintable(rig.error));
    bool offeredUnderTheBox = false;
    rig.notifier.whileShown = [&](const QString &text) {
        if (duringStartMessage && text == ProgramTexts::kStartMessage) {
            offerUpdate(rig);
            const UpdateWindow *update = UpdateWindow::openWindow();
            const MainWindow *main = MainWindow::openWindow();
            offeredUnderTheBox = update && update->isVisible() && main && !main->isVisible();
        }
    };
    const bool onDisplay = QGuiApplication::platformName() == u"xcb";
    QPointer<UpdateWindow> update;

    const int code = rig.runProgram([&](MainWindow &window) {
        const auto end = qScopeGuard([&] {
            if (update)
                update->close();
            window.close();
        });
        if (!duringStartMessage)
            offerUpdate(rig);
        update = UpdateWindow::openWindow();
        QVERIFY(update && update->isVisible());
        QCOMPARE(window.MainKeyboard()->isVisible(), mode == u"kiosk");
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWaitMs));
        QVERIFY(QTest::qWaitForWindowExposed(update, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(update->web()->toPlainText().contains(u"Faster printing"), kWaitMs);
        if (onDisplay) {
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::topLevelAt(sharedPoint(window, *update)),
                                      update->windowHandle(), kWaitMs);
#ifdef BRAMHOLT_TEST_XCB
            QCOMPARE(transientFor(*update), quint32(window.winId()));
#endif
        }
        QCOMPARE(update->windowHandle()->transientParent(), window.windowHandle());
        if (!onDisplay)
            return;

        const QString pictures = qEnvironmentVariable("BRAMHOLT_SCREENSHOTS");
        if (pictures.isEmpty())
            return;
        QVERIFY(QDir().mkpath(pictures));
        window.repaint();
        update->repaint();
        const QString name =
            QStringLiteral("update-window-%1-%2.png")
                .arg(mode, duringStartMessage ? QStringLiteral("at-start") : QStringLiteral("later"));
        QVERIFY(window.screen()->grabWindow(0).save(QDir(pictures).filePath(name)));
    });

    QCOMPARE(code, 0);
    QCOMPARE(offeredUnderTheBox, duringStartMessage);
}

QTEST_MAIN(TestUpdateStacking)
#include "tst_updatestacking.moc"
