#include "CouponFixtures.h"
#include "PrintRunKit.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "core/StatusColumns.h"
#include "peers/service/QuorvaneStub.h"
#include "platform/Config.h"
#include "platform/SerialPortDirectory.h"
#include "printrun/MainWindowOpening.h"
#include "printrun/PrintRun.h"
#include "printrun/StartUpRecovery.h"
#include "service/PrintRunSeam.h"
#include "service/ReportRetry.h"
#include "service/ReportSettlement.h"
#include "service/ServiceClient.h"
#include "service/ServiceConnection.h"
#include "service/StoredJob.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How long a test waits for what must come: TLS under the sanitizers on a
// loaded machine. A wait ends as soon as its condition holds.
constexpr int kWaitMs = 60000;

// One deadline from a Print to the fetch's last byte. The report answered
// late comes well inside it, so the fetch still goes out in time; a fetch
// given a deadline of its own after that wait would end past the slack
// allowed; the reports' own deadline is past that slack too.
constexpr std::chrono::milliseconds kFetchDeadline = 12s;
constexpr std::chrono::milliseconds kLateReportAnswer = 5s;
constexpr std::chrono::milliseconds kDeadlineSlack = 3s;
constexpr std::chrono::milliseconds kReportDeadline = 20s;
static_assert(kLateReportAnswer > kDeadlineSlack && kReportDeadline > kFetchDeadline + kDeadlineSlack);
// Far slower than any deadline here: a trickle never ends before them.
constexpr int kTricklePauseMs = 1000;

QuorvaneStub::Fault reportFault(QuorvaneStub::Fault::Kind kind, int nth)
{
    return QuorvaneStub::Fault::make(kind, "POST", u"*/printReport"_s, nth);
}

// "REFERENCE TYPE id,id" of a posted report.
QString summary(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    QString reference;
    QString type;
    QStringList failed;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == "PrintReportRequest"_L1) {
            reference = xml.attributes().value("reference"_L1).toString();
            type = xml.attributes().value("type"_L1).toString();
        } else if (xml.name() == "CouponPrintFailure"_L1) {
            failed << xml.attributes().value("couponId"_L1).toString();
        }
    }
    return reference + u' ' + type + u' ' + failed.join(u',');
}

class HoldingNotifier final : public Notifier {
public:
    explicit HoldingNotifier(std::function<void()> whileShown) : whileShown(std::move(whileShown))
    {
        Notifier::install(this);
    }
    void showMessage(const QString &text) override
    {
        messages << text;
        if (whileShown)
            whileShown();
    }
    bool askYesNo(const QString &) override { return true; }
    QStringList messages;
    std::function<void()> whileShown;
};

} // namespace

// The print run's and the recovery's reports against the service stub over
// HTTPS: each job settled by its own answer, and only then COMPLETED.
class TestPrintRunService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void jobsReportedAndSettledEach();
    void jobInFlightIsNotRetaken();
    void refusedReportIsSentAgain();
    void refusedReportIsRetriedWithGrowingPauses();
    void noRetryWhileAFetchIsOut();
    void oneDeadlineFromPrintToTheLastByte_data();
    void oneDeadlineFromPrintToTheLastByte();
    void repliesOutOfOrderSettleTheirOwnJob();
    void replyDuringModalBoxWaitsForTheRun();
    void failedPairLeavesUnansweredJobAlone();
    void secondOpeningSkipsJobsInFlight();
    void reportLeavesOutWhatANewerJobPrinted_data();
    void reportLeavesOutWhatANewerJobPrinted();
    void bookingReportsGoOneAtATimeOldestFirst();
    void waitingReportsGoOldestJobFirst_data();
    void waitingReportsGoOldestJobFirst();
    void fetchedBookingIsPrintedAndSettled();
    void errorInRunGivesControlsBack();
    void statusColumnsChangeThroughTheirDoors();

private:
    // A job stored locally and its booking at the stub.
    qint64 addBooking(const QString &status, const QStringList &coupons);
    // A job of booking `reference`, stored locally only.
    qint64 addJobOf(const QString &reference, const QString &status, const QStringList &coupons);
    qsizetype reportsOf(const QString &reference) const;
    void addStubBooking(const QString &reference, const QList<QVariantMap> &rows);
    qint64 jobOf(const QString &reference);
    // The reply to the nth report (every report for 0) waits for release().
    void holdReportReply(int nth);
    // Job 1 printed from `coupons`, its report's reply held at the stub.
    void printFirstJobHoldingItsReply(const QStringList &coupons);
    QString reference(qint64 jobId) const { return u"QVR%1"_s.arg(jobId, 7, 10, QChar(u'0')); }
    QStringList postedReports() const;

    std::unique_ptr<PrintRunKit> kit;
    std::unique_ptr<QuorvaneStub> stub;
    std::unique_ptr<ServiceClient> client;
    qsizetype recordsBefore = 0;
};

void TestPrintRunService::initTestCase()
{
    kit = std::make_unique<PrintRunKit>();
    QString error;
    QVERIFY2(kit->start(&error), qPrintable(error));
    kit->recordReports = false;
    kit->app->ApiKey = u"PRINTER-KEY"_s;
    stub = std::make_unique<QuorvaneStub>();
    QVERIFY2(stub->start(&error), qPrintable(error));
    Config &config = Config::current();
    config.QuorvaneURL = stub->url().toString();
    config.QuorvaneURLDev = stub->url().toString();
    config.LiveGatewayKey = u"L"_s.repeated(40);
    config.TestGatewayKey = u"T"_s.repeated(40);
    config.CACertificates = stub->caPath();
    SerialPortDirectory::setIncludeSystemPorts(false);
    SerialPortDirectory::setExtraPorts({kit->printer->devicePath()});
    client = std::make_unique<ServiceClient>();
    PrintRunSeam::install(PrintRun::PrintCoupons);
}

