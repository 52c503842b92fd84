/*
 * Exercises the service client end to end over real TLS against a local stub server that records
 * every request and can be scripted with faults, held answers and raw replies. Each test builds a
 * Row through fresh(), which pairs a ServiceKit (database, recording UI host, notifier, log and
 * settings) with its client and notes how many stub records already exist, so recordsOf() sees
 * only that row's requests. Fetch tests go through press(), which drives the Print button and
 * waits for the controls to come back. Report tests call sendJobReport directly and wait on the
 * ReportSettlement singleton, which tracks jobs in flight and queues answers while a change is
 * pending. The stub lives for the whole case, so cleanup() resets its faults, holds, certificate
 * and the pinned clock, and nextReference() keeps each row's booking unique.
 */
#include "ServiceKit.h"

#include "core/BramholtDb.h"
#include "peers/service/QuorvaneStub.h"
#include "platform/Clock.h"
#include "platform/Config.h"
#include "service/PrintReport.h"
#include "service/PrintRunSeam.h"
#include "service/ReportSettlement.h"
#include "service/ServiceClient.h"
#include "service/ServiceConnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;
using Fault = QuorvaneStub::Fault;
using Kind = Fault::Kind;

// The service client over real TLS against the stub: the print button's checks
// and request, the fetch reply's handling, the storage outcome with its
// failure report, the per-job settlement of report answers, and transport
// failures. Each row starts from a fresh database and a fresh client.
class TestServiceClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void ownTimeOutIsSixtySeconds();

    void fetchRequestAsRecorded_data();
    void fetchRequestAsRecorded();
    void headersOnceWithTheirCurrentValues();
    void reportRequestsAsRecorded_data();
    void reportRequestsAsRecorded();
    void printRequestChecks_data();
    void printRequestChecks();
    void fetchReplies_data();
    void fetchReplies();
    void storeOutcomes_data();
    void storeOutcomes();
    void printRunReportsWaitForTheFetchHandling();
    void failureOutOfThePrintRunKeepsTheJob();
    void settlement_data();
    void settlement();
    void heldAnswerLeavesAnotherPendingWriteAlone();
    void reportInFlightWhenTheClientGoesIsLeft();
    void reportsThatNeverLeftWhenTheClientGoesAreLeft();
    void transport_data();
    void transport();
    void oversizeReplies_data();
    void oversizeReplies();
    void noSecretReachesTheLogOrABox();

private:
    // Everything one test row needs: kit owns the database and the client, client points into the
    // kit and is valid only while the kit keeps it, and firstRecord marks where this row's
    // requests begin in the stub's shared record list.
    struct Row {
        std::unique_ptr<ServiceKit> kit;
        ServiceClient *client = nullptr;
        int firstRecord = 0;
    };
    // An empty url or caFile falls back to the stub's own, so only the transport rows and the
    // missing-authority row pass others.
    Row fresh(const QString &url = {}, const QString &caFile = {});
    // Presses Print with `reference`, answering the confirmation; true when
    // the controls came back before the deadline.
    bool press(Row &row, const QString &reference, bool yes = true);
    // Requests the stub recorded since this row was made, leaving out those of earlier rows.
    QList<QuorvaneStub::Record> recordsOf(const Row &row) const;
    // A reference of ten characters no earlier row used: the stub keeps its bookings.
    QString nextReference(QStringView prefix)
    {
        // The serial is zero-padded to fill ten characters: "REPLY" has five, so the third call
        // yields "REPLY00003"; "HUGE" has four, giving six digits.
        return prefix.toString() +
               QStringLiteral("%1").arg(++serial, 10 - int(prefix.size()), 10, QLatin1Char('0'));
    }

    // Started once in initTestCase and shared by every row; its bookings, records and scripted
    // faults outlive each row, which is why cleanup resets faults and holds and why references
    // must not repeat.
    QuorvaneStub stub;
    // Counts references handed out by nextReference across the whole run and is never reset, so no
    // two rows book the same reference.
    int serial = 0;
};

namespace {

// Box text for a fetch reply that arrived but could not be used; with Debug on, some rows expect
// it followed by a blank line and the raw body.
const QString kUnusable = QStringLiteral("There was a problem talking to Quorvane. Please contact your IT "
                                         "department and ask them to check your network connection.");
// Box text when the fetch got no HTTP answer at all; unlike kUnusable it names proxy settings, and
// transport() expects a blank line and the failure's reason after it.
const QString kFetchFailed = QStringLiteral(
    "There was a problem talking to Quorvane. Please contact your IT department and ask them to "
    "check your network connection and proxy settings.");
// Shown only for the update error text matched without regard to case; the rows with a full stop
// or a trailing blank show those variants do not match.
const QString kUpdate = QStringLiteral(
    "Bramholt requires an update. Please contact your IT department and ask them to install the "
    "update using the Help > Check For Updates option.");
// Asked on every press that passes the length check, whatever the answer turns out to be.
const QString kConfirm = QStringLiteral("Are you sure you want to print the coupons for this reference?");
// Log lines of a press that passes every check, in order; rows stopped by a check expect only the
// first one or two of them.
const QStringList kPressLog{"Checking the <ASSIST_ENVIRONMENT> is set to Live...",
                            "Checking the <LIVE_FROM> date is in the past...",
                            "Sending a FetchCouponsRequest to Quorvane..."};
// Recorded when a request starts: green colour, then the talking status; statusCalls keeps just
// these two kinds of call.
const QStringList kTalking{"colour:00CC00", "status:Talking to Quorvane..."};
// Recorded once a fetched booking has been stored and the print run begins.
const QStringList kPrinting{"colour:00CC00", "status:Printing..."};
// A report acknowledgement leaves two status changes, the success text and then Ready., each set
// green first.
const QStringList kAcknowledged{"colour:00CC00", "status:Successfully sent print report to Quorvane.",
                                "colour:00CC00", "status:Ready."};
// How long a test waits for what must come: TLS under the sanitizers on a
// loaded machine. A wait ends as soon as its condition holds.
constexpr std::chrono::milliseconds kDeadline = 60s;
// A request that gets no answer in time ends at its deadline and within a
// fixed slack after it, however busy the machine: ending it costs the client
// a few milliseconds. The time-out a test provokes is more than twice that
// slack, so a deadline half as long again as the one set shows.
constexpr std::chrono::milliseconds kTimeOutSlack = 2s;
// Three times the slack: 3 × 2 s = 6 s, the figure the transport rows expect in "did not answer
// within 6 seconds".
constexpr std::chrono::milliseconds kProvokedTimeOut = 3 * kTimeOutSlack;
// 6 s / 2 = 3 s, which is above the 2 s slack; since the time-out is defined from the slack,
// changing the slack alone keeps this true.
static_assert(kProvokedTimeOut / 2 > kTimeOutSlack);

// Not before the deadline, and after it by no more than the slack.
bool endedInTime(qint64 ms)
{
    // Printed on every check so a failing run shows by how much it missed.
    qInfo("ended after %lld ms, time-out %lld ms", ms, qint64(kProvokedTimeOut.count()));
    // With a 6000 ms time-out and 2000 ms slack, 6000 through 7999 pass; 5999 means the request
    // ended before its deadline, 8000 that ending it took longer than the slack allows.
    return ms >= kProvokedTimeOut.count() && ms < (kProvokedTimeOut + kTimeOutSlack).count();
}

// Failure text for QVERIFY2, pairing the measured time with the time-out that was set.
QString took(qint64 ms)
{
    return QStringLiteral("%1 ms for a time-out of %2 ms").arg(ms).arg(kProvokedTimeOut.count());
}

// A stub coupon with id and type attributes and fixed content; the tests look only at its id.
QuorvaneStub::Coupon coupon(const QString &id)
{
    return {{{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("FARE")}},
            QStringLiteral("0110")};
}

// Keeps colour and status calls from the recording UI host, in the order made, dropping controls
// and every other kind of call.
QStringList statusCalls(const RecordingUiHost &ui)
{
    QStringList out;
    for (const QString &call : ui.calls)
        if (call.startsWith(u"colour:") || call.startsWith(u"status:"))
            out << call;
    return out;
}

// Runs the event loop until the condition holds or kDeadline passes, returning false on expiry so
// the caller's QVERIFY fails rather than hanging.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, int(kDeadline.count()));
}

// The index of the first header named exactly `name`, -1 when absent.
qsizetype headerIndex(const QuorvaneStub::Record &record, const QByteArray &name)
{
    // Compares names byte for byte, so case matters; the first match wins, and duplicates are
    // caught by the separate headerCount checks.
    for (qsizetype i = 0; i < record.headers.size(); ++i)
        if (record.headers.at(i).first == name)
            return i;
    return -1;
}

