/*
 * Runs the demo bookings through the program end to end and checks every record a print leaves
 * behind. demoBookings prints one booking per row, some rows with the demo's printer faults or
 * line pacing. It then compares the tickets, the preview images, the stub's GET paths and report,
 * and the database's jobs and coupons. sameReferenceAgain prints one reference until the service
 * holds none of its coupons, then once more, to see the already-printed refusal and that only a
 * refused coupon prints a second time.
 */
#include "SystemRig.h"

#include "ui/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

// Each demo booking typed into the real field and printed with the real
// button, through the program's own start-up, against the printer emulator
// and the service stub in processes of their own; checked on the printer's,
// the service's and the database's records.
class TestDemoRoad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void demoBookings_data();
    void demoBookings();
    void sameReferenceAgain_data();
    void sameReferenceAgain();
};

void TestDemoRoad::initTestCase()
{
    // Keeps every standard location of these runs inside Qt's test folders rather than the user's.
    QStandardPaths::setTestModeEnabled(true);
}

void TestDemoRoad::demoBookings_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QByteArray>("printerFaults");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QStringList>("tickets"); // PECTAB:stripe, in printing order
    QTest::addColumn<QString>("reportType");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QStringList>("statuses"); // Id=Print_Status
    QTest::addColumn<QString>("message");      // a message box the user must have seen, or empty

    // One booking at the printer's own pace keeps the paced road in every run.
    QTest::newRow("single fare, line paced")
        << "SINGLEFARE" << QByteArray() << 115200 << QStringList{"B1:B701015EC30D9E4F"} << "OK"
        << QStringList() << QStringList{"7100101=PRINTED"} << QString();
    // A baud of 0 leaves the printer unpaced, so only the first row pays for the line's real
    // speed.
    QTest::newRow("fare, seat and supplement")
        << "SEATANDSUP" << QByteArray() << 0
        << QStringList{"E1:B702015EC30D9E4F", "N1:B702025EC30D9E4F", "O1:B702035EC30D9E4F"} << "OK"
        << QStringList() << QStringList{"7200201=PRINTED", "7200202=PRINTED", "7200203=PRINTED"} << QString();
    // Both reservations are on one ticket, so a single ticket is expected for two PRINTED coupons.
    QTest::newRow("two reservations on one ticket")
        << "TWORESERVE" << QByteArray() << 0 << QStringList{"L1:B703015EC30D9E4F"} << "OK" << QStringList()
        << QStringList{"7300301=PRINTED", "7300302=PRINTED"} << QString();
    QTest::newRow("advance fare with its reservations and supplement")
        << "ADVANCEX10" << QByteArray() << 0
        << QStringList{"K1:B704015EC30D9E4F", "L1:B704025EC30D9E4F", "O1:B704045EC30D9E4F"} << "OK"
        << QStringList()
        << QStringList{"7400401=PRINTED", "7400402=PRINTED", "7400403=PRINTED", "7400404=PRINTED"}
        << QString();
    // With the demo's fault file the second coupon fails: no ticket is recorded for it, the report
    // is PARTIAL naming it, and the user sees the jam message.
    QTest::newRow("second coupon refused")
        << "JAMSECOND2" << SystemRigPrograms::demoPrinterFaults() << 0 << QStringList{"H1:B705015EC30D9E4F"}
        << "PARTIAL" << QStringList{"7500502"} << QStringList{"7500501=PRINTED", "7500502=FAILED"}
        << "A ticket jam has been detected.";
}