void TestPrintRunService::init()
{
    QVERIFY(kit->forgetRun());
    stub->clearFaults();
    recordsBefore = stub->records().size();
}

// Every answer applied, so no job of this case is in flight in the next.
void TestPrintRunService::cleanup()
{
    stub->releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(ReportSettlement::instance().jobsInFlight().isEmpty(), kWaitMs);
    QCOMPARE(ReportSettlement::instance().queued(), 0);
}

void TestPrintRunService::cleanupTestCase()
{
    PrintRunSeam::install({});
    SerialPortDirectory::setExtraPorts({});
    SerialPortDirectory::setIncludeSystemPorts(true);
    client.reset();
    stub.reset();
    kit.reset();
}

qint64 TestPrintRunService::addBooking(const QString &status, const QStringList &coupons)
{
    const qint64 jobId = kit->addJob(status);
    const QList<QVariantMap> rows = kit->couponRows(jobId, coupons);
    for (const QVariantMap &row : rows) {
        if (!CouponFixtures::insertCoupon(kit->db(), row))
            return 0;
    }
    addStubBooking(reference(jobId), rows);
    return kit->db().commit() ? jobId : 0;
}

qint64 TestPrintRunService::addJobOf(const QString &reference, const QString &status,
                                     const QStringList &coupons)
{
    const qint64 jobId = kit->addJob(status, reference);
    const QList<QVariantMap> rows = kit->couponRows(jobId, coupons);
    for (const QVariantMap &row : rows) {
        if (!CouponFixtures::insertCoupon(kit->db(), row))
            return 0;
    }
    return kit->db().commit() ? jobId : 0;
}

qsizetype TestPrintRunService::reportsOf(const QString &reference) const
{
    const QList<QuorvaneStub::Record> records = stub->records().mid(recordsBefore);
    return std::count_if(records.cbegin(), records.cend(), [&](const QuorvaneStub::Record &record) {
        return record.method == "POST" && record.path.contains(reference);
    });
}

void TestPrintRunService::addStubBooking(const QString &reference, const QList<QVariantMap> &rows)
{
    QuorvaneStub::Booking booking{reference, {}};
    for (const QVariantMap &row : rows) {
        QuorvaneStub::Coupon coupon;
        coupon.attributes = PrintRunKit::serviceAttributes(row);
        coupon.magstripe = row.value(u"Magstripe"_s).toString();
        booking.coupons << coupon;
    }
    stub->addBooking(booking);
}

qint64 TestPrintRunService::jobOf(const QString &reference)
{
    const std::optional<RecordSet> rows =
        kit->db().select(u"SELECT Job_ID FROM Jobs WHERE QVR_Reference = ?"_s, {reference});
    return rows && !rows->eof() ? rows->field(u"Job_ID"_s).toLongLong() : 0;
}

void TestPrintRunService::holdReportReply(int nth)
{
    QuorvaneStub::Fault held = reportFault(QuorvaneStub::Fault::Kind::Normal, nth);
    held.hold = true;
    stub->scriptFault(held);
}

void TestPrintRunService::printFirstJobHoldingItsReply(const QStringList &coupons)
{
    holdReportReply(1);
    QCOMPARE(addBooking(u"NEW"_s, coupons), 1);
    PrintRun::PrintCoupons();
    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 1, kWaitMs);
}

QStringList TestPrintRunService::postedReports() const
{
    QStringList out;
    const QList<QuorvaneStub::Record> records = stub->records().mid(recordsBefore);
    for (const QuorvaneStub::Record &record : records) {
        if (record.method == "POST")
            out << summary(record.body);
    }
    // Reports go out in job order, but on parallel connections: they may arrive in any.
    std::sort(out.begin(), out.end());
    return out;
}

// Two NEW jobs: the older printed first and alone set STARTED, each report
// listing its own failures, each job COMPLETED by its own answer only.
void TestPrintRunService::jobsReportedAndSettledEach()
{
    QCOMPARE(addBooking(u"NEW"_s, {u"a FARE X01 T1 - 1"_s, u"b MAND_SEAT G S1 T1 2"_s}), 1);
    QCOMPARE(addBooking(u"NEW"_s, {u"c FARE X05 T1 - 1"_s}), 2);
    kit->refusePrint(2);

    PrintRun::PrintCoupons();

    QCOMPARE(kit->printedIds(), (QStringList{u"a"_s, u"c"_s}));
    QCOMPARE(kit->jobStatus(1), u"STARTED"_s);
    QCOMPARE(kit->jobStatus(2), u"NEW"_s);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(postedReports(), (QStringList{u"QVR0000001 PARTIAL b"_s, u"QVR0000002 OK "_s}));
    QCOMPARE(stub->printedCoupons(reference(1)), QStringList{u"a"_s});
    const QStringList statusLines = kit->ui.only(u"status:"_s);
    QCOMPARE(statusLines.mid(0, 3), (QStringList{u"status:Talking to Quorvane..."_s,
                                                 u"status:Talking to Quorvane..."_s, u"status:Ready."_s}));
    QCOMPARE(statusLines.count(u"status:Successfully sent print report to Quorvane."_s), 2);
}