// Each Jobs row as id|reference|status, ordered by Job_ID so comparisons do not hang on the order
// rows come back in.
QStringList jobs(ServiceKit &kit)
{
    return kit.rows(QStringLiteral("SELECT Job_ID, QVR_Reference, Job_Status FROM Jobs ORDER BY Job_ID"));
}

void insertJob(ServiceKit &kit, const QString &reference)
{
    // Inserted as NEW; in a fresh database the first call gives Job_ID 1 and the second 2, the ids
    // the tests pass to sendJobReport.
    QVERIFY(kit.db().insertRecord(QStringLiteral("Jobs"),
                                  {QStringLiteral("QVR_Reference"), QStringLiteral("Job_Status")},
                                  {reference, QStringLiteral("NEW")}));
    // Committed at once so no transaction stays open; several tests later check inTransaction()
    // after the client has written.
    QVERIFY(kit.db().commit());
}

} // namespace

void TestServiceClient::initTestCase()
{
    QString error;
    // Every test talks to this one server, so a start failure stops the whole case with the stub's
    // own error text.
    QVERIFY2(stub.start(&error), qPrintable(error));
}

void TestServiceClient::cleanup()
{
    // Runs after each row, passed or failed; a fault left scripted would hit any later request
    // matching its method and path.
    stub.clearFaults();
    // Lets requests still held go, such as the slow transport row's, so their connections can end.
    stub.releaseAll();
    // Undoes the untrusted-certificate transport row for the rows after it.
    stub.setUntrustedCertificate(false);
    // Pinning a null QDateTime clears the clock pinned by printRequestChecks.
    Clock::pin(QDateTime());
}

TestServiceClient::Row TestServiceClient::fresh(const QString &url, const QString &caFile)
{
    Row row;
    row.kit = std::make_unique<ServiceKit>(url.isEmpty() ? stub.url().toString() : url,
                                           caFile.isEmpty() ? stub.caPath() : caFile);
    // client is taken from the kit; once a test resets kit.client it must not touch row.client
    // again, and the client-goes tests do not.
    row.client = &row.kit->makeClient();
    // Taken after the kit and client exist, so every request this row causes lands at or after
    // this index.
    row.firstRecord = int(stub.records().size());
    return row;
}

bool TestServiceClient::press(Row &row, const QString &reference, bool yes)
{
    // The recording UI host hands this back to the client as the typed reference.
    row.kit->ui.reference = reference;
    // One queued answer for the confirmation; rows refused before the question leave it unused.
    row.kit->notifier.answers = {yes};
    row.client->PrintButton_Action();
    // The controls come back after a refusal and after a reply is handled alike, so this one wait
    // covers every outcome of a press.
    return waitFor([&] { return row.kit->ui.controlsEnabled; });
}

QList<QuorvaneStub::Record> TestServiceClient::recordsOf(const Row &row) const
{
    // The stub appends a record as each request arrives, held ones included, so a held request
    // already shows here.
    return stub.records().mid(row.firstRecord);
}

// The deadline of every request when no one has set another: the program's own.
void TestServiceClient::ownTimeOutIsSixtySeconds()
{
    Row row = fresh();
    // 60 000 ms on the fetch connection as built, with no test having set another.
    QCOMPARE(qint64(row.client->MainWindowFetchSocket()->currentTransferTimeout().count()), 60'000LL);
    // The report connection is a separate socket with the same default; transport() sets both when
    // it provokes a time-out.
    QCOMPARE(qint64(row.client->MainWindowReportSocket()->currentTransferTimeout().count()), 60'000LL);
}

void TestServiceClient::fetchRequestAsRecorded_data()
{
    // typed is what the operator enters; rawPath is the path as it came over the wire and path the
    // same after the stub decodes it.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("rawPath");
    QTest::addColumn<QString>("path");

    QTest::newRow("ordinary") << "ABCDE12345" << QByteArray("/coupons/ABCDE12345") << "/coupons/ABCDE12345";
    // Blanks around are trimmed and case is kept; the trimmed reference has ten characters, so it
    // passes the length check.
    QTest::newRow("lower case kept, blanks around trimmed")
        << "  abcde12345 " << QByteArray("/coupons/abcde12345") << "/coupons/abcde12345";
    // Characters that would split or end a path segment are escaped, '/' as %2F and '%' itself as
    // %25, so the reference reaches the stub as one segment.
    QTest::newRow("space, slash, question mark, hash and percent in one segment")
        << "AB CD/E?#%" << QByteArray("/coupons/AB%20CD%2FE%3F%23%25") << "/coupons/AB CD/E?#%";
    // The length check counts characters, not bytes: each of these letters takes two UTF-8 bytes,
    // and the path escapes them byte by byte.
    QTest::newRow("ten letters outside ASCII")
        << QString::fromUtf8(
               "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xAF\xC3\xAE")
        << QByteArray("/coupons/%C3%84%C3%96%C3%9C%C3%9F%C3%A9%C3%A8%C3%AA%C3%AB%C3%AF%C3%AE")
        << QString::fromUtf8(
               "/coupons/\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xAF\xC3\xAE");
}

void TestServiceClient::fetchRequestAsRecorded()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, rawPath);
    QFETCH(QString, path);

    Row row = fresh();
    QVERIFY(press(row, typed));
    const QList<QuorvaneStub::Record> records = recordsOf(row);
    // Exactly one request: the error reply for the unknown booking ends the press without any
    // further request.
    QCOMPARE(records.size(), 1);
    const QuorvaneStub::Record &get = records.first();
    QCOMPARE(get.method, QByteArray("GET"));
    QCOMPARE(get.rawPath, rawPath);
    QCOMPARE(get.path, path);
    // A GET carries no body at all.
    QCOMPARE(get.body, QByteArray());
    // Each of the three headers appears once and only once.
    QCOMPARE(get.headerCount("x-api-key"), 1);
    QCOMPARE(get.headerCount("Authorization"), 1);
    QCOMPARE(get.headerCount("User-Agent"), 1);
    // The live gateway key goes in x-api-key and the configured API key in Authorization.
    QCOMPARE(get.header("x-api-key"), QByteArray(ServiceKit::kLiveGatewayKey));
    QCOMPARE(get.header("Authorization"), QByteArray(ServiceKit::kApiKey));
    QCOMPARE(get.header("User-Agent"), QByteArray("Bramholt/5.0.0"));
    // Names as the program writes them, in its order.
    QVERIFY(headerIndex(get, "x-api-key") >= 0);
    // The presence check above rules out -1, which would otherwise pass these less-than
    // comparisons by itself.
    QVERIFY(headerIndex(get, "x-api-key") < headerIndex(get, "Authorization"));
    QVERIFY(headerIndex(get, "Authorization") < headerIndex(get, "User-Agent"));
    // The unknown booking's error reply ends the request.
    QCOMPARE(row.kit->ui.statusText, QStringLiteral("Quorvane Error: Booking not found"));
}

void TestServiceClient::headersOnceWithTheirCurrentValues()
{
    Row row = fresh();
    QVERIFY(press(row, QStringLiteral("ABCDE12345")));
    // Changed between the two presses; the second request must read the key afresh rather than
    // reuse the first's.
    row.kit->app.ApiKey = QStringLiteral("Another-Key.42");
    QVERIFY(press(row, QStringLiteral("ABCDE12346")));
    const QList<QuorvaneStub::Record> records = recordsOf(row);
    QCOMPARE(records.size(), 2);
    // Neither request carries a header twice, so the second press does not pile a new value on top
    // of the old.
    for (const QuorvaneStub::Record &record : records) {
        QCOMPARE(record.headerCount("x-api-key"), 1);
        QCOMPARE(record.headerCount("Authorization"), 1);
        QCOMPARE(record.headerCount("User-Agent"), 1);
    }
    QCOMPARE(records.at(0).header("Authorization"), QByteArray(ServiceKit::kApiKey));
    QCOMPARE(records.at(1).header("Authorization"), QByteArray("Another-Key.42"));
    // Confirms records.at(1) is the second press and not a repeat of the first.
    QCOMPARE(records.at(1).rawPath, QByteArray("/coupons/ABCDE12346"));
}

