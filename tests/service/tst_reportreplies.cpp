/*
 * Drives ServiceClient's report-socket handlers with canned HTTP statuses and bodies. The last
 * argument names the job the report was for. Each test checks what reaches the kit's log, UI
 * recorder and notifier, the Jobs table, and ReportSettlement's jobs in flight. `twoJobsInFlight`
 * sets up the common start: two NEW jobs, both marked in flight. The hold tests show that answers
 * arriving while any Hold lives are queued and applied in arrival order once the last one goes.
 * Other tests plant faults: a locked database, another pending change, a log sink that throws, and
 * an answer that throws inside `deliver`.
 */
#include "ServiceKit.h"

#include "core/BramholtDb.h"
#include "platform/LogSink.h"
#include "service/ReportSettlement.h"
#include "service/ServiceClient.h"

#include <QTest>

#include <stdexcept>

// The answers to print reports, applied to the job each one reports: only an
// acknowledgement completes that job, nothing else writes, and answers that
// come while a hold lives wait their turn.
class TestReportReplies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answer_data();
    void answer();
    void transportErrorWritesNothing();
    void failureReportAcknowledgedWritesNothing();
    void heldAnswersApplyInArrivalOrder_data();
    void heldAnswersApplyInArrivalOrder();
    void heldAnswerLeavesAnotherPendingChangeAlone();
    void acknowledgementThatCannotBeWritten();
    void anAnswerThatThrowsHoldsNoOther();
    void failureWhileApplyingAnAnswer();
};

namespace {

// An acknowledgement is known by its reply element's name; the lower-case row in answer_data shows
// that any root will do.
const QByteArray kAcknowledged =
    R"(<QuorvaneResponse><PrintReportResponse response="OK"/></QuorvaneResponse>)";
const QString kSuccess = QStringLiteral("Successfully sent print report to Quorvane.");

// Jobs 1 and 2, NEW, each with a report in flight.
void twoJobsInFlight(ServiceKit &kit)
{
    // No Job_ID is given: in the fresh database the two inserts become jobs 1 and 2.
    for (const char *reference : {"AAAAA11111", "BBBBB22222"}) {
        QVERIFY(kit.db().insertRecord(QStringLiteral("Jobs"),
                                      {QStringLiteral("QVR_Reference"), QStringLiteral("Job_Status")},
                                      {QString::fromLatin1(reference), QStringLiteral("NEW")}));
    }
    // Committed so the inserts are not a pending change, which would make the handlers' writes
    // refuse.
    QVERIFY(kit.db().commit());
    // Both jobs start in flight, and each test checks which of them are still in flight
    // afterwards.
    ReportSettlement::instance().markInFlight(1);
    ReportSettlement::instance().markInFlight(2);
}

QStringList jobStatuses(ServiceKit &kit)
{
    return kit.rows(QStringLiteral("SELECT Job_ID, Job_Status FROM Jobs ORDER BY Job_ID"));
}

} // namespace

