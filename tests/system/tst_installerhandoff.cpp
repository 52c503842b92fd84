#include "StandInOpener.h"
#include "SystemRig.h"

#include "core/UiHost.h"
#include "platform/Quit.h"
#include "service/ReportSettlement.h"
#include "ui/MainWindow.h"
#include "update/UpdateWindow.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const QString kFailedToLaunch = QStringLiteral("Failed to launch the updater. Error 3");
const QString kHopperLow = QStringLiteral("The ticket level in the internal hopper is low.");
// Bounds for what must come: a download, an opener's start, a run's end.
constexpr int kWaitMs = 120000;

// Records the order in which the watched controls change their enabled
// state, as "name:on" or "name:off".
class EnabledChanges : public QObject {
public:
    explicit EnabledChanges(const QList<QWidget *> &watched)
    {
        for (QWidget *widget : watched)
            widget->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            const auto *widget = static_cast<QWidget *>(watched);
            changes << widget->objectName() +
                           (widget->isEnabled() ? QStringLiteral(":on") : QStringLiteral(":off"));
        }
        return false;
    }
    QStringList changes;
};

const QStringList kControlsOff{"PrintButton:off", "MainKeyboard:off", "PopupMenu1:off", "ReferenceField:off"};
const QStringList kControlsOn{"PrintButton:on", "MainKeyboard:on", "PopupMenu1:on", "ReferenceField:on"};

QList<QWidget *> requestControls(const MainWindow &window)
{
    return {window.PrintButton(), window.MainKeyboard(), window.PopupMenu1(), window.ReferenceField()};
}

// The whole road with an update to install: the stub serves the installer
// beside the bookings, and a stand-in takes the desktop opener's place. It
// notes the file it was given, waits until the test releases it, leaves a
// mark and exits with `exitCode`.
struct HandOffRig {
    explicit HandOffRig(int exitCode)
        : standIn("await_release\n: > \"$here/answered\"\nexit " + QByteArray::number(exitCode))
    {
    }
    // The update window outlives a run that the launch ended; the next run's
    // offer is a new one.
    ~HandOffRig() { delete window.data(); }

    bool start(const QByteArray &printerFaults = {}, const QByteArray &serviceFaults = {})
    {
        const QString files = rig.folder() + QStringLiteral("/files");
        QFile file(files + QStringLiteral("/install.exe"));
        if (!QDir().mkpath(files) || !file.open(QIODevice::WriteOnly) ||
            file.write(installer) != installer.size())
            return false;
        file.close();
        rig.serveFiles(files);
        rig.setFileOpener(standIn.program());
        return rig.startAll(SystemRigPrograms::demoBookingFile(), printerFaults, serviceFaults);
    }

    // The update offered as the feed reader offers it, and Install pressed.
    UpdateWindow *install()
    {
        UiHost::instance()->offerUpdate(
            QStringLiteral("5.1.0"), QString(), rig.serviceUrl() + QStringLiteral("/install.exe"),
            installer.size(),
            QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Md5).toHex()),
            QStringLiteral("Bramholt"));
        window = UpdateWindow::instance();
        QTest::mouseClick(window->InstallButton(), Qt::LeftButton);
        return window;
    }
    bool opened() const { return !standIn.arguments().isEmpty(); }
    // The opener answers once released, whenever it has been given the file.
    void releaseOpener() const { standIn.release(); }
    bool answered() const { return QFile::exists(standIn.file(QStringLiteral("answered"))); }

    QPointer<UpdateWindow> window;
    StandInOpener standIn;
    SystemRig rig;
    QByteArray installer = QByteArray("MZ installer of Bramholt 5.1.0 ").repeated(40);
};

// A failed check in a drive leaves the run to its watchdog; this ends it now.
auto endRunOnFailure()
{
    return qScopeGuard([] {
        if (QTest::currentTestFailed())
            Quit::request(1);
    });
}

} // namespace

// The installer handed to the desktop: nothing new starts until the desktop
// answers, the quit that a launch brings waits for the work at hand, and the
// opener never waits for the program nor goes with it.
class TestInstallerHandOff : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void printPressedWhileTheDesktopOpensIt_data();
    void printPressedWhileTheDesktopOpensIt();
    void quitWaitsForThePrintRunAndItsBox();
    void quitWaitsForTheReportInFlight();
    void openerOutlivesTheProgram();
};