void TestServiceClient::reportRequestsAsRecorded_data()
{
    QTest::addColumn<ReportSender>("sender");
    QTest::addColumn<QByteArray>("gatewayKey");
    // Header names in the order they must appear on the wire.
    QTest::addColumn<QList<QByteArray>>("order");
    QTest::addColumn<QStringList>("status"); // the sender's status line calls
    QTest::addColumn<QStringList>("log");    // the sender's log line

    // Print-run and recovery reports put the gateway key first, as the fetch does.
    const QList<QByteArray> gatewayFirst{"x-api-key", "Authorization", "User-Agent"};
    QTest::newRow("print run") << ReportSender::PrintRun << QByteArray(ServiceKit::kLiveGatewayKey)
                               << gatewayFirst << kTalking
                               << QStringList{"Sending a PrintReportRequest to Quorvane..."};
    // Recovery sets only the status text, leaving the colour alone, and logs with a full stop
    // where the print run uses an ellipsis.
    QTest::newRow("recovery, the colour left as it is")
        << ReportSender::Recovery << QByteArray(ServiceKit::kLiveGatewayKey) << gatewayFirst
        << QStringList{"status:Talking to Quorvane..."}
        << QStringList{"Sending a PrintReportRequest to Quorvane."};
    // A coupon reset always uses the test gateway key, puts x-api-key last and writes nothing to
    // the status line or the log.
    QTest::newRow("coupon reset, always the test configuration")
        << ReportSender::CouponReset << QByteArray(ServiceKit::kTestGatewayKey)
        << QList<QByteArray>{"Authorization", "User-Agent", "x-api-key"} << QStringList{} << QStringList{};
}

void TestServiceClient::reportRequestsAsRecorded()
{
    QFETCH(ReportSender, sender);
    QFETCH(QByteArray, gatewayKey);
    QFETCH(QList<QByteArray>, order);
    QFETCH(QStringList, status);
    QFETCH(QStringList, log);

    // The blank and the slash make the reference one escaped segment in the printReport path
    // checked below.
    const QString reference = QStringLiteral("AB CD/1234");
    Row row = fresh();
    // A coupon reset goes through PrintReport::post on its own ServiceConnection rather than the
    // client, and no job id is given.
    if (sender == ReportSender::CouponReset) {
        // Only the test configuration reaches the stub.
        Config::current().QuorvaneURL = QStringLiteral("https://127.0.0.1:1");
        ServiceConnection reset;
        PrintReport::post(sender, reset, reference, {});
        // With no job id involved there is no in-flight entry to watch, so the wait is for the
        // stub to record one more request.
        QVERIFY(stub.waitForRecords(row.firstRecord + 1, kDeadline));
    } else {
        // Becomes Job_ID 1 in the fresh database, the id passed to sendJobReport below.
        insertJob(*row.kit, reference);
        // The report lists what the store holds failed when it is posted.
        QVERIFY(row.kit->db().insertRecord(
            QStringLiteral("Coupons"),
            {QStringLiteral("Job_ID"), QStringLiteral("Id"), QStringLiteral("Print_Status")},
            {1, QStringLiteral("C2"), QStringLiteral("FAILED")}));
        QVERIFY(row.kit->db().commit());
        // The last argument is empty, yet the body check expects C2 in the report, so the failed
        // ids come from the Coupons table.
        row.client->sendJobReport(sender, 1, reference, {});
        // inFlight(1) turns false only once job 1's answer, here the stub's refusal, has been
        // handled.
        QVERIFY(waitFor([] { return !ReportSettlement::instance().inFlight(1); }));
        // The stub knows no such booking: its refusal leaves the status line as the sender left it.
        log += QStringList{"Received an ErrorResponse response from Quorvane.",
                           "Quorvane Error: Booking not found"};
    }
    // Compared after the answer, so a status call made by the refusal would show here; the
    // expected lists hold only the sender's own.
    QCOMPARE(statusCalls(row.kit->ui), status);
    QCOMPARE(row.kit->log.lines, log);
    const QList<QuorvaneStub::Record> records = recordsOf(row);
    QCOMPARE(records.size(), 1);
    const QuorvaneStub::Record &post = records.first();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.rawPath, QByteArray("/coupons/AB%20CD%2F1234/printReport"));
    QCOMPARE(post.header("Content-Type"), QByteArray("application/xml"));
    QCOMPARE(post.header("x-api-key"), gatewayKey);
    QCOMPARE(post.header("Authorization"), QByteArray(ServiceKit::kApiKey));
    QCOMPARE(post.header("User-Agent"), QByteArray("Bramholt/5.0.0"));
    // Each listed name appears once and after the one before it; the order check starts at i = 1
    // since the first has nothing before it.
    for (qsizetype i = 0; i < order.size(); ++i) {
        QCOMPARE(post.headerCount(order.at(i)), 1);
        if (i > 0)
            QVERIFY(headerIndex(post, order.at(i - 1)) < headerIndex(post, order.at(i)));
    }
    // The body must match byte for byte what PrintReport::document builds from the same sender,
    // reference, failed id C2, API key and version 5.
    QCOMPARE(post.body, PrintReport::document(sender, reference, {QStringLiteral("C2")},
                                              QString::fromLatin1(ServiceKit::kApiKey), QStringLiteral("5")));
}

void TestServiceClient::printRequestChecks_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("liveFrom");
    // The clock is pinned to LIVE_FROM's local midnight plus this many seconds.
    QTest::addColumn<int>("secondsAfterLiveFrom"); // the clock; 0 pins it to LIVE_FROM's midnight
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<int>("requests");

    const QString ten = QStringLiteral("ABCDE12345");
    const QString live = QStringLiteral("Live");
    const QString from = QStringLiteral("2012-09-21");
    // Ten years of 365 days: 86 400 × 3 650 = 315 360 000 seconds, leaving the clock far past
    // LIVE_FROM.
    const int later = 86400 * 365 * 10;
    const QStringList refusedLength{"colour:FF0000",
                                    "status:The reference you have entered is not the correct length."};
    const QStringList refusedEnvironment{
        "colour:FF0000",
        "status:Bramholt can't print anything as the <ASSIST_ENVIRONMENT> in its XML is not set to Live."};
    const QStringList refusedLiveFrom{
        "colour:FF0000",
        "status:Bramholt can't print anything as the <LIVE_FROM> date in its XML has not arrived."};
    // A request that was sent: talking in green, then the red error status for the booking the
    // stub does not know.
    const QStringList sent =
        kTalking + QStringList{"colour:FF0000", "status:Quorvane Error: Booking not found"};
    // A sent press logs all three check lines and then the error reply's text.
    const QStringList receivedNotFound =
        kPressLog + QStringList{"Received an ErrorResponse from Quorvane: Booking not found"};
    // Controls go off once the question is asked and back on afterwards; rows refused on length
    // expect only the "on".
    const QStringList onOff{"controls:off", "controls:on"};

    // The length check comes first: no question, no log, no request, and the controls are only
    // switched on.
    QTest::newRow("empty") << "" << true << live << from << later << QStringList{} << QStringList{}
                           << refusedLength << QStringList{"controls:on"} << 0;
    QTest::newRow("nine") << "ABCDE1234" << true << live << from << later << QStringList{} << QStringList{}
                          << refusedLength << QStringList{"controls:on"} << 0;
    QTest::newRow("eleven") << "ABCDE123456" << true << live << from << later << QStringList{}
                            << QStringList{} << refusedLength << QStringList{"controls:on"} << 0;
    // Blanks are trimmed before counting, so nine characters with blanks around them are still too
    // few.
    QTest::newRow("nine and blanks") << " ABCDE1234 " << true << live << from << later << QStringList{}
                                     << QStringList{} << refusedLength << QStringList{"controls:on"} << 0;
    QTest::newRow("ten letters outside ASCII")
        << QString::fromUtf8(
               "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xAF\xC3\xAE")
        << true << live << from << later << QStringList{kConfirm} << receivedNotFound << sent << onOff << 1;
    // Answering No ends the press quietly: no log, no status change, no request.
    QTest::newRow("answered No") << ten << false << live << from << later << QStringList{kConfirm}
                                 << QStringList{} << QStringList{} << onOff << 0;
    // The environment matches without regard to case, so "live" passes.
    QTest::newRow("environment in lower case")
        << ten << true << "live" << from << later << QStringList{kConfirm} << receivedNotFound << sent
        << onOff << 1;
    // A trailing blank is not trimmed here: the check fails after logging only its own line.
    QTest::newRow("environment with a blank")
        << ten << true << "Live " << from << later << QStringList{kConfirm} << kPressLog.mid(0, 1)
        << refusedEnvironment << onOff << 0;
    QTest::newRow("environment empty") << ten << true << "" << from << later << QStringList{kConfirm}
                                       << kPressLog.mid(0, 1) << refusedEnvironment << onOff << 0;
    // A clock exactly at LIVE_FROM is refused; the date must already be in the past.
    QTest::newRow("LIVE_FROM now") << ten << true << live << from << 0 << QStringList{kConfirm}
                                   << kPressLog.mid(0, 2) << refusedLiveFrom << onOff << 0;
    // One second later the check passes and the request goes out.
    QTest::newRow("LIVE_FROM a second ago") << ten << true << live << from << 1 << QStringList{kConfirm}
                                            << receivedNotFound << sent << onOff << 1;
    // A date that does not read as year, month and day, whether short, impossible or not numeric,
    // is refused like a future one.
    QTest::newRow("LIVE_FROM of two parts")
        << ten << true << live << "2012-09" << later << QStringList{kConfirm} << kPressLog.mid(0, 2)
        << refusedLiveFrom << onOff << 0;
    QTest::newRow("LIVE_FROM no date")
        << ten << true << live << "2012-13-45" << later << QStringList{kConfirm} << kPressLog.mid(0, 2)
        << refusedLiveFrom << onOff << 0;
    QTest::newRow("LIVE_FROM not a number")
        << ten << true << live << "soon-09-21" << later << QStringList{kConfirm} << kPressLog.mid(0, 2)
        << refusedLiveFrom << onOff << 0;
    // Text after the date does not stop it being read, and this row expects the request to be
    // sent.
    QTest::newRow("LIVE_FROM with trailing text")
        << ten << true << live << "2012-09-21T00" << later << QStringList{kConfirm} << receivedNotFound
        << sent << onOff << 1;
}

