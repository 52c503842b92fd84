#include "SystemRig.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "ui/MainWindow.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString kAlreadyPrinted = QStringLiteral("Quorvane Error: Booking already printed");

// Every report of the run meets `fault`, as a service that never takes one.
QByteArray everyReport(const QByteArray &fault)
{
    return R"({"method": "POST", "path": "*/printReport", "every": true, )" + fault + "}\n";
}

// Stripes printed more than once.
QStringList printedTwice(const QList<RecordedTicket> &tickets)
{
    QSet<QByteArray> seen;
    QStringList twice;
    for (const RecordedTicket &ticket : tickets) {
        if (seen.contains(ticket.stripe))
            twice << QString::fromLatin1(ticket.stripe);
        seen.insert(ticket.stripe);
    }
    return twice;
}

bool isReport(const QJsonObject &record)
{
    return record.value(u"method").toString() == u"POST";
}

bool acknowledged(const QJsonObject &record)
{
    return isReport(record) && record.value(u"status").toInt() == 200 &&
           record.value(u"fault").toString().isEmpty();
}

// The stub reads a booking's reports as the global data row says.
void readReportsAsTheRowSays(SystemRig &rig)
{
    QFETCH_GLOBAL(QString, reports);
    rig.setReportReading(reports);
}

// JAMSECOND2 amended: a third coupon, a seat reservation as the second is,
// that the printer jams on the first time.
const QByteArray kAddedStripe = "B705035EC30D9E4F";

QByteArray amendedJamSecond()
{
    QFile file(SystemRigPrograms::demoBookingFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        QJsonObject booking = value.toObject();
        if (booking.value(u"reference").toString() != u"JAMSECOND2")
            continue;
        QJsonArray coupons = booking.value(u"coupons").toArray();
        QJsonObject added = coupons.at(1).toObject();
        added[u"id"] = QStringLiteral("7500503");
        added[u"orderNumber"] = QString::number(coupons.size() + 1);
        added[u"seatNumber"] = QStringLiteral("62");
        QString bits;
        for (const char digit : kAddedStripe)
            bits += QStringLiteral("%1").arg(QByteArray(1, digit).toInt(nullptr, 16), 4, 2, QChar(u'0'));
        added[u"magstripe"] = bits;
        coupons.append(added);
        booking[u"coupons"] = coupons;
        return QJsonDocument(QJsonArray{booking}).toJson();
    }
    return {};
}

// The program's own store connection, as the running program holds it.
bool onProgramStore(const QString &sql)
{
    BramholtDb &db = *App::instance().BramholtDb;
    return db.execute(sql) && db.commit();
}

} // namespace

// A print report the service never took, and the same booking entered again
// in the same run: the service, not knowing what printed, serves it again,
// and nothing may print twice. Through the real program, against the printer
// emulator and the service stub, checked on their records and the database.
// Every case runs against a stub that adds up what a booking's reports say
// and against one that takes the latest acknowledged report as its word:
// how the service reads a second report is its own.
class TestLostReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void initTestCase();
    void sameReferenceAgain_data();
    void sameReferenceAgain();
    void refusedReportIsSentAgainWithoutInput();
    void olderReportTakenAfterANewerJobPrinted_data();
    void olderReportTakenAfterANewerJobPrinted();
};

void TestLostReport::initTestCase_data()
{
    QTest::addColumn<QString>("reports");
    QTest::newRow("adding up") << QStringLiteral("adding-up");
    QTest::newRow("latest is the word") << QStringLiteral("latest");
}

