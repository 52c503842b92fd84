/*
 * Drives the real program through SystemRig against the printer and the booking service, breaking
 * one of them, and checks what the run leaves behind. Each test function apart from initTestCase
 * builds its own rig, starts everything with the demo bookings and any printer or service faults,
 * then runs the program with a callback that receives the main window and closes it. runProgram
 * returns the program's exit code. After the run, the test reads what was recorded: notifier
 * messages, the status label, service records and report bodies, printed tickets, jobs and coupon
 * statuses.
 */
#include "SystemRig.h"

#include "ui/MainWindow.h"

#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

// The whole road when the printer or the service fails it: what the user
// is told, the controls given back, and nothing lost or printed twice.
class TestFaultRoad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void unacknowledgedReportIsSentAgainAtTheNextStart_data();
    void unacknowledgedReportIsSentAgainAtTheNextStart();
    void printerSwitchedOffBeforeTheStart();
    void printerSwitchedOffWhileRunning();
    void serviceDown();
};

void TestFaultRoad::initTestCase()
{
    // Test mode moves the standard locations to test folders, so the program's store and settings
    // never touch the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void TestFaultRoad::unacknowledgedReportIsSentAgainAtTheNextStart_data()
{
    // Every report is refused: the client may send a dropped one again by itself.
    QTest::addColumn<QByteArray>("serviceFault");
    // With "every" set, every POST to the report path meets the fault, so nothing the first run
    // sends is taken.
    QTest::newRow("dropped") << QByteArray(
        R"({"method": "POST", "path": "*/printReport", "every": true, "fault": "drop"})");
    QTest::newRow("answered 500") << QByteArray(
        R"({"method": "POST", "path": "*/printReport", "every": true, "fault": "status", "status": 500})");
}

void TestFaultRoad::unacknowledgedReportIsSentAgainAtTheNextStart()
{
    QFETCH(QByteArray, serviceFault);
    SystemRig rig;
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile(), {}, serviceFault), qPrintable(rig.error));

    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        QVERIFY(rig.enterAndPrint(window, QStringLiteral("SINGLEFARE")));
        window.close();
    }),
             0);
    // A failed QVERIFY inside the callback only returns from the lambda, so the failure is checked
    // here, after the run has ended.
    QVERIFY(!QTest::currentTestFailed());
    const qsizetype refused = rig.reportBodies().size();
    QVERIFY(refused >= 1);
    for (const QJsonObject &r : rig.serviceRecords())
        if (r.value(u"method").toString() == u"POST")
            QVERIFY(!r.value(u"fault").toString().isEmpty());
    QCOMPARE(rig.jobs().size(), 1);
    // No report was acknowledged, so the job cannot be COMPLETED, although the coupon is marked
    // PRINTED locally.
    QVERIFY2(rig.jobs().constFirst() != "SINGLEFARE=COMPLETED", qPrintable(rig.jobs().constFirst()));
    QCOMPARE(rig.couponStatuses(), QStringList{"7100101=PRINTED"});

    // The service is back, knowing nothing of the booking's print. The next
    // start's recovery reports the job again; the service takes the report,
    // and so answers a new fetch of the booking as printed.
    QVERIFY2(rig.restartService(), qPrintable(rig.error));
    QString status;
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        QVERIFY(SystemRig::waitUntilSettled(window));
        QVERIFY(rig.enterAndPrint(window, QStringLiteral("SINGLEFARE")));
        status = window.AppStatusLabel()->text();
        window.close();
    }),
             0);
    QVERIFY(!QTest::currentTestFailed());
    const QList<QJsonObject> records = rig.serviceRecords();
    const QStringList reports = rig.reportBodies();
    QCOMPARE(reports.size(), refused + 1);
    // The report taken, then the fetch; the start's own feed check may come
    // in between.
    const auto isPost = [](const QJsonObject &r) { return r.value(u"method").toString() == u"POST"; };
    const qsizetype acceptedAt =
        std::distance(std::find_if(records.crbegin(), records.crend(), isPost), records.crend()) - 1;
    QVERIFY(acceptedAt >= 0);
    QVERIFY(std::any_of(records.cbegin() + acceptedAt, records.cend(), [](const QJsonObject &r) {
        return r.value(u"method").toString() == u"GET" &&
               r.value(u"path").toString() == u"/coupons/SINGLEFARE";
    }));
    const QJsonObject accepted = records.at(acceptedAt);
    QCOMPARE(accepted.value(u"status").toInt(), 200);
    QVERIFY(accepted.value(u"fault").toString().isEmpty());
    const TakenReport again = SystemRig::readReport(reports.constLast());
    QCOMPARE(again.reference, QStringLiteral("SINGLEFARE"));
    QCOMPARE(again.type, QStringLiteral("OK"));
    // The service took the resent report before the fetch, so it answers the booking as printed
    // and nothing prints again.
    QCOMPARE(status, QStringLiteral("Quorvane Error: Booking already printed"));
    QCOMPARE(SystemRig::describe(rig.tickets()), QStringList{"B1:B701015EC30D9E4F"});
    QCOMPARE(rig.jobs(), QStringList{"SINGLEFARE=COMPLETED"});
    QCOMPARE(rig.couponStatuses(), QStringList{"7100101=PRINTED"});
}