void TestServiceClient::printRequestChecks()
{
    QFETCH(QString, reference);
    QFETCH(bool, yes);
    QFETCH(QString, environment);
    QFETCH(QString, liveFrom);
    QFETCH(int, secondsAfterLiveFrom);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, log);
    QFETCH(QStringList, status);
    QFETCH(QStringList, controls);
    QFETCH(int, requests);

    Row row = fresh();
    row.kit->app.CCSTXEnvironment = environment;
    row.kit->app.CCSTXLiveFrom = liveFrom;
    // The offset counts from LIVE_FROM's local midnight: 0 lands exactly on it, 1 one second
    // after, later ten years past.
    Clock::pin(QDateTime(QDate(2012, 9, 21), QTime(0, 0), Qt::LocalTime).addSecs(secondsAfterLiveFrom));
    QVERIFY(press(row, reference, yes));
    // Waits until the request count and the status calls both match, so the comparisons below see
    // the settled outcome.
    QVERIFY(waitFor([&] { return recordsOf(row).size() == requests && statusCalls(row.kit->ui) == status; }));
    QCOMPARE(row.kit->notifier.messages, messages);
    QCOMPARE(row.kit->log.lines, log);
    QCOMPARE(statusCalls(row.kit->ui), status);
    QCOMPARE(row.kit->ui.only(QStringLiteral("controls:")), controls);
}

void TestServiceClient::fetchReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    // An empty fault lets the stub answer 200 with the raw reply.
    QTest::addColumn<QString>("fault"); // "", "404", "500", "201" or "redirect"
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("log");    // after the press's lines
    QTest::addColumn<QStringList>("status"); // after "Talking to Quorvane..."
    QTest::addColumn<int>("coupons");        // stored; -1: no job either

    // One coupon, with REF as the reference attribute; stored jobs take this value rather than the
    // typed reference, as the 1|REF|NEW check shows.
    const QByteArray booking =
        "<QuorvaneResponse><FetchCouponsResponse reference=\"REF\"><Coupon id=\"1\">01</Coupon>"
        "</FetchCouponsResponse></QuorvaneResponse>";
    const QString received = QStringLiteral("Received a FetchCouponsResponse from Quorvane.");
    // Puts text in the ErrorResponse/Message shape the client reads as an error reply.
    auto errorReply = [](const QByteArray &text) {
        return "<QuorvaneResponse><ErrorResponse><Message>" + text +
               "</Message></ErrorResponse></QuorvaneResponse>";
    };
    // With Debug on, the unusable box carries the raw reply after a blank line.
    auto unusable = [](const QByteArray &body) {
        return QStringList{kUnusable + "\n\n" + QString::fromUtf8(body)};
    };
    // With Debug on, the log gets the reason prefixed by "Error: " and then the raw body.
    auto unusableLog = [](const QString &reason, const QByteArray &body) {
        return QStringList{"Error: " + reason, QString::fromUtf8(body)};
    };

    // A status other than 200 makes even a valid booking unusable: only the plain box shows, even
    // with Debug on, and no job is stored.
    for (const char *status : {"404", "500", "201"})
        QTest::newRow(qPrintable(QStringLiteral("%1 with a booking").arg(QLatin1String(status))))
            << booking << status << true << QStringList{kUnusable} << QStringList{} << QStringList{} << -1;
    // The stub answers 302; the client does not follow it and treats the answer as unusable.
    QTest::newRow("a redirect is not followed")
        << booking << "redirect" << true << QStringList{kUnusable} << QStringList{} << QStringList{} << -1;
    // FetchCouponsResponse is never closed, so the parser reports a tag mismatch at the root's end
    // tag.
    const QByteArray malformed = "<QuorvaneResponse><FetchCouponsResponse></QuorvaneResponse>";
    // With Debug off, neither the parser's reason nor the body is shown or logged.
    QTest::newRow("malformed, Debug off")
        << malformed << "" << false << QStringList{kUnusable} << QStringList{} << QStringList{} << -1;
    QTest::newRow("malformed, Debug on")
        << malformed << "" << true << unusable(malformed)
        << unusableLog(QStringLiteral("Opening and ending tag mismatch. (line 1, column 59)"), malformed)
        << QStringList{} << -1;
    // An attribute holding a byte sequence that is not valid UTF-8; the reason shows the client
    // rejects it before reading any element.
    const QByteArray invalid = "<r><FetchCouponsResponse reference=\"\xC3\x28\"/></r>";
    QTest::newRow("invalid UTF-8") << invalid << "" << true
                                   << QStringList{kUnusable + "\n\n" + QString::fromUtf8(invalid)}
                                   << QStringList{"Error: The reply is not valid UTF-8.",
                                                  QString::fromUtf8(invalid)}
                                   << QStringList{} << -1;
    // Element names match without regard to case, and the root and coupon elements may have any
    // name; one child element stores one coupon.
    QTest::newRow("reply element in lower case")
        << QByteArray(
               "<r><fetchcouponsresponse reference=\"REF\"><c id=\"1\">01</c></fetchcouponsresponse></r>")
        << "" << true << QStringList{} << QStringList{received} << kPrinting << 1;
    // An XML declaration and whitespace between elements are accepted; the two coupon elements
    // store two coupons.
    QTest::newRow("declaration and indentation")
        << QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneResponse>\n  <FetchCouponsResponse "
               "reference=\"REF\">\n    <Coupon id=\"1\">01</Coupon>\n    <Coupon id=\"2\">10</Coupon>\n  "
               "</FetchCouponsResponse>\n</QuorvaneResponse>\n")
        << "" << true << QStringList{} << QStringList{received} << kPrinting << 2;
    QTest::newRow("no declaration, no indentation")
        << booking << "" << true << QStringList{} << QStringList{received} << kPrinting << 1;
    // The update text is recognised in lower case: the update box shows, the status is untouched
    // and nothing is stored.
    QTest::newRow("update asked, in lower case")
        << errorReply("sorry your printer software is out of date") << "" << true << QStringList{kUpdate}
        << QStringList{"Received an ErrorResponse from Quorvane: sorry your printer software is out of date"}
        << QStringList{} << -1;
    // A full stop or a trailing blank breaks the match, so these fall through to the red general
    // error status.
    QTest::newRow("update text with a full stop")
        << errorReply("SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE.") << "" << true << QStringList{}
        << QStringList{"Received an ErrorResponse from Quorvane: SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE."}
        << QStringList{"colour:FF0000", "status:Quorvane Error: SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE."}
        << -1;
    QTest::newRow("update text with a trailing blank")
        << errorReply("SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE ") << "" << true << QStringList{}
        << QStringList{"Received an ErrorResponse from Quorvane: SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE "}
        << QStringList{"colour:FF0000", "status:Quorvane Error: SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE "}
        << -1;
    // Entities in the error text are decoded before display; with Debug off the error reply logs
    // nothing.
    QTest::newRow("another error text, Debug off")
        << errorReply("Booking &amp; more") << "" << false << QStringList{} << QStringList{}
        << QStringList{"colour:FF0000", "status:Quorvane Error: Booking & more"} << -1;
    const QString noText = QStringLiteral("The error reply carries no error text.");
    // Error replies the client cannot take text from: text directly inside ErrorResponse, no
    // child, an empty first child, or a comment before the error element; each expects the no-text
    // reason.
    const QList<QPair<const char *, QByteArray>> oddShapes = {
        {"error element holding its text", "<R><ErrorResponse>Booking not found</ErrorResponse></R>"},
        {"empty error element", "<R><ErrorResponse/></R>"},
        {"empty first child element", "<R><ErrorResponse><Message/></ErrorResponse></R>"},
        {"a comment first in the root",
         "<R><!-- x --><ErrorResponse><Message>T</Message></ErrorResponse></R>"},
    };
    for (const auto &[name, body] : oddShapes)
        QTest::newRow(name) << body << "" << true << unusable(body) << unusableLog(noText, body)
                            << QStringList{} << -1;
    // A root with no child element has its own reason.
    QTest::newRow("root without a child")
        << QByteArray("<R/>") << "" << true << unusable("<R/>")
        << unusableLog(QStringLiteral("The reply has no reply element."), "<R/>") << QStringList{} << -1;
}