void TestInstallerHandOff::printPressedWhileTheDesktopOpensIt_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("opened") << 0;
    QTest::newRow("no program for the file") << 3;
}

// Print pressed (and Return in the field) while the opener has the installer:
// nothing is fetched or printed. Opened: the program quits once the opener
// has answered. Not opened: its message, then the controls come back in their
// order and serve a print.
void TestInstallerHandOff::printPressedWhileTheDesktopOpensIt()
{
    QFETCH(int, exitCode);
    HandOffRig handOff(exitCode);
    SystemRig &rig = handOff.rig;
    QVERIFY2(handOff.start(), qPrintable(rig.error));
    QStringList changes;

    const int code = rig.runProgram([&](MainWindow &window) {
        const auto end = endRunOnFailure();
        QVERIFY(SystemRig::waitUntilSettled(window));
        QVERIFY(SystemRig::typeReference(window, QStringLiteral("SINGLEFARE")));
        EnabledChanges order(requestControls(window));
        UpdateWindow *update = handOff.install();
        QTRY_VERIFY_WITH_TIMEOUT(handOff.opened(), kWaitMs);
        QCOMPARE(order.changes, kControlsOff);
        for (const QPushButton *button : update->findChildren<QPushButton *>())
            QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));

        rig.pressPrint(window);
        QTest::keyClick(window.ReferenceField(), Qt::Key_Return);
        QCOMPARE(rig.notifier.messages, QStringList{ProgramTexts::kStartMessage});
        QVERIFY(!Quit::requested());
        QVERIFY(!handOff.answered());
        rig.notifier.answers.clear();
        handOff.releaseOpener();
        if (exitCode == 0)
            return; // the launch ends the run

        QTRY_VERIFY_WITH_TIMEOUT(rig.notifier.messages.size() > 1, kWaitMs);
        QCOMPARE(rig.notifier.messages, QStringList({ProgramTexts::kStartMessage, kFailedToLaunch}));
        QVERIFY(!Quit::requested());
        changes = order.changes;
        // What was left of its 2 s delay runs on.
        QTRY_VERIFY_WITH_TIMEOUT(update->CancelButton()->isEnabled(), kWaitMs);
        QVERIFY(rig.enterAndPrint(window, QStringLiteral("SINGLEFARE")));
        update->CancelButton()->click();
        window.close();
    });

    QCOMPARE(code, 0);
    QVERIFY(handOff.answered());
    if (exitCode == 0) {
        QVERIFY(rig.requestPaths(QStringLiteral("GET")).filter(QStringLiteral("/coupons/")).isEmpty());
        QVERIFY(rig.tickets().isEmpty());
        QCOMPARE(rig.notifier.messages, QStringList{ProgramTexts::kStartMessage});
        QVERIFY(rig.jobs().isEmpty());
    } else {
        QCOMPARE(changes, kControlsOff + kControlsOn);
        QCOMPARE(rig.requestPaths(QStringLiteral("GET")).filter(QStringLiteral("/coupons/")).size(), 1);
        QCOMPARE(SystemRig::describe(rig.tickets()), QStringList{"B1:B701015EC30D9E4F"});
        QCOMPARE(rig.jobs(), QStringList{"SINGLEFARE=COMPLETED"});
    }
}