void TestPrintRunService::jobInFlightIsNotRetaken()
{
    holdReportReply(2);
    QCOMPARE(addBooking(u"NEW"_s, {u"a FARE X01 T1 - 1"_s}), 1);
    QCOMPARE(addBooking(u"NEW"_s, {u"b FARE X01 T1 - 1"_s}), 2);
    PrintRun::PrintCoupons();
    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QVERIFY(ReportSettlement::instance().inFlight(2));
    QCOMPARE(addBooking(u"NEW"_s, {u"c FARE X01 T1 - 1"_s}), 3);

    PrintRun::PrintCoupons();

    QCOMPARE(kit->printedIds(), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(3), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(kit->jobStatus(2), u"NEW"_s);
    stub->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(postedReports(), (QStringList{u"QVR0000001 OK "_s, u"QVR0000002 OK "_s, u"QVR0000003 OK "_s}));
}

// A refused report leaves its job as it was; the next run takes it again,
// prints nothing of it and lists its failed coupons again.
void TestPrintRunService::refusedReportIsSentAgain()
{
    QuorvaneStub::Fault refused = reportFault(QuorvaneStub::Fault::Kind::Status, 2);
    refused.status = 500;
    stub->scriptFault(refused);
    QCOMPARE(addBooking(u"NEW"_s, {u"a FARE X01 T1 - 1"_s}), 1);
    QCOMPARE(addBooking(u"NEW"_s, {u"b FARE X01 T1 - 1"_s, u"c MAND_SEAT G S1 T1 2"_s}), 2);
    kit->refusePrint(3);
    PrintRun::PrintCoupons();
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!ReportSettlement::instance().inFlight(2), kWaitMs);
    QCOMPARE(kit->jobStatus(2), u"NEW"_s);

    PrintRun::PrintCoupons();

    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(kit->printedIds(), (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(kit->calls.size(), 3);
    QCOMPARE(postedReports(),
             (QStringList{u"QVR0000001 OK "_s, u"QVR0000002 PARTIAL c"_s, u"QVR0000002 PARTIAL c"_s}));
}

// While the service refuses a job's report it is sent again after a pause
// that doubles each time, never twice at once, with nothing on screen; once
// the service takes it the job is COMPLETED and the pause starts again.
void TestPrintRunService::refusedReportIsRetriedWithGrowingPauses()
{
    using namespace std::chrono_literals;
    ReportRetry::setFirstPause(100ms);
    const auto restore = qScopeGuard([this] {
        ReportRetry::setFirstPause({});
        kit->app->Debug = false;
    });
    // Each refusal waits at the stub, so no retry can follow it before the
    // test has looked.
    QuorvaneStub::Fault refused = reportFault(QuorvaneStub::Fault::Kind::Status, 0);
    refused.status = 500;
    refused.hold = true;
    stub->scriptFault(refused);
    QCOMPARE(addBooking(u"NEW"_s, {u"a FARE X01 T1 - 1"_s}), 1);
    kit->app->Debug = true;
    ReportRetry &retry = *client->reportRetry();
    int mostAtOnce = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        mostAtOnce = std::max(mostAtOnce, int(client->MainWindowReportSocket()->jobsInFlight().count(1)));
    });
    watch.start(5);

    PrintRun::PrintCoupons();
    const qsizetype uiCallsAfterRun = kit->ui.calls.size();

    QList<std::chrono::milliseconds> pauses;
    ReportSettlement &settlement = ReportSettlement::instance();
    for (int sent = 1; sent <= 4; ++sent) {
        QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 1, kWaitMs);
        QCOMPARE(postedReports().size(), sent);
        if (sent == 4)
            stub->clearFaults(); // the next one is taken
        {
            // The refusal waits whole while the hold lives, and is applied as it goes.
            const ReportSettlement::Hold hold = settlement.hold();
            stub->releaseAll();
            QTRY_COMPARE_WITH_TIMEOUT(settlement.queued(), 1, kWaitMs);
        }
        // No event has run since: the retry is due after its pause and not yet sent.
        QVERIFY(!settlement.inFlight(1));
        QVERIFY(retry.due());
        pauses << retry.currentPause();
    }
    QCOMPARE(pauses, (QList<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms}));
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);

    QCOMPARE(retry.currentPause(), 100ms);
    QVERIFY(!retry.due());
    QCOMPARE(mostAtOnce, 1);
    QCOMPARE(kit->printedIds(), QStringList{u"a"_s});
    QCOMPARE(postedReports(), QStringList(5, u"QVR0000001 OK "_s));
    QCOMPARE(kit->log.lines.count(u"Sending a PrintReportRequest to Quorvane..."_s), 5);
    QCOMPARE(kit->ui.calls.size(), uiCallsAfterRun);
}