void TestServiceClient::fetchReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, fault);
    QFETCH(bool, debug);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, log);
    QFETCH(QStringList, status);
    QFETCH(int, coupons);

    // A new reference per row, since the stub keeps every raw reply it is given.
    const QString reference = nextReference(u"REPLY");
    stub.addRawReply(reference, reply);
    const QString path = QStringLiteral("/coupons/") + reference;
    // Faults are scripted for the GET of this row's path only, so no other request is affected.
    if (fault == u"redirect") {
        Fault redirect = Fault::make(Kind::Redirect, "GET", path);
        redirect.status = 302;
        stub.scriptFault(redirect);
    } else if (!fault.isEmpty()) {
        Fault status = Fault::make(Kind::Status, "GET", path);
        // The stub answers with this status code in place of 200.
        status.status = fault.toInt();
        stub.scriptFault(status);
    }
    Row row = fresh();
    row.kit->app.Debug = debug;
    bool printed = false;
    // The seam replaces the print run; it notes whether the job was already committed when the run
    // began.
    PrintRunSeam::install([&] {
        // The booking is committed before the print run starts.
        printed = !row.kit->db().inTransaction() && row.kit->count(QStringLiteral("Jobs")) == 1;
    });
    QVERIFY(press(row, reference));

    // One request: no report is sent, since this seam posts none and no failure report follows
    // these replies.
    QCOMPARE(recordsOf(row).size(), 1);
    QCOMPARE(row.kit->notifier.messages, QStringList{kConfirm} + messages);
    // The press's lines are logged only with Debug on; the row's own lines follow them.
    QCOMPARE(row.kit->log.lines, debug ? kPressLog + log : log);
    QCOMPARE(statusCalls(row.kit->ui), kTalking + status);
    QCOMPARE(row.kit->ui.only(QStringLiteral("controls:")), QStringList({"controls:off", "controls:on"}));
    // The print run happens exactly when a job is stored; rows with -1 store no job.
    QCOMPARE(printed, coupons >= 0);
    QCOMPARE(row.kit->count(QStringLiteral("Jobs")), coupons >= 0 ? 1 : 0);
    QCOMPARE(row.kit->count(QStringLiteral("Coupons")), std::max(coupons, 0));
    // No handling path leaves a transaction open.
    QVERIFY(!row.kit->db().inTransaction());
    if (coupons >= 0)
        QCOMPARE(jobs(*row.kit), QStringList{"1|REF|NEW"});
}

void TestServiceClient::storeOutcomes_data()
{
    QTest::addColumn<QByteArray>("coupons");  // inside FetchCouponsResponse
    QTest::addColumn<QString>("fault");       // of the database
    QTest::addColumn<QString>("message");     // the box; empty: stored
    QTest::addColumn<QByteArray>("failures"); // the failure report's Failures element

    const QByteArray three =
        "<Coupon id=\"C1\">01</Coupon><Coupon id=\"C2\">01</Coupon><Coupon id=\"C3\">01</Coupon>";
    // The unique constraint on (Id, Job_ID) fails with code 19, the constraint error, as its text
    // shows.
    const QString unique =
        QStringLiteral("Database Error 19: UNIQUE constraint failed: Coupons.Id, Coupons.Job_ID");
    QTest::newRow("stored and printed") << three << ""
                                        << "" << QByteArray();
    // An empty FetchCouponsResponse still stores the job and starts the print run.
    QTest::newRow("no coupon, stored and printed") << QByteArray() << ""
                                                   << "" << QByteArray();
    // The second C1 collides with the first after C2 went in; the report still lists all three in
    // reply order, C2 included though it has no content.
    QTest::newRow("duplicate id last")
        << QByteArray("<Coupon id=\"C1\">01</Coupon><Coupon id=\"C2\"/><Coupon id=\"C1\">01</Coupon>") << ""
        << unique
        << QByteArray("<Failures><CouponPrintFailure couponId=\"C1\"/><CouponPrintFailure couponId=\"C2\"/>"
                      "<CouponPrintFailure couponId=\"C1\"/></Failures>");
    // The collision comes second here; the listing still follows reply order, not the point of
    // failure.
    QTest::newRow("duplicate id in the middle")
        << QByteArray(
               "<Coupon id=\"C1\">01</Coupon><Coupon id=\"C1\">01</Coupon><Coupon id=\"C2\">01</Coupon>")
        << "" << unique
        << QByteArray("<Failures><CouponPrintFailure couponId=\"C1\"/><CouponPrintFailure couponId=\"C1\"/>"
                      "<CouponPrintFailure couponId=\"C2\"/></Failures>");
    const QByteArray allThree =
        "<Failures><CouponPrintFailure couponId=\"C1\"/><CouponPrintFailure couponId=\"C2\"/>"
        "<CouponPrintFailure couponId=\"C3\"/></Failures>";
    // "read-only" is replaced in storeOutcomes by the full box text, which needs the database
    // path.
    QTest::newRow("read-only database") << three << "read-only"
                                        << "read-only" << allThree;
    QTest::newRow("Jobs insert fails") << three << "jobs"
                                       << "Database Error 19: no jobs" << allThree;
    // With no coupons and a failing job insert, the failure report carries an empty Failures
    // element.
    QTest::newRow("Jobs insert fails, no coupon")
        << QByteArray() << "jobs"
        << "Database Error 19: no jobs" << QByteArray("<Failures/>");
    // Code 5, busy: another connection's read lock blocks the commit.
    QTest::newRow("commit refused") << three << "commit"
                                    << "Database Error 5: database is locked" << allThree;
}