void TestReportReplies::answer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("statusLine");
    QTest::addColumn<QString>("job1"); // its status afterwards

    // The UI recorder's calls for an accepted report: a colour and the success text, then a colour
    // and "Ready.".
    const QStringList accepted{"colour:00CC00", "status:" + kSuccess, "colour:00CC00", "status:Ready."};
    const QString received = QStringLiteral("Received a PrintReportResponse response from Quorvane.");
    QTest::newRow("acknowledged") << 200 << kAcknowledged << QStringList{received} << accepted << "COMPLETED";
    QTest::newRow("name in lower case, any root")
        << 200 << QByteArray("<?xml version=\"1.0\"?>\n<x>\n  <printreportresponse/>\n</x>")
        << QStringList{received} << accepted << "COMPLETED";
    // Only status 200 counts as an answer: 500 and 201 log nothing, show nothing and write
    // nothing, even with an acknowledgement body.
    QTest::newRow("500 with an acknowledgement is no answer")
        << 500 << kAcknowledged << QStringList{} << QStringList{} << "NEW";
    QTest::newRow("201 is no answer either")
        << 201 << kAcknowledged << QStringList{} << QStringList{} << "NEW";
    QTest::newRow("error reply")
        << 200 << QByteArray("<R><ErrorResponse><Message>Unknown printer</Message></ErrorResponse></R>")
        << QStringList{"Received an ErrorResponse response from Quorvane.", "Quorvane Error: Unknown printer"}
        << QStringList{} << "NEW";
    // Text held directly by ErrorResponse is not its error text, as in ReplyReader, so a fixed
    // message is logged instead.
    QTest::newRow("error reply without its text node")
        << 200 << QByteArray("<R><ErrorResponse>Unknown printer</ErrorResponse></R>")
        << QStringList{"Received an ErrorResponse response from Quorvane.",
                       "Error: The error reply carries no error text."}
        << QStringList{} << "NEW";
    // The parser's message, with its line and column, is logged after "Error: ".
    QTest::newRow("not well-formed")
        << 200 << QByteArray("<R><PrintReportResponse></R>")
        << QStringList{"Error: Opening and ending tag mismatch. (line 1, column 28)"} << QStringList{}
        << "NEW";
    QTest::newRow("invalid UTF-8") << 200 << QByteArray("<R><PrintReportResponse/></R><!--\xC3\x28-->")
                                   << QStringList{"Error: The reply is not valid UTF-8."} << QStringList{}
                                   << "NEW";
    QTest::newRow("an acknowledgement cut short inside a character")
        << 200 << QByteArray("<R><PrintReportResponse/></R>\xC3")
        << QStringList{"Error: The reply is not valid UTF-8."} << QStringList{} << "NEW";
    QTest::newRow("no reply element")
        << 200 << QByteArray("<R/>") << QStringList{"Error: The reply has no reply element."} << QStringList{}
        << "NEW";
}

void TestReportReplies::answer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, log);
    QFETCH(QStringList, statusLine);
    QFETCH(QString, job1);

    ServiceKit kit;
    ServiceClient &client = kit.makeClient();
    twoJobsInFlight(kit);
    // Preset so the recorder's calls show only what the handler itself sets.
    kit.ui.statusText = QStringLiteral("Talking to Quorvane...");
    client.MainWindowReportSocket_PageReceived(client.MainWindowReportSocket(), {}, status, body, 1);

    QCOMPARE(kit.log.lines, log);
    QCOMPARE(kit.ui.calls, statusLine);
    QCOMPARE(jobStatuses(kit), QStringList({"1|" + job1, "2|NEW"}));
    QVERIFY(!kit.db().inTransaction());
    QVERIFY(kit.notifier.messages.isEmpty());
    // Answered either way: the next run or start may take the job again.
    QCOMPARE(ReportSettlement::instance().jobsInFlight(), QList<qint64>{2});
}

void TestReportReplies::transportErrorWritesNothing()
{
    ServiceKit kit;
    ServiceClient &client = kit.makeClient();
    twoJobsInFlight(kit);
    // A transport error logs, shows and writes nothing, but the job it names, here 2, still leaves
    // the in-flight list.
    client.MainWindowReportSocket_Error(client.MainWindowReportSocket(), QStringLiteral("Connection refused"),
                                        2);
    QVERIFY(kit.log.lines.isEmpty());
    QVERIFY(kit.ui.calls.isEmpty());
    QVERIFY(kit.notifier.messages.isEmpty());
    QCOMPARE(jobStatuses(kit), QStringList({"1|NEW", "2|NEW"}));
    QCOMPARE(ReportSettlement::instance().jobsInFlight(), QList<qint64>{1});
}

void TestReportReplies::failureReportAcknowledgedWritesNothing()
{
    ServiceKit kit;
    ServiceClient &client = kit.makeClient();
    twoJobsInFlight(kit);
    // Job -1 is used for an acknowledged store-failure report: the success is shown, but no job is
    // completed and none leaves the in-flight list.
    client.MainWindowReportSocket_PageReceived(client.MainWindowReportSocket(), {}, 200, kAcknowledged, -1);
    QCOMPARE(kit.ui.calls,
             QStringList({"colour:00CC00", "status:" + kSuccess, "colour:00CC00", "status:Ready."}));
    QCOMPARE(jobStatuses(kit), QStringList({"1|NEW", "2|NEW"}));
    QCOMPARE(ReportSettlement::instance().jobsInFlight(), QList<qint64>({1, 2}));
}

