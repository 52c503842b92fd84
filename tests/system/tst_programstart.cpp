#include "SystemRig.h"

#include "core/UiHost.h"
#include "service/ServiceConnection.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

// The start-up that main() runs, run here on a folder that bramholt-setup
// prepared, with the peers in processes of their own.
class TestProgramStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startUpHandsTheShownWindowToTheTest();
    void startUpThatFailsShowsNoWindow();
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

    // Twice: a run takes down what it put up, so the next one starts afresh;
    // the first ends by closing the window, the second by the menu's Quit.
    for (const bool byMenu : {false, true}) {
        int calls = 0;
        bool visible = false;
        bool printEnabled = false;
        std::chrono::milliseconds serviceLimit{0};
        const int code = rig.runProgram([&](MainWindow &window) {
            ++calls;
            visible = window.isVisible();
            printEnabled = window.PrintButton()->isEnabled();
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
        QCOMPARE(serviceLimit, 5000ms);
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

QTEST_MAIN(TestProgramStart)
#include "tst_programstart.moc"