void TestServiceClient::storeOutcomes()
{
    QFETCH(QByteArray, coupons);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QByteArray, failures);

    const QString reference = nextReference(u"STORE");
    // The reply's reference attribute equals the typed one, so the job and the failure report both
    // use it.
    stub.addRawReply(reference, "<QuorvaneResponse><FetchCouponsResponse reference=\"" + reference.toUtf8() +
                                    "\">" + coupons + "</FetchCouponsResponse></QuorvaneResponse>");
    Row row = fresh();
    ServiceKit &kit = *row.kit;
    BramholtDb &db = kit.db();
    // Written and committed before any fault is set up, so the faults only hit the client's own
    // writes.
    QVERIFY(db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('ApiKey', 'k')")));
    if (fault == u"read-only")
        QVERIFY(db.execute(QStringLiteral("PRAGMA query_only = 1")));
    if (fault == u"jobs")
        QVERIFY(db.execute(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON Jobs BEGIN SELECT RAISE(ABORT, 'no jobs'); END")));
    // Commits the setup so the client starts outside a transaction.
    QVERIFY(db.commit());
    std::unique_ptr<TestSupport::ReaderHoldingLock> reader;
    if (fault == u"commit") {
        // A second connection holding a read lock until reset, so the client's commit meets a
        // locked database.
        reader = std::make_unique<TestSupport::ReaderHoldingLock>(db.fullPath(), ServiceKit::kDatabaseKey);
        QVERIFY(reader->reading);
    }
    int runs = 0;
    // Counts print runs; a store that fails must start none.
    PrintRunSeam::install([&] { ++runs; });

    QVERIFY(press(row, reference));
    // Released once the press is over and before the wait for the failure report's answer.
    reader.reset();
    const QStringList controls{"controls:off", "controls:on"};
    QCOMPARE(kit.ui.only(QStringLiteral("controls:")), controls);
    if (message.isEmpty()) {
        QCOMPARE(runs, 1);
        QCOMPARE(kit.notifier.messages, QStringList{kConfirm});
        QCOMPARE(statusCalls(kit.ui), kTalking + kPrinting);
        // count("<Coupon") counts the reply's opening coupon tags, so the empty reply expects none
        // stored.
        QCOMPARE(kit.count(QStringLiteral("Coupons")), coupons.count("<Coupon"));
        QCOMPARE(recordsOf(row).size(), 1);
        return;
    }
    if (message == u"read-only")
        message =
            QStringLiteral("Bramholt is unable to write to its database at (") + db.fullPath() +
            QStringLiteral("). Please contact your IT department and ask them to make this folder writable.");
    // The failure report goes out and its acknowledgement ends at "Ready.".
    QVERIFY(waitFor([&] { return kit.ui.statusText == u"Ready."; }));
    QCOMPARE(runs, 0);
    QCOMPARE(kit.notifier.messages, QStringList({kConfirm, message}));
    // One talking pair for the fetch, one for the failure report, then the acknowledgement's two.
    QCOMPARE(statusCalls(kit.ui), kTalking + kTalking + kAcknowledged);
    // Drops the press's lines, leaving the four that the handling and the report wrote.
    const QStringList log = kit.log.lines.mid(kPressLog.size());
    QCOMPARE(log.size(), 4);
    QCOMPARE(log.at(0), QStringLiteral("Received a FetchCouponsResponse from Quorvane."));
    // The database error text differs by fault, so only its prefix is checked.
    QVERIFY2(log.at(1).startsWith(u"Database Error "), qPrintable(log.at(1)));
    QCOMPARE(log.mid(2), QStringList({"Sending a PrintReportRequest to Quorvane.",
                                      "Received a PrintReportResponse response from Quorvane."}));
    // Nothing is kept: the failed store is rolled back whole, job included.
    QCOMPARE(kit.count(QStringLiteral("Jobs")), 0);
    QCOMPARE(kit.count(QStringLiteral("Coupons")), 0);
    QVERIFY(!db.inTransaction());
    const QList<QuorvaneStub::Record> records = recordsOf(row);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(1).rawPath, "/coupons/" + reference.toUtf8() + "/printReport");
    // The failure report is PARTIAL, names the API key as printer and version 5, and lists exactly
    // the row's failures.
    QVERIFY2(records.at(1).body.contains("<PrintReportRequest reference=\"" + reference.toUtf8() +
                                         "\" type=\"PARTIAL\" printer=\"" + ServiceKit::kApiKey +
                                         "\" printerVersion=\"5\">" + failures + "</PrintReportRequest>"),
             records.at(1).body.constData());
}

// A print run inside the fetch handler posts its report; the answer comes
// while the run still has a change pending and waits until the handler ends.
void TestServiceClient::printRunReportsWaitForTheFetchHandling()
{
    stub.addBooking(
        {QStringLiteral("HOLD000001"), {coupon(QStringLiteral("C1")), coupon(QStringLiteral("C2"))}});
    Row row = fresh();
    ServiceKit &kit = *row.kit;
    bool answerWaited = false;
    // The seam plays the print run: mark coupons printed, commit, post the report, then open a
    // change and wait inside the handler.
    PrintRunSeam::install([&] {
        BramholtDb &db = kit.db();
        QVERIFY(db.execute(QStringLiteral("UPDATE Coupons SET Print_Status = 'PRINTED'")));
        QVERIFY(db.commit());
        // Job 1 is the job the fetch has just stored.
        row.client->sendJobReport(ReportSender::PrintRun, 1, QStringLiteral("HOLD000001"), {});
        // The printer's wait: the answer arrives in this nested loop and is queued.
        QVERIFY(db.execute(QStringLiteral("UPDATE Jobs SET Job_Status = 'STARTED' WHERE Job_ID = 1")));
        // queued() == 1 means the answer arrived and its write was deferred because a change is
        // pending.
        QVERIFY(waitFor([] { return ReportSettlement::instance().queued() == 1; }));
        // Checked inside the seam: the job still STARTED and the transaction still open show the
        // answer has not written yet.
        answerWaited = jobs(kit) == QStringList{"1|HOLD000001|STARTED"} && db.inTransaction();
        // Ends the pending change; the queued answer is applied only after the fetch handler
        // returns.
        QVERIFY(db.commit());
        // Leaves the status line at Ready, as a finished print run does.
        kit.ui.setStatusColour(UiHost::kGreen);
        kit.ui.setStatusText(QStringLiteral("Ready."));
    });
    QVERIFY(press(row, QStringLiteral("HOLD000001")));
    QVERIFY(answerWaited);
    QCOMPARE(ReportSettlement::instance().queued(), 0);
    // COMPLETED, written after the handler ended, replaces the STARTED the run committed.
    QCOMPARE(jobs(kit), QStringList{"1|HOLD000001|COMPLETED"});
    // The stub recorded both coupons as printed from the report.
    QCOMPARE(stub.printedCoupons(QStringLiteral("HOLD000001")), QStringList({"C1", "C2"}));
    QVERIFY(!ReportSettlement::instance().inFlight(1));
}

void TestServiceClient::failureOutOfThePrintRunKeepsTheJob()
{
    stub.addBooking({QStringLiteral("THROW00001"), {coupon(QStringLiteral("C1"))}});
    Row row = fresh();
    ServiceKit &kit = *row.kit;
    // Commits the printed status, then throws out of the print run.
    PrintRunSeam::install([&] {
        QVERIFY(kit.db().execute(QStringLiteral("UPDATE Coupons SET Print_Status = 'PRINTED'")));
        QVERIFY(kit.db().commit());
        throw std::runtime_error("the printer went away");
    });
    QVERIFY(press(row, QStringLiteral("THROW00001")));
    QCOMPARE(kit.ui.only(QStringLiteral("controls:")), QStringList({"controls:off", "controls:on"}));
    QCOMPARE(kit.log.lines.mid(kPressLog.size(), 2),
             QStringList({"Received a FetchCouponsResponse from Quorvane.", "Error: the printer went away"}));
    QCOMPARE(kit.notifier.messages.size(), 2);
    // The unusable box follows with the reply body after a blank line.
    QVERIFY(kit.notifier.messages.at(1).startsWith(kUnusable + "\n\n<?xml"));
    // The job stays NEW while the committed coupon status survives the throw.
    QCOMPARE(jobs(kit), QStringList{"1|THROW00001|NEW"});
    QCOMPARE(kit.rows(QStringLiteral("SELECT Id, Print_Status FROM Coupons")), QStringList{"C1|PRINTED"});
}

void TestServiceClient::settlement_data()
{
    QTest::addColumn<bool>("acknowledgedFirst");
    QTest::newRow("acknowledgement released first") << true;
    QTest::newRow("refusal released first") << false;
}

// Two reports in flight on the one connection; job 1's is acknowledged, job
// 2's refused. Only job 1 is completed, whatever order the answers come in.
void TestServiceClient::settlement()
{
    QFETCH(bool, acknowledgedFirst);
    stub.addBooking({QStringLiteral("SETTLE0001"), {coupon(QStringLiteral("C1"))}});
    stub.addBooking({QStringLiteral("SETTLE0002"), {coupon(QStringLiteral("C2"))}});
    // A normal answer that the stub sends only once released.
    Fault hold = Fault::make(Kind::Normal, "POST", QStringLiteral("/coupons/SETTLE0001/printReport"));
    hold.hold = true;
    stub.scriptFault(hold);
    // Job 2's report gets an error reply, held the same way.
    Fault refuse = Fault::make(Kind::ErrorReply, "POST", QStringLiteral("/coupons/SETTLE0002/printReport"));
    refuse.text = QStringLiteral("Report refused");
    refuse.hold = true;
    stub.scriptFault(refuse);

    Row row = fresh();
    insertJob(*row.kit, QStringLiteral("SETTLE0001"));
    insertJob(*row.kit, QStringLiteral("SETTLE0002"));
    // Both sent before any answer, so both are in flight at once, listed in send order.
    row.client->sendJobReport(ReportSender::PrintRun, 1, QStringLiteral("SETTLE0001"), {});
    row.client->sendJobReport(ReportSender::Recovery, 2, QStringLiteral("SETTLE0002"), {});
    QCOMPARE(ReportSettlement::instance().jobsInFlight(), QList<qint64>({1, 2}));
    // Both requests must reach the stub before either is released.
    QVERIFY(waitFor([&] { return stub.heldRequests().size() == 2; }));
    int acknowledgement = -1;
    int refusal = -1;
    // heldRequests gives record indexes; the path tells which belongs to SETTLE0001.
    for (const int index : stub.heldRequests())
        (stub.records().at(index).path.contains(u"SETTLE0001") ? acknowledgement : refusal) = index;
    QVERIFY(acknowledgement >= 0 && refusal >= 0);
    // One answer is released and its job must leave the in-flight list before the other goes,
    // which fixes the order the answers arrive in.
    QVERIFY(stub.release(acknowledgedFirst ? acknowledgement : refusal));
    QVERIFY(waitFor([&] { return ReportSettlement::instance().jobsInFlight().size() == 1; }));
    QVERIFY(stub.release(acknowledgedFirst ? refusal : acknowledgement));
    QVERIFY(waitFor([&] { return ReportSettlement::instance().jobsInFlight().isEmpty(); }));

    // Only the acknowledged job is COMPLETED; the refusal leaves job 2 NEW.
    QCOMPARE(jobs(*row.kit), QStringList({"1|SETTLE0001|COMPLETED", "2|SETTLE0002|NEW"}));
    const QStringList acknowledged{"Received a PrintReportResponse response from Quorvane."};
    const QStringList refused{"Received an ErrorResponse response from Quorvane.",
                              "Quorvane Error: Report refused"};
    // The print run logs with an ellipsis, recovery with a full stop.
    const QStringList sending{"Sending a PrintReportRequest to Quorvane...",
                              "Sending a PrintReportRequest to Quorvane."};
    QCOMPARE(row.kit->log.lines,
             sending + (acknowledgedFirst ? acknowledged + refused : refused + acknowledged));
    // Ready. whichever answer came last.
    QCOMPARE(row.kit->ui.statusText, QStringLiteral("Ready."));
    // Only the acknowledged booking's coupon is recorded as printed by the stub.
    QCOMPARE(stub.printedCoupons(QStringLiteral("SETTLE0001")), QStringList{"C1"});
}

void TestServiceClient::heldAnswerLeavesAnotherPendingWriteAlone()
{
    stub.addBooking({QStringLiteral("PEND000001"), {coupon(QStringLiteral("C1"))}});
    Row row = fresh();
    ServiceKit &kit = *row.kit;
    insertJob(kit, QStringLiteral("PEND000001"));
    insertJob(kit, QStringLiteral("PEND000002"));
    {
        // While this Hold object lives, arriving answers are queued instead of written.
        const ReportSettlement::Hold hold = ReportSettlement::instance().hold();
        // Opens a change to job 2 and leaves it uncommitted.
        QVERIFY(kit.db().execute(QStringLiteral("UPDATE Jobs SET Job_Status = 'STARTED' WHERE Job_ID = 2")));
        row.client->sendJobReport(ReportSender::PrintRun, 1, QStringLiteral("PEND000001"), {});
        // Job 1's answer has arrived and waits in the queue.
        QVERIFY(waitFor([] { return ReportSettlement::instance().queued() == 1; }));
        // The job 2 change is still open and job 1 is still NEW; no received line is logged yet.
        QVERIFY(kit.db().inTransaction());
        QCOMPARE(jobs(kit), QStringList({"1|PEND000001|NEW", "2|PEND000002|STARTED"}));
        QCOMPARE(kit.log.lines, QStringList{"Sending a PrintReportRequest to Quorvane..."});
        // Job 1 stays in flight until its queued answer is applied.
        QVERIFY(ReportSettlement::instance().inFlight(1));
        QVERIFY(kit.db().commit());
    }
    // The hold ends after the commit; the queued answer then completes job 1 and leaves job 2's
    // committed change as it was.
    QCOMPARE(jobs(kit), QStringList({"1|PEND000001|COMPLETED", "2|PEND000002|STARTED"}));
    QVERIFY(!kit.db().inTransaction());
}

void TestServiceClient::reportInFlightWhenTheClientGoesIsLeft()
{
    stub.addBooking({QStringLiteral("GONE000001"), {coupon(QStringLiteral("C1"))}});
    // Held so the request is still unanswered when the client goes.
    Fault hold = Fault::make(Kind::Normal, "POST", QStringLiteral("/coupons/GONE000001/printReport"));
    hold.hold = true;
    stub.scriptFault(hold);
    Row row = fresh();
    ServiceKit &kit = *row.kit;
    insertJob(kit, QStringLiteral("GONE000001"));
    row.client->sendJobReport(ReportSender::PrintRun, 1, QStringLiteral("GONE000001"), {});
    QVERIFY(waitFor([&] { return stub.heldRequests().size() == 1; }));
    const int held = stub.heldRequests().first();
    // Destroying the client while its request is held takes job 1 out of the in-flight set at
    // once.
    kit.client.reset();
    QVERIFY(!ReportSettlement::instance().inFlight(1));
    QVERIFY(stub.release(held));
    // settled marks the stub as done with the released request.
    QVERIFY(waitFor([&] { return stub.records().at(held).settled; }));
    // Nothing is left to handle the answer: the job stays NEW and no received line is logged.
    QCOMPARE(jobs(kit), QStringList{"1|GONE000001|NEW"});
    QCOMPARE(kit.log.lines, QStringList{"Sending a PrintReportRequest to Quorvane..."});
    // Nothing is queued either.
    QCOMPARE(ReportSettlement::instance().queued(), 0);
}

// A report whose send failed at once (its failure still queued) and one
// waiting behind it for the same booking: with the client gone neither is in
// flight, so nothing waits for them and the next start reports both jobs.
void TestServiceClient::reportsThatNeverLeftWhenTheClientGoesAreLeft()
{
    // A CA file that does not exist, so each send fails at once without reaching the stub.
    Row row = fresh({}, QDir(QDir::tempPath()).filePath(QStringLiteral("bramholt-no-such-authority.pem")));
    ServiceKit &kit = *row.kit;
    insertJob(kit, QStringLiteral("GONE000002"));
    // Two jobs for the same booking, ids 1 and 2.
    insertJob(kit, QStringLiteral("GONE000002"));
    row.client->sendJobReport(ReportSender::PrintRun, 1, QStringLiteral("GONE000002"), {});
    row.client->sendJobReport(ReportSender::PrintRun, 2, QStringLiteral("GONE000002"), {});
    // Both are in flight right after sending, the second waiting behind the first.
    QVERIFY(ReportSettlement::instance().inFlight(1) && ReportSettlement::instance().inFlight(2));

    kit.client.reset();

    QVERIFY(!ReportSettlement::instance().inFlight(1));
    QVERIFY(!ReportSettlement::instance().inFlight(2));
    // Leaves time for any stray request to arrive; none reaches the stub.
    QTest::qWait(100);
    QCOMPARE(recordsOf(row).size(), 0);
    // Both jobs stay NEW for the next start to report.
    QCOMPARE(jobs(kit), (QStringList{"1|GONE000002|NEW", "2|GONE000002|NEW"}));
}

void TestServiceClient::transport_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason"); // a part of the box's reason

    QTest::newRow("untrusted certificate") << "untrusted"
                                           << "SSL handshake failed";
    QTest::newRow("connection refused") << "refused"
                                        << "refused";
    QTest::newRow("connection dropped") << "drop"
                                        << "closed";
    // The 6 seconds is kProvokedTimeOut.
    QTest::newRow("slower than the time-out") << "slow"
                                              << "The service did not answer within 6 seconds.";
    // Each pause far shorter than the time-out, the whole far longer.
    QTest::newRow("trickling reply") << "trickle"
                                     << "The service did not answer within 6 seconds.";
    // The http scheme is refused before any connection is made.
    QTest::newRow("base address not https") << "http"
                                            << "is not an https address";
    QTest::newRow("CACertificates unreadable") << "ca"
                                               << "cannot be read";
}