void TestLostReport::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestLostReport::sameReferenceAgain_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QByteArray>("fault");
    // The fault is over before the second Print (the report sent again first
    // gets through), or still on (the second job must print nothing of what
    // the first printed).
    QTest::addColumn<bool>("liftedBefore");
    QTest::addColumn<QStringList>("tickets");     // SLOT:STRIPE, each once
    QTest::addColumn<QStringList>("firstFailed"); // the first job's report's failures

    const struct {
        const char *name;
        const char *reference;
        QByteArray fault;
        QStringList tickets;
    } kinds[] = {
        {"answered 500", "SINGLEFARE", R"("fault": "status", "status": 500)", {"B1:B701015EC30D9E4F"}},
        {"connection dropped",
         "SEATANDSUP",
         R"("fault": "drop")",
         {"E1:B702015EC30D9E4F", "N1:B702025EC30D9E4F", "O1:B702035EC30D9E4F"}},
        {"error reply",
         "ADVANCEX10",
         R"("fault": "error-reply", "text": "Report refused")",
         {"K1:B704015EC30D9E4F", "L1:B704025EC30D9E4F", "O1:B704045EC30D9E4F"}},
        // Cut short before the service took it (the stub takes a cut reply's report by default).
        {"reply cut short",
         "TWORESERVE",
         R"("fault": "cut-body", "bytes": 20, "acts": false)",
         {"L1:B703015EC30D9E4F"}},
        {"reply not UTF-8",
         "SEATANDSUP",
         R"("fault": "invalid-utf8")",
         {"E1:B702015EC30D9E4F", "N1:B702025EC30D9E4F", "O1:B702035EC30D9E4F"}},
    };
    for (const auto &kind : kinds) {
        for (const bool lifted : {false, true}) {
            QTest::addRow("%s, %s", kind.name, lifted ? "lifted before the second Print" : "still on")
                << QString::fromLatin1(kind.reference) << kind.fault << lifted << kind.tickets
                << QStringList();
        }
    }
    // The seat reservation jams the first time: the second Print prints it alone.
    QTest::newRow("partly printed, answered 500, still on")
        << "JAMSECOND2" << QByteArray(R"("fault": "status", "status": 500)") << false
        << QStringList{"H1:B705015EC30D9E4F", "N1:B705025EC30D9E4F"} << QStringList{"7500502"};
}

void TestLostReport::sameReferenceAgain()
{
    QFETCH(QString, reference);
    QFETCH(QByteArray, fault);
    QFETCH(bool, liftedBefore);
    QFETCH(QStringList, tickets);
    QFETCH(QStringList, firstFailed);
    SystemRig rig;
    readReportsAsTheRowSays(rig);
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile(), SystemRigPrograms::demoPrinterFaults(),
                          everyReport(fault)),
             qPrintable(rig.error));

    QString secondStatus;
    QString lastStatus;
    qsizetype reportsAfterFirst = 0;
    qsizetype recordsBeforeSecond = 0;
    QStringList secondJobReport;
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        const auto end = qScopeGuard([&] { window.close(); });
        QVERIFY(rig.enterAndPrint(window, reference));
        reportsAfterFirst = rig.reportBodies().size();
        QVERIFY(reportsAfterFirst >= 1);
        const TakenReport first = SystemRig::readReport(rig.reportBodies().constFirst());
        QCOMPARE(first.failed, firstFailed);

        // The stub keeps its connections: the program's next request meets
        // the fault's end, not a connection the stub closed.
        if (liftedBefore)
            QVERIFY2(rig.replaceServiceFaults({}), qPrintable(rig.error));
        recordsBeforeSecond = rig.serviceRecords().size();
        QVERIFY(rig.enterAndPrint(window, reference));
        secondStatus = window.AppStatusLabel()->text();
        if (liftedBefore)
            return;
        // The second job's own report comes last: it names nothing failed,
        // so the service learns from it whatever it learns first.
        const TakenReport second = SystemRig::readReport(rig.reportBodies().constLast());
        secondJobReport << second.type << second.failed;

        // The fault is over: the next report that gets through settles the booking.
        QVERIFY2(rig.replaceServiceFaults({}), qPrintable(rig.error));
        QVERIFY(rig.enterAndPrint(window, reference));
        lastStatus = window.AppStatusLabel()->text();
    }),
             0);
    QVERIFY(!QTest::currentTestFailed());

    QCOMPARE(SystemRig::describe(rig.tickets()), tickets);
    QCOMPARE(printedTwice(rig.tickets()), QStringList());
    const QList<QJsonObject> records = rig.serviceRecords();
    if (liftedBefore) {
        // The report went again before the fetch and was taken, so the
        // service answered the fetch knowing the booking printed.
        const QList<QJsonObject> second = records.mid(recordsBeforeSecond);
        QVERIFY(!second.isEmpty());
        QVERIFY2(acknowledged(second.constFirst()),
                 qPrintable(second.constFirst().value(u"path").toString()));
        QCOMPARE(second.constLast().value(u"method").toString(), QStringLiteral("GET"));
        QCOMPARE(secondStatus, kAlreadyPrinted);
        QCOMPARE(rig.jobs(), QStringList{reference + QStringLiteral("=COMPLETED")});
        return;
    }
    QCOMPARE(secondJobReport, QStringList{QStringLiteral("OK")});
    QCOMPARE(secondStatus, QStringLiteral("Ready."));
    QCOMPARE(lastStatus, kAlreadyPrinted);
    QCOMPARE(rig.jobs(), (QStringList{reference + QStringLiteral("=COMPLETED"),
                                      reference + QStringLiteral("=COMPLETED")}));
    for (const QString &coupon : rig.couponStatuses()) {
        const bool failedFirst = firstFailed.contains(coupon.section(u'=', 0, 0));
        QVERIFY2(coupon.endsWith(QStringLiteral("=PRINTED")) || failedFirst, qPrintable(coupon));
    }
}