void TestReportReplies::heldAnswersApplyInArrivalOrder_data()
{
    QTest::addColumn<QList<qint64>>("arrival");
    QTest::newRow("acknowledged first") << QList<qint64>{1, 2};
    QTest::newRow("refused first") << QList<qint64>{2, 1};
}

// Job 1 is acknowledged, job 2 refused, in either order.
void TestReportReplies::heldAnswersApplyInArrivalOrder()
{
    QFETCH(QList<qint64>, arrival);
    ServiceKit kit;
    ServiceClient &client = kit.makeClient();
    twoJobsInFlight(kit);
    const QByteArray refused = "<R><ErrorResponse><Message>Refused</Message></ErrorResponse></R>";
    {
        // Holds nest: answers queued under the inner hold still wait for the outer one to go.
        const ReportSettlement::Hold outer = ReportSettlement::instance().hold();
        {
            const ReportSettlement::Hold inner = ReportSettlement::instance().hold();
            for (qint64 job : arrival)
                client.MainWindowReportSocket_PageReceived(client.MainWindowReportSocket(), {}, 200,
                                                           job == 1 ? kAcknowledged : refused, job);
        }
        // Until the last hold goes nothing is applied, not even a log line.
        QCOMPARE(ReportSettlement::instance().queued(), 2);
        QVERIFY(kit.log.lines.isEmpty());
        QVERIFY(kit.ui.calls.isEmpty());
        QCOMPARE(jobStatuses(kit), QStringList({"1|NEW", "2|NEW"}));
        QCOMPARE(ReportSettlement::instance().jobsInFlight(), QList<qint64>({1, 2}));
    }
    QCOMPARE(ReportSettlement::instance().queued(), 0);
    QCOMPARE(jobStatuses(kit), QStringList({"1|COMPLETED", "2|NEW"}));
    const QStringList acknowledged{"Received a PrintReportResponse response from Quorvane."};
    const QStringList errorLines{"Received an ErrorResponse response from Quorvane.",
                                 "Quorvane Error: Refused"};
    // The log lines follow the order in which the answers arrived.
    QCOMPARE(kit.log.lines, arrival.first() == 1 ? acknowledged + errorLines : errorLines + acknowledged);
    QCOMPARE(kit.ui.statusText, QStringLiteral("Ready."));
    QVERIFY(ReportSettlement::instance().jobsInFlight().isEmpty());
}

void TestReportReplies::heldAnswerLeavesAnotherPendingChangeAlone()
{
    ServiceKit kit;
    ServiceClient &client = kit.makeClient();
    twoJobsInFlight(kit);
    {
        // The answer arrives while the holder's own change is pending. It is applied only when the
        // hold goes, after the holder has committed.
        const ReportSettlement::Hold hold = ReportSettlement::instance().hold();
        // Work of the holder, not yet committed, on the other job.
        QVERIFY(kit.db().execute(QStringLiteral("UPDATE Jobs SET Job_Status = 'STARTED' WHERE Job_ID = 2")));
        client.MainWindowReportSocket_PageReceived(client.MainWindowReportSocket(), {}, 200, kAcknowledged,
                                                   1);
        QVERIFY(kit.db().inTransaction());
        QCOMPARE(jobStatuses(kit), QStringList({"1|NEW", "2|STARTED"}));
        QVERIFY(kit.db().commit());
    }
    QCOMPARE(jobStatuses(kit), QStringList({"1|COMPLETED", "2|STARTED"}));
    QVERIFY(!kit.db().inTransaction());
}