// No HTTP answer: the fetch tells the operator and gives the controls back,
// the report leaves its job unfinished, and the database is not touched.
void TestServiceClient::transport()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);

    QString url = stub.url().toString();
    QString caFile = stub.caPath();
    QTcpServer closed;
    if (failure == u"refused") {
        // Listening and then closing frees a port nobody listens on, so the connect is refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
    } else if (failure == u"http") {
        // The stub's port with an http address.
        url = QStringLiteral("http://127.0.0.1:%1").arg(stub.url().port());
    } else if (failure == u"ca") {
        caFile = QStringLiteral("/nonexistent/ca.pem");
    } else if (failure == u"untrusted") {
        stub.setUntrustedCertificate(true);
    } else if (failure == u"drop") {
        // The "*" method and path match every request; Drop closes the connection without an
        // answer.
        stub.scriptFault(Fault::make(Kind::Drop, "*", QStringLiteral("*"), 0));
    } else if (failure == u"slow") {
        // Held until the test ends: the time-out alone ends the wait.
        Fault slow = Fault::make(Kind::Normal, "*", QStringLiteral("*"), 0);
        slow.hold = true;
        stub.scriptFault(slow);
    } else if (failure == u"trickle") {
        Fault trickle = Fault::make(Kind::Trickle, "*", QStringLiteral("*"), 0);
        // Each pause is 500 ms, far under the 6 s time-out, so only the whole transfer runs long.
        trickle.pauseMs = 500;
        stub.scriptFault(trickle);
    }
    stub.addBooking({QStringLiteral("WIRE000001"), {coupon(QStringLiteral("C1"))}});
    Row row = fresh(url, caFile);
    ServiceKit &kit = *row.kit;
    const bool timesOut = failure == u"slow" || failure == u"trickle";
    if (timesOut) {
        // Set on both connections, so the fetch and the report each end at about 6 s.
        row.client->MainWindowFetchSocket()->setTransferTimeout(kProvokedTimeOut);
        row.client->MainWindowReportSocket()->setTransferTimeout(kProvokedTimeOut);
    }
    // Inserted before the press so the report below has a job 1; the press must leave it
    // untouched.
    insertJob(kit, QStringLiteral("WIRE000001"));

    QElapsedTimer elapsed;
    // Timed around the whole press, controls included.
    elapsed.start();
    QVERIFY(press(row, QStringLiteral("WIRE000001")));
    const qint64 fetchMs = elapsed.elapsed();
    if (timesOut)
        QVERIFY2(endedInTime(fetchMs), qPrintable(took(fetchMs)));
    // The confirmation and then the failure box.
    QCOMPARE(kit.notifier.messages.size(), 2);
    QVERIFY2(kit.notifier.messages.at(1).startsWith(kFetchFailed + "\n\n"),
             qPrintable(kit.notifier.messages.at(1)));
    QVERIFY2(kit.notifier.messages.at(1).contains(reason), qPrintable(kit.notifier.messages.at(1)));
    QCOMPARE(kit.ui.only(QStringLiteral("controls:")), QStringList({"controls:off", "controls:on"}));
    // Ends green at Ready. with no red error status.
    QCOMPARE(statusCalls(kit.ui), kTalking + QStringList({"colour:00CC00", "status:Ready."}));
    // Only the press's lines: a transport failure logs nothing more.
    QCOMPARE(kit.log.lines, kPressLog);
    QCOMPARE(jobs(kit), QStringList{"1|WIRE000001|NEW"});

    // Clears the recorded UI calls so the report's status calls are checked alone.
    kit.ui.calls.clear();
    elapsed.start();
    row.client->sendJobReport(ReportSender::PrintRun, 1, QStringLiteral("WIRE000001"), {});
    QVERIFY(waitFor([] { return !ReportSettlement::instance().inFlight(1); }));
    const qint64 reportMs = elapsed.elapsed();
    if (timesOut)
        QVERIFY2(endedInTime(reportMs), qPrintable(took(reportMs)));
    // The report shows talking and nothing after it.
    QCOMPARE(statusCalls(kit.ui), kTalking);
    QCOMPARE(kit.log.lines, kPressLog + QStringList{"Sending a PrintReportRequest to Quorvane..."});
    // The report adds no box of its own.
    QCOMPARE(kit.notifier.messages.size(), 2);
    QCOMPARE(jobs(kit), QStringList{"1|WIRE000001|NEW"});
    QVERIFY(!kit.db().inTransaction());
}