void TestFaultRoad::printerSwitchedOffBeforeTheStart()
{
    SystemRig rig;
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile()), qPrintable(rig.error));
    // The printer is stopped after the rig is up but before the program starts.
    rig.stopPrinter();
    int shown = 0;
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        ++shown;
        window.close();
    }),
             0);
    // The program exits during its start, after failing to load PECTABS, so the callback is never
    // called, yet the exit code is still 0.
    QCOMPARE(shown, 0);
    const QStringList &messages = rig.notifier.messages;
    QCOMPARE(messages.value(0), ProgramTexts::kStartMessage);
    QVERIFY2(messages.contains(ProgramTexts::kNotOpen), qPrintable(messages.join(u'\n')));
    QCOMPARE(messages.constLast(), QStringLiteral("Failed to load PECTABS. Exiting..."));
    // Nothing was fetched or reported, since the program never reached the window.
    QVERIFY(rig.serviceRecords().isEmpty());
    QVERIFY(rig.jobs().isEmpty());
}

// The booking is fetched and kept; its coupon fails and the service is told,
// so it still holds the coupon to print.
void TestFaultRoad::printerSwitchedOffWhileRunning()
{
    SystemRig rig;
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile()), qPrintable(rig.error));
    QString status;
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        // Stopped inside the callback, so the window and the service are already up when Print is
        // pressed.
        rig.stopPrinter();
        QVERIFY(rig.enterAndPrint(window, QStringLiteral("SINGLEFARE")));
        status = window.AppStatusLabel()->text();
        window.close();
    }),
             0);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY2(rig.notifier.messages.contains(ProgramTexts::kNotOpen),
             qPrintable(rig.notifier.messages.join(u'\n')));
    // The printer failure reaches the user through the notifier, and the status goes back to
    // Ready.
    QCOMPARE(status, QStringLiteral("Ready."));
    QVERIFY(rig.tickets().isEmpty());
    const QStringList reports = rig.reportBodies();
    QCOMPARE(reports.size(), 1);
    // The service takes a PARTIAL report naming the failed coupon, so the job can still be
    // COMPLETED while the coupon stays FAILED.
    QCOMPARE(SystemRig::readReport(reports.constFirst()).type, QStringLiteral("PARTIAL"));
    QCOMPARE(SystemRig::readReport(reports.constFirst()).failed, QStringList{"7100101"});
    QCOMPARE(rig.jobs(), QStringList{"SINGLEFARE=COMPLETED"});
    QCOMPARE(rig.couponStatuses(), QStringList{"7100101=FAILED"});
}

void TestFaultRoad::serviceDown()
{
    SystemRig rig;
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile()), qPrintable(rig.error));
    QString status;
    bool fieldEnabled = false;
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        rig.stopService();
        QVERIFY(rig.enterAndPrint(window, QStringLiteral("SINGLEFARE")));
        status = window.AppStatusLabel()->text();
        fieldEnabled = window.ReferenceField()->isEnabled();
        window.close();
    }),
             0);
    QVERIFY(!QTest::currentTestFailed());
    const QStringList &messages = rig.notifier.messages;
    // Exactly three messages, the last beginning with the no-reply text and a blank line.
    QVERIFY2(messages.size() == 3 && messages.constLast().startsWith(ProgramTexts::kNoReply + "\n\n"),
             qPrintable(messages.join(u'\n')));
    QCOMPARE(status, QStringLiteral("Ready."));
    // The reference field is enabled again, so the user can retry the booking.
    QVERIFY(fieldEnabled);
    QVERIFY(rig.tickets().isEmpty());
    QVERIFY(rig.jobs().isEmpty());
}

QTEST_MAIN(TestFaultRoad)
#include "tst_faultroad.moc"