// The opener is released while the print run's first box is open (the hopper
// is low) and answers that it opened the installer: the box stays until it is
// closed, the run prints the rest and its report is answered, then the program
// quits.
void TestInstallerHandOff::quitWaitsForThePrintRunAndItsBox()
{
    HandOffRig handOff(0);
    SystemRig &rig = handOff.rig;
    QVERIFY2(handOff.start("D status 30 ack stripe=B702015EC30D9E4F\n"), qPrintable(rig.error));
    bool quitWaitedForTheBox = false;
    // The box stays up until the program has the opener's answer and waits to
    // quit, as a person still reads it; a quit would end its loop with 0.
    rig.notifier.whileShown = [&](const QString &text) {
        if (text != kHopperLow)
            return;
        handOff.releaseOpener();
        QEventLoop box;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &box, [&] {
            if (Quit::waitingForIdle())
                box.exit(1);
        });
        QTimer::singleShot(kWaitMs, &box, [&box] { box.exit(2); });
        look.start(20);
        quitWaitedForTheBox = box.exec() == 1 && handOff.answered() && !Quit::requested();
    };

    const int code = rig.runProgram([&](MainWindow &window) {
        const auto end = endRunOnFailure();
        QVERIFY(SystemRig::waitUntilSettled(window));
        QVERIFY(SystemRig::typeReference(window, QStringLiteral("SEATANDSUP")));
        rig.pressPrint(window);
        handOff.install();
    });

    QCOMPARE(code, 0);
    QVERIFY(quitWaitedForTheBox);
    QCOMPARE(rig.notifier.messages.filter(kHopperLow).size(), 1);
    QCOMPARE(SystemRig::describe(rig.tickets()),
             QStringList({"E1:B702015EC30D9E4F", "N1:B702025EC30D9E4F", "O1:B702035EC30D9E4F"}));
    QCOMPARE(rig.jobs(), QStringList{"SEATANDSUP=COMPLETED"});
    QCOMPARE(rig.reportBodies().size(), 1);
}

// The opener answers while the service holds the report of the job just
// printed: the program quits once the released answer has settled it.
void TestInstallerHandOff::quitWaitsForTheReportInFlight()
{
    HandOffRig handOff(0);
    SystemRig &rig = handOff.rig;
    // The held report must not run out while the hand-off goes on.
    rig.setTimeOuts(10s, 600s);
    QVERIFY2(handOff.start({}, R"({"method": "POST", "path": "*/printReport", "fault": "hold"})"
                               "\n"),
             qPrintable(rig.error));
    handOff.releaseOpener();
    bool reportHeldAtAnswer = false;

    const int code = rig.runProgram([&](MainWindow &window) {
        const auto end = endRunOnFailure();
        QVERIFY(SystemRig::waitUntilSettled(window));
        QVERIFY(SystemRig::typeReference(window, QStringLiteral("SINGLEFARE")));
        rig.pressPrint(window);
        QTRY_COMPARE_WITH_TIMEOUT(rig.heldRequests(), 1, kWaitMs);
        QVERIFY(!ReportSettlement::instance().jobsInFlight().isEmpty());
        handOff.install();
        QTRY_VERIFY_WITH_TIMEOUT(Quit::waitingForIdle(), kWaitMs);
        reportHeldAtAnswer = handOff.answered() && !Quit::requested() &&
                             !ReportSettlement::instance().jobsInFlight().isEmpty() &&
                             rig.heldRequests() == 1;
        QVERIFY(rig.releaseHeldRequests());
    });

    QCOMPARE(code, 0);
    QVERIFY(reportHeldAtAnswer);
    QCOMPARE(SystemRig::describe(rig.tickets()), QStringList{"B1:B701015EC30D9E4F"});
    QCOMPARE(rig.jobs(), QStringList{"SINGLEFARE=COMPLETED"});
}

// The update window closed, then the main window, while the opener has the
// installer: the program ends without waiting for it, and the opener runs on
// to its end.
void TestInstallerHandOff::openerOutlivesTheProgram()
{
    HandOffRig handOff(0);
    SystemRig &rig = handOff.rig;
    QVERIFY2(handOff.start(), qPrintable(rig.error));

    const int code = rig.runProgram([&](MainWindow &window) {
        const auto end = endRunOnFailure();
        QVERIFY(SystemRig::waitUntilSettled(window));
        UpdateWindow *update = handOff.install();
        QTRY_VERIFY_WITH_TIMEOUT(handOff.opened(), kWaitMs);
        update->close();
        window.close();
    });

    QCOMPARE(code, 0);
    QVERIFY(!handOff.answered());
    handOff.releaseOpener();
    QTRY_VERIFY_WITH_TIMEOUT(handOff.answered(), kWaitMs);
}

QTEST_MAIN(TestInstallerHandOff)
#include "tst_installerhandoff.moc"