void TestServiceClient::oversizeReplies_data()
{
    QTest::addColumn<QByteArray>("method"); // the fetch's GET or the report's POST
    QTest::addColumn<int>("fault");         // Oversize announces its length, NoContentLength does not
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("usable");

    const qint64 fetchCap = ServiceConnection::kFetchReplyCap;
    const qint64 answerCap = ServiceConnection::kAnswerCap;
    const int announced = int(Kind::Oversize);
    const int unannounced = int(Kind::NoContentLength);
    // Exactly at the cap is accepted.
    QTest::newRow("fetch of the largest size") << QByteArray("GET") << announced << fetchCap << true;
    // One byte over, with the length announced, is rejected.
    QTest::newRow("fetch a byte too large") << QByteArray("GET") << announced << fetchCap + 1 << false;
    // Without an announced length the cap applies as bytes arrive; twice the cap is far past it.
    QTest::newRow("fetch too large, unannounced")
        << QByteArray("GET") << unannounced << 2 * fetchCap << false;
    QTest::newRow("report answer of the largest size")
        << QByteArray("POST") << announced << answerCap << true;
    QTest::newRow("report answer a byte too large")
        << QByteArray("POST") << announced << answerCap + 1 << false;
    QTest::newRow("report answer too large, unannounced")
        << QByteArray("POST") << unannounced << 2 * answerCap << false;
}

// A reply past its cap is one the handler cannot use, read no further: the
// fetch shows the unusable-reply message and stores nothing; the report
// stays unfinished, though the service took it.
void TestServiceClient::oversizeReplies()
{
    QFETCH(QByteArray, method);
    QFETCH(int, fault);
    QFETCH(qint64, bytes);
    QFETCH(bool, usable);

    const bool fetch = method == "GET";
    const QString reference = nextReference(u"HUGE");
    stub.addBooking({reference, {coupon(QStringLiteral("C1"))}});
    Fault large =
        Fault::make(Kind(fault), method, QStringLiteral("/coupons/") + reference + QStringLiteral("*"));
    large.bytes = bytes;
    stub.scriptFault(large);
    Row row = fresh();
    ServiceKit &kit = *row.kit;
    // Debug on, so the rejection reason is logged.
    kit.app.Debug = true;

    if (fetch) {
        // An empty print run, so a usable fetch stores its job and returns.
        PrintRunSeam::install([] {});
        QVERIFY(press(row, reference));
        // The line the client logs for a fetch reply past its cap.
        const QString tooLarge = QStringLiteral("Error: The reply is larger than 4194304 bytes.");
        const QStringList shown = usable ? QStringList{kConfirm} : QStringList({kConfirm, kUnusable});
        QCOMPARE(kit.notifier.messages, shown);
        QCOMPARE(kit.log.lines,
                 kPressLog +
                     QStringList{usable ? QStringLiteral("Received a FetchCouponsResponse from Quorvane.")
                                        : tooLarge});
        QCOMPARE(statusCalls(kit.ui), usable ? kTalking + kPrinting : kTalking);
        QCOMPARE(kit.ui.only(QStringLiteral("controls:")), QStringList({"controls:off", "controls:on"}));
        // A rejected reply stores no job at all.
        QCOMPARE(jobs(kit), usable ? QStringList{"1|" + reference + "|NEW"} : QStringList{});
    } else {
        insertJob(kit, reference);
        row.client->sendJobReport(ReportSender::PrintRun, 1, reference, {});
        QVERIFY(waitFor([] { return !ReportSettlement::instance().inFlight(1); }));
        const QStringList acknowledged{"Received a PrintReportResponse response from Quorvane."};
        QCOMPARE(kit.log.lines, QStringList{"Sending a PrintReportRequest to Quorvane..."} +
                                    (usable ? acknowledged : QStringList{}));
        // A too-large answer leaves talking as the last status and no acknowledgement.
        QCOMPARE(statusCalls(kit.ui), usable ? kTalking + kAcknowledged : kTalking);
        QCOMPARE(jobs(kit), QStringList{"1|" + reference + (usable ? "|COMPLETED" : "|NEW")});
        // Reports never open a box.
        QVERIFY(kit.notifier.messages.isEmpty());
        // In every row the stub recorded the report, so only the answer was too large.
        QCOMPARE(stub.printedCoupons(reference), QStringList{"C1"});
    }
    QVERIFY(!kit.db().inTransaction());
}

void TestServiceClient::noSecretReachesTheLogOrABox()
{
    stub.addBooking({QStringLiteral("SECRET0001"), {coupon(QStringLiteral("C1"))}});
    // Two coupons with the same id make the store fail and send a failure report.
    stub.addRawReply(QStringLiteral("SECRET0002"), "<R><FetchCouponsResponse reference=\"SECRET0002\">"
                                                   "<C id=\"1\"/><C id=\"1\"/></FetchCouponsResponse></R>");
    // Truncated XML, so the reply cannot be read.
    stub.addRawReply(QStringLiteral("SECRET0003"), "<R><FetchCouponsResponse>");
    Row row = fresh();
    ServiceKit &kit = *row.kit;
    // The print run posts the report for job 1 naming C1.
    PrintRunSeam::install([&] {
        row.client->sendJobReport(ReportSender::PrintRun, 1, QStringLiteral("SECRET0001"),
                                  {QStringLiteral("C1")});
    });
    QVERIFY(press(row, QStringLiteral("SECRET0001"))); // stored, printed, reported
    QVERIFY(waitFor([] { return ReportSettlement::instance().jobsInFlight().isEmpty(); }));
    QVERIFY(press(row, QStringLiteral("SECRET0002"))); // store failure and its report
    QVERIFY(waitFor([&] { return kit.ui.statusText == u"Ready."; }));
    QVERIFY(press(row, QStringLiteral("SECRET0003"))); // unreadable reply, shown and logged
    // Only the first press keeps a job; the failed store is rolled back.
    QCOMPARE(jobs(kit), QStringList{"1|SECRET0001|COMPLETED"});
    // Enough lines that the scan below covers real output from all three presses.
    QVERIFY(kit.log.lines.size() > 10);

    // Log and boxes together are scanned without regard to case for the keys, the header names and
    // the report's element.
    const QStringList seen = kit.log.lines + kit.notifier.messages;
    for (const QString &secret :
         {QString::fromLatin1(ServiceKit::kApiKey), QString::fromLatin1(ServiceKit::kLiveGatewayKey),
          QString::fromLatin1(ServiceKit::kTestGatewayKey), QStringLiteral("x-api-key"),
          QStringLiteral("Authorization"), QStringLiteral("<PrintReportRequest")}) {
        for (const QString &line : seen)
            QVERIFY2(!line.contains(secret, Qt::CaseInsensitive), qPrintable(line));
    }
}

// Runs the tests with no GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestServiceClient)
#include "tst_serviceclient.moc"