void TestDemoRoad::demoBookings()
{
    QFETCH(QString, reference);
    QFETCH(QByteArray, printerFaults);
    QFETCH(int, baud);
    QFETCH(QStringList, tickets);
    QFETCH(QString, reportType);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, statuses);
    QFETCH(QString, message);

    SystemRig rig;
    // The empty argument is the service's faults: the stub serves the demo bookings with none.
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile(), printerFaults, {}, baud),
             qPrintable(rig.error));
    QString status;
    // The status label is read inside the drive, before close, while the window is still shown.
    const int code = rig.runProgram([&](MainWindow &window) {
        QVERIFY(rig.enterAndPrint(window, reference));
        status = window.AppStatusLabel()->text();
        window.close();
    });
    // A QVERIFY inside the lambda returns only from it, so its failure is caught here.
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(code, 0);
    // The status returns to Ready after a print, a partial one included.
    QCOMPARE(status, QStringLiteral("Ready."));

    QVERIFY(rig.waitForTickets(int(tickets.size()), 120s));
    QCOMPARE(SystemRig::describe(rig.tickets()), tickets);
    // One preview a ticket, once the printer has stopped and written them all.
    rig.stopPrinter();
    QStringList previews;
    // Each preview is named by the ticket's 1-based position padded to four digits and the first
    // two characters of its description: the first ticket "B1:..." gives "0001-B1.png".
    for (qsizetype i = 0; i < tickets.size(); ++i)
        previews
            << QStringLiteral("%1-%2.png").arg(i + 1, 4, 10, QLatin1Char('0')).arg(tickets.at(i).left(2));
    QCOMPARE(QDir(rig.folder() + QStringLiteral("/tickets")).entryList(QDir::Files, QDir::Name), previews);

    // A single GET, for this booking's coupons, shows the service was asked exactly once.
    QCOMPARE(rig.requestPaths("GET"), QStringList{"/coupons/" + reference});
    const QStringList reports = rig.reportBodies();
    QCOMPARE(reports.size(), 1);
    const TakenReport report = SystemRig::readReport(reports.constFirst());
    QCOMPARE(report.reference, reference);
    QCOMPARE(report.type, reportType);
    QCOMPARE(report.failed, failed);

    // Even a partial print leaves its job COMPLETED; the failures are kept on the coupon rows.
    QCOMPARE(rig.jobs(), QStringList{reference + "=COMPLETED"});
    QCOMPARE(rig.couponStatuses(), statuses);
    // The first box is the start-up message in every row.
    QCOMPARE(rig.notifier.messages.value(0), ProgramTexts::kStartMessage);
    // The expected box may be any of the messages, not only the last.
    if (!message.isEmpty())
        QVERIFY2(rig.notifier.messages.join(u'\n').contains(message),
                 qPrintable(rig.notifier.messages.join(u'\n')));
    else
        QCOMPARE(rig.notifier.messages.size(), 2); // the start message and the question
}

void TestDemoRoad::sameReferenceAgain_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QByteArray>("printerFaults");
    QTest::addColumn<QStringList>("tickets");  // after the second print
    QTest::addColumn<QStringList>("statuses"); // of both jobs' coupons
    QTest::addColumn<QStringList>("jobs");

    QTest::newRow("every coupon printed")
        << "SINGLEFARE" << QByteArray() << QStringList{"B1:B701015EC30D9E4F"}
        << QStringList{"7100101=PRINTED"} << QStringList{"SINGLEFARE=COMPLETED"};
    // The refused coupon is the one the service still holds: it alone prints.
    QTest::newRow("a coupon refused") << "JAMSECOND2" << SystemRigPrograms::demoPrinterFaults()
                                      << QStringList{"H1:B705015EC30D9E4F", "N1:B705025EC30D9E4F"}
                                      << QStringList{"7500501=PRINTED", "7500502=FAILED", "7500502=PRINTED"}
                                      << QStringList{"JAMSECOND2=COMPLETED", "JAMSECOND2=COMPLETED"};
}

void TestDemoRoad::sameReferenceAgain()
{
    QFETCH(QString, reference);
    QFETCH(QByteArray, printerFaults);
    QFETCH(QStringList, tickets);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, jobs);

    SystemRig rig;
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile(), printerFaults), qPrintable(rig.error));
    QString status;
    const int code = rig.runProgram([&](MainWindow &window) {
        // Until the service holds no coupon of the booking.
        for (int i = 0; i < int(jobs.size()); ++i)
            QVERIFY(rig.enterAndPrint(window, reference));
        // One print more than there are jobs: the service now holds no coupon of the booking, so
        // the program refuses it and stores no job for it.
        QVERIFY(rig.enterAndPrint(window, reference));
        status = window.AppStatusLabel()->text();
        window.close();
    });
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(code, 0);
    QCOMPARE(status, QStringLiteral("Quorvane Error: Booking already printed"));
    // Tickets of all the prints together: the refused coupon's ticket appears only after the
    // second print.
    QCOMPARE(SystemRig::describe(rig.tickets()), tickets);
    // Every print sends one GET, the final refused one included, while only the prints that stored
    // a job sent a report.
    QCOMPARE(rig.requestPaths("GET").size(), jobs.size() + 1);
    QCOMPARE(rig.reportBodies().size(), jobs.size());
    QCOMPARE(rig.jobs(), jobs);
    // Coupon rows of both jobs in storing order, so a coupon refused and then printed appears
    // twice.
    QCOMPARE(rig.couponStatuses(), statuses);
}

QTEST_MAIN(TestDemoRoad)
#include "tst_demoroad.moc"
