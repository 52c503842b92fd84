#include "SystemRig.h"

#include "core/UiHost.h"
#include "printer/Newbury.h"
#include "service/ServiceConnection.h"
#include "ui/MainWindow.h"
#include "ui/Startup.h"
#include "update/UpdateHTTPSocket.h"
#include "update/UpdaterEngine.h"

#include <QAction>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

using namespace std::chrono_literals;

// The start-up that main() runs, run here on a folder that bramholt-setup
// prepared, with the peers in processes of their own.
class TestProgramStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startUpHandsTheShownWindowToTheTest();
    void startUpThatFailsShowsNoWindow();
    void ownLimitsAtAPlainStart();
    void quitAfterAnUpdateCheckIsSilent();
};

void TestProgramStart::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestProgramStart::startUpHandsTheShownWindowToTheTest()
{
    SystemRig rig;
    QVERIFY2(rig.startPrinter(), qPrintable(rig.error));
    QVERIFY2(rig.startService(SystemRigPrograms::demoData() + QStringLiteral("/bookings.json")),
             qPrintable(rig.error));
    QVERIFY2(rig.prepareInstallation(), qPrintable(rig.error));
    // Limits of the rig's own, unlike the program's, so it shows that they reach it.
    rig.setTimeOuts(30s, 90s);

    // Twice: a run takes down what it put up, so the next one starts afresh;
    // the first ends by closing the window, the second by the menu's Quit.
    for (const bool byMenu : {false, true}) {
        int calls = 0;
        bool visible = false;
        bool printEnabled = false;
        std::chrono::microseconds printerLimit{0};
        std::chrono::milliseconds serviceLimit{0};
        const int code = rig.runProgram([&](MainWindow &window) {
            ++calls;
            visible = window.isVisible();
            printEnabled = window.PrintButton()->isEnabled();
            printerLimit = Newbury::timeOut();
            serviceLimit = window.MainWindowFetchSocket()->currentTransferTimeout();
            if (byMenu)
                window.FileQuit()->trigger();
            else
                window.close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(calls, 1);
        QVERIFY(visible);
        QVERIFY(printEnabled);
        QCOMPARE(printerLimit, std::chrono::microseconds(30s));
        QCOMPARE(serviceLimit, std::chrono::milliseconds(90s));
        QVERIFY(!MainWindow::openWindow());
        QVERIFY(!UiHost::instance());
    }
    QCOMPARE(
        rig.rows(QStringLiteral("SELECT Value FROM Params WHERE Key = 'ApiKey'")).value(0).value("Value"),
        QVariant(QStringLiteral("SYSTEM-TEST-KEY")));
}

void TestProgramStart::startUpThatFailsShowsNoWindow()
{
    SystemRig rig; // no Bramholt.conf in its folder
    int calls = 0;
    const int code = rig.runProgram([&](MainWindow &) { ++calls; });
    QCOMPARE(code, 0);
    QCOMPARE(calls, 0);
    QVERIFY(!MainWindow::openWindow());
    QCOMPARE(rig.notifier.messages.size(), 1);
    QVERIFY2(rig.notifier.messages.constFirst().contains(QStringLiteral("Bramholt.conf")),
             qPrintable(rig.notifier.messages.constFirst()));
}

namespace {

const char *const kProgramChild = "--program-child";

// A whole process: start-up on `folder`, the update check (from the second
// start on) left to finish, the window closed, and main()'s own way out.
// It names on its output the limits the start gave the printer and the
// service, since it sets none of its own.
int programChild(QApplication &application, const QString &folder)
{
    RecordingNotifier notifier;
    StartupHooks hooks;
    hooks.appFolder = folder;
    hooks.notifier = &notifier;
    bool settled = false;
    hooks.mainWindowShown = [&settled](MainWindow &window) {
        std::printf(
            "printer wait: %lld us\nfetch deadline: %lld ms\nreport deadline: %lld ms\n",
            static_cast<long long>(Newbury::timeOut().count()),
            static_cast<long long>(window.MainWindowFetchSocket()->currentTransferTimeout().count()),
            static_cast<long long>(window.MainWindowReportSocket()->currentTransferTimeout().count()));
        std::fflush(stdout);
        settled = QTest::qWaitFor(
            [] {
                const UpdateHTTPSocket *socket = UpdaterEngine::state().updatesocket;
                return !socket || !socket->isBusy();
            },
            300000);
        window.close();
    };
    const int code = runBramholt(application, hooks);
    return settled ? code : 3;
}

// Starts programChild on the rig's folder and waits for its end.
bool startChild(const SystemRig &rig, QProcess &child)
{
    child.setProcessEnvironment(rig.childEnvironment());
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kProgramChild), rig.folder()});
    return child.waitForFinished(600000) && child.exitStatus() == QProcess::NormalExit;
}

} // namespace

// The program as main() starts it, with no limit set by a test: the
// printer's wait and the service's deadline are its own.
void TestProgramStart::ownLimitsAtAPlainStart()
{
    SystemRig rig;
    QVERIFY2(rig.startPrinter(), qPrintable(rig.error));
    QVERIFY2(rig.startService(SystemRigPrograms::demoData() + QStringLiteral("/bookings.json")),
             qPrintable(rig.error));
    QVERIFY2(rig.prepareInstallation(), qPrintable(rig.error));
    QProcess child;
    QVERIFY(startChild(rig, child));
    QCOMPARE(child.exitCode(), 0);
    const QStringList limits = QString::fromLocal8Bit(child.readAllStandardOutput()).split(u'\n');
    QCOMPARE(limits.filter(QStringLiteral("printer wait:")), QStringList{"printer wait: 10000000 us"});
    QCOMPARE(limits.filter(QStringLiteral("fetch deadline:")), QStringList{"fetch deadline: 60000 ms"});
    QCOMPARE(limits.filter(QStringLiteral("report deadline:")), QStringList{"report deadline: 60000 ms"});
}

// Qt's TLS objects destroyed after the application object print a warning on
// the way out; a quit after a request over TLS prints nothing of Qt's.
void TestProgramStart::quitAfterAnUpdateCheckIsSilent()
{
    SystemRig rig;
    QVERIFY2(rig.startPrinter(), qPrintable(rig.error));
    QVERIFY2(rig.startService(SystemRigPrograms::demoData() + QStringLiteral("/bookings.json")),
             qPrintable(rig.error));
    QVERIFY2(rig.prepareInstallation(), qPrintable(rig.error));
    // The first start only notes that it ran; the second checks for updates.
    for (int start = 1; start <= 2; ++start) {
        const qsizetype before = rig.serviceRecords().size();
        QProcess child;
        QVERIFY(startChild(rig, child));
        QCOMPARE(child.exitCode(), 0);
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(!errors.contains(QStringLiteral("QObject::")), qPrintable(errors));
        QCOMPARE(rig.serviceRecords().size() > before, start == 2);
    }
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kProgramChild) == 0)
        return programChild(application, QString::fromLocal8Bit(argv[2]));
    TestProgramStart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_programstart.moc"