// A retry that falls due while a fetch is out waits for it. Taken after the
// service had served the booking again, it would settle the earlier job
// before the fetched one is printed, and what that job printed would print
// again.
void TestPrintRunService::noRetryWhileAFetchIsOut()
{
    using namespace std::chrono_literals;
    ReportRetry::setFirstPause(200ms);
    const auto restore = qScopeGuard([] { ReportRetry::setFirstPause({}); });
    // The job's report and its resend before the fetch are refused; the fetch waits at the stub.
    for (const int nth : {1, 2}) {
        QuorvaneStub::Fault refused = reportFault(QuorvaneStub::Fault::Kind::Status, nth);
        refused.status = 500;
        stub->scriptFault(refused);
    }
    QuorvaneStub::Fault slowFetch =
        QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Normal, "GET", u"/coupons/"_s + reference(1));
    slowFetch.hold = true;
    stub->scriptFault(slowFetch);
    QCOMPARE(addBooking(u"NEW"_s, {u"c FARE X01 T1 - 1"_s}), 1);
    PrintRun::PrintCoupons();
    ReportSettlement &settlement = ReportSettlement::instance();
    {
        // The refusal waits whole while the hold lives, and is applied as it
        // goes: Print is pressed before the retry it schedules can fall due.
        const ReportSettlement::Hold hold = settlement.hold();
        QTRY_COMPARE_WITH_TIMEOUT(settlement.queued(), 1, kWaitMs);
    }
    QCOMPARE(settlement.unacknowledged(), QList<qint64>{1});

    kit->ui.reference = reference(1);
    kit->notifier.answers = {true};
    client->PrintButton_Action();
    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 1, kWaitMs);
    // Time for the retry to fall due while the fetch is out.
    QTest::qWait(1000);
    QCOMPARE(postedReports().size(), 2);
    stub->releaseAll();

    // The fetched booking's job: the database numbers it past every job it held.
    const auto fetchedJob = [&] {
        const std::optional<RecordSet> rows = kit->db().select(u"SELECT MAX(Job_ID) AS Job FROM Jobs"_s);
        return rows ? rows->field(u"Job"_s).toLongLong() : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(fetchedJob() > 1 && kit->jobStatus(fetchedJob()) == u"COMPLETED"_s, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(kit->printedIds(), QStringList{u"c"_s});
    QCOMPARE(kit->couponStatuses(fetchedJob()), QStringList{u"c=PRINTED"_s});
}

void TestPrintRunService::oneDeadlineFromPrintToTheLastByte_data()
{
    QTest::addColumn<bool>("refusedFirst"); // the job's report refused, so Print sends it again
    QTest::addColumn<int>("reportDelayMs"); // -1: the report's answer trickles
    QTest::addColumn<bool>("fetchSent");

    QTest::newRow("report in flight trickles") << false << -1 << false;
    QTest::newRow("report sent again trickles") << true << -1 << false;
    QTest::newRow("report answered late, fetch trickles") << false << int(kLateReportAnswer.count()) << true;
}

// A Print of a booking whose report is still out: the wait for that report
// and the fetch share one deadline from the press, and the controls come back
// with the fetch's time-out when it passes, whatever the service does.
void TestPrintRunService::oneDeadlineFromPrintToTheLastByte()
{
    QFETCH(bool, refusedFirst);
    QFETCH(int, reportDelayMs);
    QFETCH(bool, fetchSent);
    // The reports' own deadline is longer than the fetch's: the wait must not take it.
    constexpr std::chrono::milliseconds deadline = kFetchDeadline;
    ServiceConnection *fetch = client->MainWindowFetchSocket();
    ServiceConnection *report = client->MainWindowReportSocket();
    fetch->setTransferTimeout(deadline);
    report->setTransferTimeout(kReportDeadline);
    kit->app->Debug = true;
    const auto restore = qScopeGuard([&] {
        fetch->setTransferTimeout(ServiceConnection::kDefaultTransferTimeout);
        report->setTransferTimeout(ServiceConnection::kDefaultTransferTimeout);
        kit->app->Debug = false;
    });
    using Kind = QuorvaneStub::Fault::Kind;
    int reportNth = 1;
    if (refusedFirst) {
        QuorvaneStub::Fault refused = reportFault(Kind::Status, reportNth++);
        refused.status = 500;
        stub->scriptFault(refused);
    }
    QuorvaneStub::Fault slowReport = reportFault(reportDelayMs < 0 ? Kind::Trickle : Kind::Normal, reportNth);
    slowReport.pauseMs = kTricklePauseMs;
    slowReport.delayMs = std::max(reportDelayMs, 0);
    stub->scriptFault(slowReport);
    QuorvaneStub::Fault slowFetch = QuorvaneStub::Fault::make(Kind::Trickle, "GET", u"/coupons/*"_s, 0);
    slowFetch.pauseMs = kTricklePauseMs;
    stub->scriptFault(slowFetch);
    QCOMPARE(addBooking(u"NEW"_s, {u"c FARE X01 T1 - 1"_s}), 1);
    PrintRun::PrintCoupons();
    if (refusedFirst)
        QTRY_VERIFY_WITH_TIMEOUT(ReportSettlement::instance().unacknowledged() == QList<qint64>{1}, kWaitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(ReportSettlement::instance().inFlight(1), kWaitMs);

    kit->ui.reference = reference(1);
    kit->notifier.answers = {true};
    kit->notifier.messages.clear();
    QElapsedTimer pressed;
    pressed.start();
    client->PrintButton_Action();
    QVERIFY(!kit->ui.controlsEnabled);
    QVERIFY(QTest::qWaitFor([&] { return kit->ui.controlsEnabled; }, kWaitMs));
    const qint64 elapsed = pressed.elapsed();

    qInfo("controls back %lld ms after Print, deadline %lld ms", elapsed, qint64(deadline.count()));
    QVERIFY2(elapsed >= deadline.count() - 50, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < (deadline + kDeadlineSlack).count(), qPrintable(QString::number(elapsed)));
    QCOMPARE(kit->notifier.messages.size(), 2);
    QCOMPARE(kit->notifier.messages.at(1),
             u"There was a problem talking to Quorvane. Please contact your IT department and ask them to "
             "check your network connection and proxy settings.\n\n"
             "The service did not answer within %1 seconds."_s.arg(double(deadline.count()) / 1000.0));
    qsizetype fetches = 0;
    for (const QuorvaneStub::Record &record : stub->records().mid(recordsBefore))
        fetches += record.method == "GET" ? 1 : 0;
    QCOMPARE(fetches, fetchSent ? 1 : 0);
    QCOMPARE(kit->log.lines.count(u"Sending a FetchCouponsRequest to Quorvane..."_s), fetchSent ? 1 : 0);
    QCOMPARE(kit->printedIds(), QStringList{u"c"_s});
}

void TestPrintRunService::repliesOutOfOrderSettleTheirOwnJob()
{
    QuorvaneStub::Fault refused = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Status, "POST",
                                                            u"/coupons/QVR0000001/printReport"_s);
    refused.status = 500;
    refused.hold = true;
    stub->scriptFault(refused);
    QuorvaneStub::Fault acknowledged = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Normal, "POST",
                                                                 u"/coupons/QVR0000002/printReport"_s);
    acknowledged.hold = true;
    stub->scriptFault(acknowledged);
    QCOMPARE(addBooking(u"NEW"_s, {u"a FARE X01 T1 - 1"_s}), 1);
    QCOMPARE(addBooking(u"NEW"_s, {u"b FARE X01 T1 - 1"_s}), 2);
    PrintRun::PrintCoupons();
    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 2, kWaitMs);
    const QList<int> held = stub->heldRequests();

    QVERIFY(stub->release(stub->records().at(held.at(0)).path.contains("QVR0000002"_L1) ? held.at(0)
                                                                                        : held.at(1)));
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(kit->jobStatus(1), u"STARTED"_s);
    stub->releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(!ReportSettlement::instance().inFlight(1), kWaitMs);

    QCOMPARE(kit->jobStatus(1), u"STARTED"_s);
    QCOMPARE(kit->jobStatus(2), u"COMPLETED"_s);
    QCOMPARE(kit->couponStatuses(1), QStringList{u"a=PRINTED"_s});
    QCOMPARE(kit->couponStatuses(2), QStringList{u"b=PRINTED"_s});
}