// The service refuses a job's first report; with no input at all the report
// goes again, is taken, and the job is COMPLETED, with no message.
void TestLostReport::refusedReportIsSentAgainWithoutInput()
{
    SystemRig rig;
    readReportsAsTheRowSays(rig);
    rig.setReportRetryPause(300ms);
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile(), {},
                          R"({"method": "POST", "path": "*/printReport", "fault": "status", "status": 500})"),
             qPrintable(rig.error));
    qsizetype messagesAfterRun = 0;
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        const auto end = qScopeGuard([&] { window.close(); });
        QVERIFY(rig.enterAndPrint(window, QStringLiteral("SINGLEFARE")));
        messagesAfterRun = rig.notifier.messages.size();
        QTRY_COMPARE_WITH_TIMEOUT(rig.jobs(), QStringList{"SINGLEFARE=COMPLETED"}, 120000);
        QCOMPARE(rig.notifier.messages.size(), messagesAfterRun);
    }),
             0);
    QVERIFY(!QTest::currentTestFailed());
    QList<QJsonObject> reports;
    for (const QJsonObject &record : rig.serviceRecords())
        if (isReport(record))
            reports << record;
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0).value(u"status").toInt(), 500);
    QVERIFY(acknowledged(reports.at(1)));
    QCOMPARE(rig.reportBodies().at(1), rig.reportBodies().at(0));
    QCOMPARE(SystemRig::describe(rig.tickets()), QStringList{"B1:B701015EC30D9E4F"});
}