void TestReportReplies::acknowledgementThatCannotBeWritten()
{
    ServiceKit kit;
    ServiceClient &client = kit.makeClient();
    twoJobsInFlight(kit);

    {
        // Another connection reading: the commit cannot take the write lock.
        const TestSupport::ReaderHoldingLock reader(kit.db().fullPath(), ServiceKit::kDatabaseKey, "Jobs");
        QVERIFY(reader.reading);
        client.MainWindowReportSocket_PageReceived(client.MainWindowReportSocket(), {}, 200, kAcknowledged,
                                                   1);
    }

    // The lock error goes to the notifier with its code and message. The success text is still
    // shown but "Ready." is not, and the job's update is rolled back.
    QCOMPARE(kit.notifier.messages, QStringList{"Database Error 5: database is locked"});
    QCOMPARE(kit.ui.calls, QStringList({"colour:00CC00", "status:" + kSuccess}));
    QCOMPARE(jobStatuses(kit), QStringList({"1|NEW", "2|NEW"}));
    QVERIFY(!kit.db().inTransaction());

    // A change of another still pending refuses the write and is neither
    // committed nor rolled back.
    kit.notifier.messages.clear();
    QVERIFY(kit.db().execute(QStringLiteral("UPDATE Jobs SET Job_Status = 'STARTED' WHERE Job_ID = 2")));
    // Marked again, because the answer above took job 1 out of the in-flight list.
    ReportSettlement::instance().markInFlight(1);
    client.MainWindowReportSocket_PageReceived(client.MainWindowReportSocket(), {}, 200, kAcknowledged, 1);
    // This refusal has its own message, and the transaction that holds job 2's change stays open.
    QCOMPARE(kit.notifier.messages, QStringList{"Database Error 5: another change is still pending"});
    QVERIFY(kit.db().inTransaction());
    QCOMPARE(jobStatuses(kit), QStringList({"1|NEW", "2|STARTED"}));
}

void TestReportReplies::anAnswerThatThrowsHoldsNoOther()
{
    ReportSettlement &settlement = ReportSettlement::instance();
    QStringList applied;
    {
        const ReportSettlement::Hold hold = settlement.hold();
        // The first answer throws, yet the second still runs when the hold goes. The settlement is
        // not left held, so a later deliver with no hold runs at once.
        settlement.deliver([&] {
            applied << QStringLiteral("first");
            throw std::runtime_error("lost");
        });
        settlement.deliver([&] { applied << QStringLiteral("second"); });
    }
    QCOMPARE(applied, QStringList({"first", "second"}));
    QVERIFY(!settlement.held());
    settlement.deliver([&] { applied << QStringLiteral("third"); });
    QCOMPARE(applied.size(), 3);
}

// A failure inside the handling of an answer ends it as an unreadable answer
// does: logged, nothing written, and the job free for the next run to report.
void TestReportReplies::failureWhileApplyingAnAnswer()
{
    ServiceKit kit;
    ServiceClient &client = kit.makeClient();
    twoJobsInFlight(kit);
    // Throwing on the "Received" line puts a failure inside the handling of an otherwise good
    // acknowledgement.
    class FailingLog final : public LogSink {
    public:
        void write(const QString &line) override
        {
            if (line.startsWith(u"Received a PrintReportResponse"))
                throw std::runtime_error("the log is gone");
            lines << line;
        }
        QStringList lines;
    } log;
    LogSink::install(&log);
    client.MainWindowReportSocket_PageReceived(client.MainWindowReportSocket(), {}, 200, kAcknowledged, 1);
    // The kit's own sink is put back before the checks.
    LogSink::install(&kit.log);

    // The exception's text is logged as an error line, and nothing else follows: no UI calls, no
    // change to the job, no open transaction.
    QCOMPARE(log.lines, QStringList{"Error: the log is gone"});
    QVERIFY(kit.ui.calls.isEmpty());
    QCOMPARE(jobStatuses(kit), QStringList({"1|NEW", "2|NEW"}));
    QVERIFY(!kit.db().inTransaction());
    QCOMPARE(ReportSettlement::instance().jobsInFlight(), QList<qint64>{2});
}

QTEST_GUILESS_MAIN(TestReportReplies)
#include "tst_reportreplies.moc"