// An answer that arrives in a modal box's loop during a run waits, whole,
// until the run has returned.
void TestPrintRunService::replyDuringModalBoxWaitsForTheRun()
{
    printFirstJobHoldingItsReply({u"a FARE X01 T1 - 1"_s});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(addBooking(u"NEW"_s, {u"z FARE Z99 T1 - 1"_s}), 2);
    QString statusInBox;
    qsizetype queuedInBox = -1;
    bool arrivedInBox = false;
    HoldingNotifier box([&] {
        stub->releaseAll();
        arrivedInBox = QTest::qWaitFor([] { return ReportSettlement::instance().queued() > 0; }, kWaitMs);
        queuedInBox = ReportSettlement::instance().queued();
        statusInBox = kit->jobStatus(1);
    });

    PrintRun::PrintCoupons();

    QCOMPARE(
        box.messages,
        QStringList{u"Bramholt is unable to print this ticket (Format: Z99). Please contact support."_s});
    QVERIFY(arrivedInBox);
    QCOMPARE(queuedInBox, 1);
    QCOMPARE(statusInBox, u"STARTED"_s);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(postedReports(), (QStringList{u"QVR0000001 OK "_s, u"QVR0000002 PARTIAL z"_s}));
}

// Giving up a job after a failed pair touches nothing of the job before it,
// whose answer has not come yet.
void TestPrintRunService::failedPairLeavesUnansweredJobAlone()
{
    printFirstJobHoldingItsReply({u"a FARE X01 T1 - 1"_s});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(addBooking(u"NEW"_s, {u"r1 MAND_SEAT X11 R1 A1 1"_s, u"r2 MAND_SEAT X11 R2 A1 2"_s}), 2);
    kit->refusePrint(2);

    PrintRun::PrintCoupons();
    stub->releaseAll();

    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(kit->couponStatuses(1), QStringList{u"a=PRINTED"_s});
    QCOMPARE(kit->couponStatuses(2), (QStringList{u"r1=FAILED"_s, u"r2=FAILED"_s}));
    QCOMPARE(postedReports(), (QStringList{u"QVR0000001 OK "_s, u"QVR0000002 PARTIAL r1,r2"_s}));
}

void TestPrintRunService::secondOpeningSkipsJobsInFlight()
{
    holdReportReply(0);
    QCOMPARE(addBooking(u"NEW"_s, {u"a FARE X01 T1 - 1"_s}), 1);
    QCOMPARE(addBooking(u"STARTED"_s, {u"b FARE X01 T1 - 1 PRINTED"_s}), 2);
    kit->app->StartUpLoadPECTABS = false;
    MainWindowOpening::Event_Open();
    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 2, kWaitMs);
    kit->ui.calls.clear();

    MainWindowOpening::Event_Open();

    kit->app->StartUpLoadPECTABS = true;
    QCOMPARE(kit->ui.only(u"status:"_s),
             (QStringList{u"status:Checking for incomplete print jobs..."_s, u"status:Ready."_s}));
    QCOMPARE(client->MainWindowReportSocket()->jobsInFlight(), (QList<qint64>{1, 2}));
    stub->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(postedReports(), (QStringList{u"QVR0000001 PARTIAL a"_s, u"QVR0000002 OK "_s}));
}