// An older job's report the service takes only after a newer job of the
// booking printed: its report must not undo what the newer one told, or a
// service that takes the latest report as its word serves the coupons again
// and they print twice. The older job's report is refused while the booking
// is entered again (the first two reports, then taken when sent again), or
// it never goes out in the run: the store refused the FAILED mark of a
// coupon the printer jammed on, or the PRINTED mark of a coupon it took, and
// the job waits for the next start. The last Print, in the same run or after the next start's
// recovery, finds the booking printed. A booking amended between the first
// two fetches gains a coupon the second job fails: the older report, taken
// last, must not tell the service that it printed, and a Print before the
// last one prints it.
void TestLostReport::olderReportTakenAfterANewerJobPrinted_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QByteArray>("printerFaults");
    QTest::addColumn<QByteArray>("serviceFaults");
    QTest::addColumn<QString>("refuseInFirstRun"); // a trigger named refuse, dropped after the first Print
    QTest::addColumn<bool>("restart");             // the last Print after the next start, else a third one
    QTest::addColumn<bool>("amended");             // a coupon added after the first Print
    QTest::addColumn<QStringList>("tickets");

    const QByteArray firstTwoReportsRefused =
        R"({"method": "POST", "path": "*/printReport", "nth": 1, "fault": "status", "status": 500})"
        "\n"
        R"({"method": "POST", "path": "*/printReport", "nth": 2, "fault": "status", "status": 500})"
        "\n";
    const QStringList jamSecond{"H1:B705015EC30D9E4F", "N1:B705025EC30D9E4F"};
    const QStringList seatAndSupplement{"E1:B702015EC30D9E4F", "N1:B702025EC30D9E4F", "O1:B702035EC30D9E4F"};

    QTest::newRow("sent again before the third fetch")
        << "JAMSECOND2" << SystemRigPrograms::demoPrinterFaults() << firstTwoReportsRefused << QString()
        << false << false << jamSecond;
    QTest::newRow("sent by the next start's recovery")
        << "JAMSECOND2" << SystemRigPrograms::demoPrinterFaults() << firstTwoReportsRefused << QString()
        << true << false << jamSecond;
    QTest::newRow("booking amended, sent by the next start's recovery")
        << "JAMSECOND2"
        << SystemRigPrograms::demoPrinterFaults() + "D status 05 nak stripe=" + kAddedStripe + "\n"
        << firstTwoReportsRefused << QString() << true << true
        << jamSecond + QStringList{QStringLiteral("N1:") + QString::fromLatin1(kAddedStripe)};
    QTest::newRow("kept after the store refused a FAILED mark")
        << "JAMSECOND2" << SystemRigPrograms::demoPrinterFaults() << QByteArray()
        << "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON Coupons WHEN NEW.Print_Status = 'FAILED' "
           "BEGIN SELECT RAISE(ABORT, 'marks refused'); END"
        << true << false << jamSecond;
    QTest::newRow("printed, its PRINTED mark refused")
        << "SEATANDSUP" << QByteArray() << QByteArray()
        << "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON Coupons WHEN NEW.Id = '7200201' AND "
           "NEW.Print_Status = 'PRINTED' BEGIN SELECT RAISE(ABORT, 'marks refused'); END"
        << true << false << seatAndSupplement;
}

void TestLostReport::olderReportTakenAfterANewerJobPrinted()
{
    QFETCH(QString, reference);
    QFETCH(QByteArray, printerFaults);
    QFETCH(QByteArray, serviceFaults);
    QFETCH(QString, refuseInFirstRun);
    QFETCH(bool, restart);
    QFETCH(bool, amended);
    QFETCH(QStringList, tickets);
    SystemRig rig;
    readReportsAsTheRowSays(rig);
    QVERIFY2(rig.startAll(SystemRigPrograms::demoBookingFile(), printerFaults, serviceFaults),
             qPrintable(rig.error));

    QString lastStatus;
    const auto lastPrint = [&](MainWindow &window) {
        QVERIFY(SystemRig::waitUntilSettled(window));
        if (amended) {
            QVERIFY(rig.enterAndPrint(window, reference));
            QCOMPARE(window.AppStatusLabel()->text(), QStringLiteral("Ready."));
        }
        QVERIFY(rig.enterAndPrint(window, reference));
        lastStatus = window.AppStatusLabel()->text();
    };
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        const auto end = qScopeGuard([&] { window.close(); });
        if (!refuseInFirstRun.isEmpty())
            QVERIFY(onProgramStore(refuseInFirstRun));
        QVERIFY(rig.enterAndPrint(window, reference));
        if (!refuseInFirstRun.isEmpty())
            QVERIFY(onProgramStore(QStringLiteral("DROP TRIGGER refuse")));
        if (amended)
            QVERIFY2(rig.amendServiceBookings(amendedJamSecond()), qPrintable(rig.error));
        QVERIFY(rig.enterAndPrint(window, reference));
        QCOMPARE(rig.jobs().size(), 2);
        if (!restart)
            lastPrint(window);
    }),
             0);
    QVERIFY(!QTest::currentTestFailed());
    if (restart) {
        QCOMPARE(rig.runProgram([&](MainWindow &window) {
            const auto end = qScopeGuard([&] { window.close(); });
            lastPrint(window);
        }),
                 0);
        QVERIFY(!QTest::currentTestFailed());
    }

    QCOMPARE(printedTwice(rig.tickets()), QStringList());
    QCOMPARE(SystemRig::describe(rig.tickets()), tickets);
    QCOMPARE(lastStatus, kAlreadyPrinted);
    QCOMPARE(rig.jobs(), QStringList(amended ? 3 : 2, reference + QStringLiteral("=COMPLETED")));
}

QTEST_MAIN(TestLostReport)
#include "tst_lostreport.moc"