// A job's report never names as failed a coupon that a newer job of the same
// booking printed: whichever report the service reads last, it must not
// serve that coupon again. What a newer job holds unprinted (the booking
// amended between the fetches) is named, unless this job printed it, or the
// service reading this report last would take the whole booking as printed.
// An older job's coupons, or another booking's, change nothing.
void TestPrintRunService::reportLeavesOutWhatANewerJobPrinted_data()
{
    QTest::addColumn<QString>("otherReference");
    QTest::addColumn<bool>("otherIsNewer");
    QTest::addColumn<QString>("otherJobStatus");
    QTest::addColumn<QString>("otherCoupon"); // its Id and Print_Status
    QTest::addColumn<QStringList>("listed");

    const QStringList both{u"c"_s, u"d"_s};
    const QStringList withAdded{u"c"_s, u"d"_s, u"e"_s};
    QTest::newRow("newer printed") << u"BOOKING001"_s << true << u"NEW"_s << u"c PRINTED"_s
                                   << QStringList{u"d"_s};
    QTest::newRow("newer printed, letter case")
        << u"booking001"_s << true << u"STARTED"_s << u"c PRINTED"_s << QStringList{u"d"_s};
    QTest::newRow("newer acknowledged")
        << u"BOOKING001"_s << true << u"COMPLETED"_s << u"c PRINTED"_s << QStringList{u"d"_s};
    QTest::newRow("newer failed too") << u"BOOKING001"_s << true << u"NEW"_s << u"c FAILED"_s << both;
    QTest::newRow("newer not yet printed")
        << u"BOOKING001"_s << true << u"NEW"_s << u"c TO_BE_PRINTED"_s << both;
    QTest::newRow("newer failed an added coupon")
        << u"BOOKING001"_s << true << u"NEW"_s << u"e FAILED"_s << withAdded;
    QTest::newRow("newer holds an added coupon unprinted, letter case")
        << u"booking001"_s << true << u"STARTED"_s << u"e TO_BE_PRINTED"_s << withAdded;
    QTest::newRow("newer printed an added coupon")
        << u"BOOKING001"_s << true << u"NEW"_s << u"e PRINTED"_s << both;
    QTest::newRow("newer failed what this job printed")
        << u"BOOKING001"_s << true << u"NEW"_s << u"a FAILED"_s << both;
    QTest::newRow("older printed") << u"BOOKING001"_s << false << u"NEW"_s << u"c PRINTED"_s << both;
    QTest::newRow("older failed another coupon")
        << u"BOOKING001"_s << false << u"NEW"_s << u"e FAILED"_s << both;
    QTest::newRow("other booking") << u"BOOKING002"_s << true << u"NEW"_s << u"c PRINTED"_s << both;
    QTest::newRow("other booking failed another coupon")
        << u"BOOKING002"_s << true << u"NEW"_s << u"e FAILED"_s << both;
}

void TestPrintRunService::reportLeavesOutWhatANewerJobPrinted()
{
    QFETCH(QString, otherReference);
    QFETCH(bool, otherIsNewer);
    QFETCH(QString, otherJobStatus);
    QFETCH(QString, otherCoupon);
    QFETCH(QStringList, listed);
    const auto addOther = [&] {
        const QString id = otherCoupon.section(u' ', 0, 0);
        const QString status = otherCoupon.section(u' ', 1, 1);
        return addJobOf(otherReference, otherJobStatus, {id + u" FARE X01 T1 - 1 "_s + status});
    };
    if (!otherIsNewer)
        QVERIFY(addOther());
    const qint64 reported = addJobOf(u"BOOKING001"_s, u"NEW"_s,
                                     {u"a FARE X01 T1 - 1 PRINTED"_s, u"c MAND_SEAT G S1 T1 2 FAILED"_s,
                                      u"d SUPPLEMENT K1 S2 T1 3 FAILED"_s});
    QVERIFY(reported);
    if (otherIsNewer)
        QVERIFY(addOther());
    addStubBooking(u"BOOKING001"_s, kit->couponRows(reported, {u"a FARE X01 T1 - 1"_s}));

    QCOMPARE(StoredJob::failedCouponIds(kit->db(), reported), std::optional<QStringList>(listed));

    // Sent again, the report tells the same.
    holdReportReply(0);
    client->sendJobReport(ReportSender::Resend, reported, u"BOOKING001"_s, {u"stale"_s});
    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 1, kWaitMs);
    QCOMPARE(postedReports(), QStringList{u"BOOKING001 PARTIAL "_s + listed.join(u',')});
}

// A booking's reports, here the recovery's, go one at a time, oldest job
// first; another booking's go beside them. Job 1's report comes after job 3
// printed its coupon b, so it names b printed.
void TestPrintRunService::bookingReportsGoOneAtATimeOldestFirst()
{
    holdReportReply(0);
    QCOMPARE(
        addJobOf(u"BOOKING001"_s, u"NEW"_s, {u"a FARE X01 T1 - 1 PRINTED"_s, u"b MAND_SEAT G S1 T1 2"_s}), 1);
    QCOMPARE(addJobOf(u"BOOKING002"_s, u"NEW"_s, {u"x FARE X01 T1 - 1"_s}), 2);
    QCOMPARE(addJobOf(u"booking001"_s, u"STARTED"_s, {u"b MAND_SEAT G S1 T1 2 PRINTED"_s}), 3);
    addStubBooking(u"BOOKING001"_s, kit->couponRows(1, {u"a FARE X01 T1 - 1"_s, u"b MAND_SEAT G S1 T1 2"_s}));
    addStubBooking(u"BOOKING002"_s, kit->couponRows(2, {u"x FARE X01 T1 - 1"_s}));
    kit->app->StartUpLoadPECTABS = false;
    const auto restore = qScopeGuard([this] { kit->app->StartUpLoadPECTABS = true; });

    MainWindowOpening::Event_Open();

    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 2, kWaitMs);
    QTest::qWait(300);
    QCOMPARE(stub->heldRequests().size(), 2);
    QCOMPARE(reportsOf(u"BOOKING001"_s), 1);
    QCOMPARE(reportsOf(u"BOOKING002"_s), 1);
    QCOMPARE(reportsOf(u"booking001"_s), 0);
    QVERIFY(ReportSettlement::instance().inFlight(3));
    const QList<int> held = stub->heldRequests();
    const int first = stub->records().at(held.at(0)).path.contains("BOOKING001"_L1) ? held.at(0) : held.at(1);
    QVERIFY(stub->release(first));
    QTRY_COMPARE_WITH_TIMEOUT(reportsOf(u"booking001"_s), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    stub->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(3), u"COMPLETED"_s, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(postedReports(),
             (QStringList{u"BOOKING001 OK "_s, u"BOOKING002 PARTIAL x"_s, u"booking001 OK "_s}));
}

// While a booking's report is out, its other reports wait and then go
// oldest job first, in whatever order their senders asked: a service that
// takes the latest report as its word must read the newest job's last.
void TestPrintRunService::waitingReportsGoOldestJobFirst_data()
{
    QTest::addColumn<QList<qint64>>("asked"); // the jobs whose reports are asked for while job 1's is out
    QTest::newRow("newer job asked first") << QList<qint64>{3, 2};
    QTest::newRow("in job order") << QList<qint64>{2, 3};
}

void TestPrintRunService::waitingReportsGoOldestJobFirst()
{
    QFETCH(QList<qint64>, asked);
    holdReportReply(0);
    QCOMPARE(addJobOf(u"BOOKING001"_s, u"NEW"_s, {u"a FARE X01 T1 - 1 FAILED"_s}), 1);
    QCOMPARE(addJobOf(u"BOOKING001"_s, u"NEW"_s, {u"b FARE X01 T1 - 1 FAILED"_s}), 2);
    QCOMPARE(addJobOf(u"BOOKING001"_s, u"NEW"_s, {u"c FARE X01 T1 - 1 PRINTED"_s}), 3);
    addStubBooking(u"BOOKING001"_s, kit->couponRows(1, {u"a FARE X01 T1 - 1"_s}));
    // The reports as they reached the stub, in order.
    const auto reached = [this] {
        QStringList out;
        for (const QuorvaneStub::Record &record : stub->records().mid(recordsBefore))
            out << summary(record.body);
        return out;
    };

    client->sendJobReport(ReportSender::Resend, 1, u"BOOKING001"_s, {});
    QTRY_COMPARE_WITH_TIMEOUT(stub->heldRequests().size(), 1, 60000);
    // A recovery and a retry ask, each for a job of its own.
    for (const qint64 job : asked)
        client->sendJobReport(job == 3 ? ReportSender::Recovery : ReportSender::Resend, job, u"BOOKING001"_s,
                              {});
    for (const QString &next : {u"BOOKING001 PARTIAL b"_s, u"BOOKING001 OK "_s}) {
        const qsizetype before = reached().size();
        QVERIFY(stub->release(stub->heldRequests().constFirst()));
        QTRY_VERIFY_WITH_TIMEOUT(reached().size() > before, 60000);
        QCOMPARE(reached().at(before), next);
    }
    stub->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(3), u"COMPLETED"_s, 60000);
    QCOMPARE(reached(),
             (QStringList{u"BOOKING001 PARTIAL a,b"_s, u"BOOKING001 PARTIAL b"_s, u"BOOKING001 OK "_s}));
}

// The whole road: Print pressed, the booking fetched, stored, printed,
// reported, acknowledged, the job COMPLETED and the controls given back.
void TestPrintRunService::fetchedBookingIsPrintedAndSettled()
{
    const QString ref = u"FETCHREF01"_s;
    addStubBooking(ref, kit->couponRows(0, {u"f FARE X01 T1 - 1"_s, u"g MAND_SEAT G S1 T1 2"_s}));
    kit->ui.reference = ref;
    kit->notifier.answers = {true};

    client->PrintButton_Action();

    QTRY_VERIFY_WITH_TIMEOUT(jobOf(ref) > 0, kWaitMs);
    const qint64 jobId = jobOf(ref);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(jobId), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(kit->printedIds(), (QStringList{u"f"_s, u"g"_s}));
    QCOMPARE(stub->printedCoupons(ref), (QStringList{u"f"_s, u"g"_s}));
    const QStringList calls = kit->ui.calls;
    QCOMPARE(calls.count(u"controls:on"_s), 1);
    QVERIFY(calls.indexOf(u"status:Printing..."_s) < calls.indexOf(u"controls:on"_s));
    QCOMPARE(calls.mid(calls.size() - 4),
             (QStringList{u"colour:00CC00"_s, u"status:Successfully sent print report to Quorvane."_s,
                          u"colour:00CC00"_s, u"status:Ready."_s}));
}

// An error inside the run started by a fetch: the user is told, the
// controls come back, and the next start reports the job.
void TestPrintRunService::errorInRunGivesControlsBack()
{
    const QString ref = u"ERRORREF01"_s;
    addStubBooking(ref, kit->couponRows(0, {u"f FARE X01 T1 - 1"_s}));
    QVERIFY(kit->db().execute(u"CREATE TEMP TRIGGER refuse BEFORE UPDATE ON Coupons WHEN NEW.Print_Status = "
                              "'PRINTED' BEGIN SELECT RAISE(ABORT, 'marks refused'); END"_s));
    QVERIFY(kit->db().commit());
    kit->ui.reference = ref;
    kit->notifier.answers = {true};

    client->PrintButton_Action();

    QTRY_VERIFY_WITH_TIMEOUT(kit->ui.calls.contains(u"controls:on"_s), kWaitMs);
    const qint64 jobId = jobOf(ref);
    QCOMPARE(kit->jobStatus(jobId), u"STARTED"_s);
    QCOMPARE(kit->notifier.messages.last(), u"Database Error 19: marks refused"_s);
    const QStringList calls = kit->ui.calls;
    QCOMPARE(
        calls.mid(calls.size() - 3),
        (QStringList{u"colour:FF0000"_s,
                     u"status:Printing stopped by an error. Please restart Bramholt and contact support."_s,
                     u"controls:on"_s}));
    QVERIFY(postedReports().isEmpty());
    QVERIFY(kit->db().execute(u"DROP TRIGGER refuse"_s));
    QVERIFY(kit->db().commit());

    StartUpRecovery::run();

    // The printer took f before its mark was refused: this process's recovery reports it printed.
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(jobId), u"COMPLETED"_s, kWaitMs);
    QCOMPARE(postedReports(), QStringList{u"ERRORREF01 OK "_s});
}

// Every change the database sees of Job_Status or Print_Status, whoever
// makes it (the run, the renderer's reservation marks, the failure marking,
// the recovery, the settlement of an acknowledged report), was asked of the
// column's one door.
void TestPrintRunService::statusColumnsChangeThroughTheirDoors()
{
    QStringList asked;
    StatusColumns::setTestObserver([&](const QString &table, const QString &key, const QString &status) {
        asked << table + u' ' + key + u' ' + status;
    });
    const QStringList watch = {
        u"CREATE TEMP TABLE StatusChanges (Change VARCHAR)"_s,
        u"CREATE TEMP TRIGGER JobChange AFTER UPDATE OF Job_Status ON Jobs "
        "WHEN OLD.Job_Status IS NOT NEW.Job_Status BEGIN "
        "INSERT INTO StatusChanges VALUES ('Jobs ' || NEW.Job_ID || ' ' || NEW.Job_Status); END"_s,
        u"CREATE TEMP TRIGGER CouponChange AFTER UPDATE OF Print_Status ON Coupons "
        "WHEN OLD.Print_Status IS NOT NEW.Print_Status BEGIN "
        "INSERT INTO StatusChanges VALUES ('Coupons ' || NEW.Id || ' ' || NEW.Print_Status); END"_s};
    const auto unwatch = qScopeGuard([this] {
        StatusColumns::setTestObserver({});
        kit->db().rollback();
        for (const QString &sql :
             {u"DROP TRIGGER IF EXISTS JobChange"_s, u"DROP TRIGGER IF EXISTS CouponChange"_s,
              u"DROP TABLE IF EXISTS StatusChanges"_s})
            kit->db().execute(sql);
        kit->db().commit();
    });
    for (const QString &sql : watch)
        QVERIFY(kit->db().execute(sql));
    QVERIFY(kit->db().commit());
    QCOMPARE(addBooking(u"STARTED"_s, {u"s FARE X01 T1 - 1"_s}), 1);
    QCOMPARE(addBooking(u"NEW"_s,
                        {u"f FARE X10 T1 - 1"_s, u"r1 MAND_SEAT X11 R1 T1 2"_s, u"r2 MAND_SEAT X11 R2 T1 3"_s,
                         u"r3 MAND_SEAT X11 R3 T1 4"_s, u"k SUPPLEMENT K1 S1 T1 5"_s}),
             2);
    kit->refusePrint(4);

    PrintRun::PrintCoupons();
    StartUpRecovery::run();

    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(1), u"COMPLETED"_s, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(kit->jobStatus(2), u"COMPLETED"_s, kWaitMs);
    QStringList changed;
    std::optional<RecordSet> rows = kit->db().select(u"SELECT Change FROM StatusChanges"_s);
    QVERIFY(rows);
    for (; !rows->eof(); rows->moveNext())
        changed << rows->field(u"Change"_s);
    const QStringList expected = {u"Jobs 2 STARTED"_s,     u"Coupons f PRINTED"_s,  u"Coupons r1 PRINTED"_s,
                                  u"Coupons r2 PRINTED"_s, u"Coupons r3 PRINTED"_s, u"Coupons k FAILED"_s,
                                  u"Coupons s FAILED"_s,   u"Jobs 1 COMPLETED"_s,   u"Jobs 2 COMPLETED"_s};
    for (const QString &change : expected)
        QVERIFY2(changed.contains(change), qPrintable(change));
    QCOMPARE(changed.size(), expected.size());
    for (const QString &change : std::as_const(changed))
        QVERIFY2(asked.contains(change), qPrintable(change + u" did not go through its door"_s));
}

QTEST_GUILESS_MAIN(TestPrintRunService)
#include "tst_printrun_service.moc"
