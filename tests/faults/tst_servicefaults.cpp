#include "FaultKit.h"

#include "service/ReportSettlement.h"
#include "service/ServiceConnection.h"
#include "ui/MainWindow.h"

#include <QHash>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace FaultKit;

namespace {

const QString kTalking = QStringLiteral("Talking to Quorvane...");
const QString kUpdateRequired = QStringLiteral("Bramholt requires an update. Please contact your IT "
                                               "department and ask them to install the update using the "
                                               "Help > Check For Updates option.");
// The fixed text, then the failure's own reason in the network layer's
// words, of which the rows name a telling part.
QString noReply(const QString &reasonPart)
{
    return ProgramTexts::kNoReply + QStringLiteral("\n\n...%1...").arg(reasonPart);
}

// The time-out's text, as the program words it for the kit's limit.
QString timedOut()
{
    return QStringLiteral("The service did not answer within %1 seconds.")
        .arg(kServiceTimeOut.count() / 1000);
}

// A reply held back this long never comes within the time-out, however slow the machine.
constexpr auto kWithheldMs = 3 * kServiceTimeOut.count();

// A service fault for one booking's fetch or report: the stub's fault line
// (without its method and path) and what the program makes of it.
struct ServiceFault {
    const char *name;
    QByteArray fault; // empty: none
    QStringList messages;
    QString statusLine;
    QString report; // report faults: the faulted report as the stub took it; empty: it never reached the stub
    // The stub serves the next new connection the untrusted certificate
    // before the booking is entered.
    bool untrustedFirst = false;
};

QByteArray delay()
{
    return QStringLiteral(R"("fault": "delay", "delayMs": %1)").arg(kWithheldMs).toUtf8();
}

// A byte at a time, each well within the time-out, the whole far past it:
// a second a byte, and every reply is far longer than the limit's seconds.
QByteArray trickle()
{
    return R"("fault": "trickle", "pauseMs": 1000)";
}

// Each fetch fault is met by a booking of its own; nothing of it is stored.
const QList<ServiceFault> &fetchFaults()
{
    static const QList<ServiceFault> all{
        // First: the fetch's connection is the first the program opens, and
        // the stub serves it the untrusted certificate.
        {"untrusted certificate",
         {},
         {noReply(QStringLiteral("SSL handshake failed"))},
         QStringLiteral("Ready."),
         {},
         true},
        {"status 201", R"("fault": "status", "status": 201)", {ProgramTexts::kUnusableReply}, kTalking, {}},
        {"status 204",
         R"("fault": "status", "status": 204, "body": "")",
         {ProgramTexts::kUnusableReply},
         kTalking,
         {}},
        {"status 404", R"("fault": "status", "status": 404)", {ProgramTexts::kUnusableReply}, kTalking, {}},
        {"status 500", R"("fault": "status", "status": 500)", {ProgramTexts::kUnusableReply}, kTalking, {}},
        {"error reply",
         R"("fault": "error-reply", "text": "Booking suspended")",
         {},
         QStringLiteral("Quorvane Error: Booking suspended"),
         {}},
        {"error reply asking for an update",
         R"("fault": "error-reply", "text": "SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE")",
         {kUpdateRequired},
         kTalking,
         {}},
        {"malformed XML", R"("fault": "malformed-xml")", {ProgramTexts::kUnusableReply}, kTalking, {}},
        {"invalid UTF-8", R"("fault": "invalid-utf8")", {ProgramTexts::kUnusableReply}, kTalking, {}},
        {"redirect", R"("fault": "redirect")", {ProgramTexts::kUnusableReply}, kTalking, {}},
        // Every try: the network layer sends an unanswered fetch again by itself.
        {"dropped connection",
         R"("fault": "drop", "every": true)",
         {noReply(QStringLiteral("closed"))},
         QStringLiteral("Ready."),
         {}},
        {"reply slower than the time-out", delay(), {noReply(timedOut())}, QStringLiteral("Ready."), {}},
        {"trickling reply", trickle(), {noReply(timedOut())}, QStringLiteral("Ready."), {}},
        {"reply past its cap",
         R"("fault": "oversize", "bytes": 4194305)",
         {ProgramTexts::kUnusableReply},
         kTalking,
         {}},
        {"connection dropped mid-reply",
         R"("fault": "cut-body", "bytes": 100)",
         {noReply(QStringLiteral("closed"))},
         QStringLiteral("Ready."),
         {}},
    };
    return all;
}

// Each report fault is met by a booking of its own, which prints; its job
// stays unfinished until its report is sent again.
const QList<ServiceFault> &reportFaults()
{
    static const QList<ServiceFault> all{
        // Scripted on the fetch: once it is answered, the stub closes every
        // connection and serves the next new one, the report's, the
        // untrusted certificate. First, so no earlier job's report is sent
        // again meanwhile.
        {"untrusted certificate",
         R"("fault": "untrusted-certificate", "afterReply": true)",
         {},
         QStringLiteral("Ready."),
         {}},
        {"status 201",
         R"("fault": "status", "status": 201)",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 201 status")},
        {"status 204",
         R"("fault": "status", "status": 204, "body": "")",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 204 status")},
        {"status 404",
         R"("fault": "status", "status": 404)",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 404 status")},
        {"error reply",
         R"("fault": "error-reply", "text": "Report refused")",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 200 error-reply")},
        {"malformed XML",
         R"("fault": "malformed-xml")",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 200 malformed-xml")},
        {"invalid UTF-8",
         R"("fault": "invalid-utf8")",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 200 invalid-utf8")},
        {"reply slower than the time-out",
         delay(),
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 0 delay")},
        {"redirect",
         R"("fault": "redirect")",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 302 redirect")},
        // The service took the report; its answer came too slowly or too large.
        {"trickling reply", trickle(), {}, QStringLiteral("Ready."), QStringLiteral("OK: 200 trickle")},
        {"reply past its cap",
         R"("fault": "oversize", "bytes": 65537)",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 200 oversize")},
        // The service took the report; only its answer was lost.
        {"connection dropped mid-reply",
         R"("fault": "cut-body", "bytes": 20)",
         {},
         QStringLiteral("Ready."),
         QStringLiteral("OK: 200 cut-body")},
    };
    return all;
}

QString reference(int n)
{
    return QStringLiteral("SINGLE%1").arg(n, 4, 10, QLatin1Char('0'));
}

// A single fare for every fault and one more for the printing afterwards.
QList<BookingPlan> singleFares(qsizetype count)
{
    QList<BookingPlan> plans;
    for (int n = 1; n <= count; ++n)
        plans << BookingPlan{reference(n), {{QStringLiteral("X01"), QStringLiteral("FARE"), 3000 + n, 0}}};
    return plans;
}

QByteArray faultLine(const char *method, const QString &path, const QByteArray &fault)
{
    return QStringLiteral(R"({"method": "%1", "path": "%2", )").arg(QLatin1String(method), path).toUtf8() +
           fault + "}\n";
}

// A failure's reason cut down to the part that `wanted` names, if it holds it.
void placeReasons(QStringList &messages, const QStringList &wanted)
{
    const QString fixed = ProgramTexts::kNoReply + QStringLiteral("\n\n");
    static const QRegularExpression part(QStringLiteral("^\\.\\.\\.(.*)\\.\\.\\.$"));
    for (qsizetype m = 0; m < messages.size() && m < wanted.size(); ++m) {
        const QRegularExpressionMatch named = part.match(wanted.at(m).mid(fixed.size()));
        if (wanted.at(m).startsWith(fixed) && named.hasMatch() && messages.at(m).startsWith(fixed) &&
            messages.at(m).mid(fixed.size()).contains(named.captured(1)))
            messages[m] = wanted.at(m);
    }
}

QString ticketOf(int n)
{
    return slotOf(QStringLiteral("X01")) + u':' + stripe(n, 1);
}

} // namespace

// Every service fault at a fetch and at a report, through the whole program.
// Each group runs in one program start, a booking of its own for each fault,
// made when its first row runs, so the groups can run apart; each row then
// checks its booking on the three records.
class TestServiceFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void faultAtFetch_data();
    void faultAtFetch();
    void faultAtReport_data();
    void faultAtReport();
    void reportAnsweredWhileTheNextJobPrints();

private:
    void runFetchFaults();
    void runReportFaults();

    // What each booking came to, by reference: after the fetch faults' start,
    // after the report faults' first start, and after the next start.
    std::optional<QHash<QString, Outcome>> fetched;
    std::optional<QHash<QString, Outcome>> reported;
    QHash<QString, Outcome> recovered;
    QString fetchRunError;
    QString reportRunError;
};

void TestServiceFaults::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// The faults, each for its own booking, then a booking with none: the program
// still fetches and prints after them all.
void TestServiceFaults::runFetchFaults()
{
    const QList<ServiceFault> &faults = fetchFaults();
    fetched.emplace();
    SystemRig rig;
    rig.setTimeOuts(kPrinterTimeOut, kServiceTimeOut);
    QByteArray script;
    for (qsizetype f = 0; f < faults.size(); ++f)
        if (!faults.at(f).fault.isEmpty())
            script +=
                faultLine("GET", QStringLiteral("/coupons/") + reference(int(f) + 1), faults.at(f).fault);
    const QString bookings = writeBookings(rig.folder(), singleFares(faults.size() + 1));
    if (bookings.isEmpty() || !rig.startPrinter() || !rig.startService(bookings, script) ||
        !rig.prepareInstallation()) {
        fetchRunError = QStringLiteral("set-up failed: ") + rig.error;
        return;
    }
    const int code = rig.runProgram([&](MainWindow &window) {
        const auto end = qScopeGuard([&] { window.close(); });
        for (int n = 1; n <= faults.size() + 1; ++n) {
            const Mark from = mark(rig);
            if (n <= faults.size() && faults.at(n - 1).untrustedFirst &&
                !rig.serveNextConnectionUntrusted()) {
                fetchRunError = rig.error;
                return;
            }
            if (!rig.enterAndPrint(window, reference(n))) {
                fetchRunError = QStringLiteral("%1 did not settle").arg(reference(n));
                return;
            }
            Outcome o = seen(rig, window, from);
            if (n <= faults.size())
                placeReasons(o.messages, faults.at(n - 1).messages);
            fetched->insert(reference(n), o);
        }
    });
    addRecords(rig, *fetched);
    if (code != 0)
        fetchRunError += QStringLiteral(" exit code %1").arg(code);
    const QString breaks = invariantBreaks(rig);
    if (!breaks.isEmpty())
        fetchRunError += u' ' + breaks;
}

// The faults, each for its own booking's report, then the next start.
void TestServiceFaults::runReportFaults()
{
    const QList<ServiceFault> &faults = reportFaults();
    reported.emplace();
    SystemRig rig;
    rig.setTimeOuts(kPrinterTimeOut, kServiceTimeOut);
    QByteArray script;
    for (qsizetype f = 0; f < faults.size(); ++f) {
        const QString path = QStringLiteral("/coupons/") + reference(int(f) + 1);
        // A certificate is chosen before any request: the fault is set by the
        // fetch, for the next connection, which is the report's.
        script += faults.at(f).report.isEmpty()
                      ? faultLine("GET", path, faults.at(f).fault)
                      : faultLine("POST", path + QStringLiteral("/printReport"), faults.at(f).fault);
    }
    const QString bookings = writeBookings(rig.folder(), singleFares(faults.size()));
    if (bookings.isEmpty() || !rig.startPrinter() || !rig.startService(bookings, script) ||
        !rig.prepareInstallation()) {
        reportRunError = QStringLiteral("set-up failed: ") + rig.error;
        return;
    }
    const auto run = [&](const std::function<void(MainWindow &)> &drive) {
        const int code = rig.runProgram([&](MainWindow &window) {
            const auto end = qScopeGuard([&] { window.close(); });
            drive(window);
        });
        if (code != 0)
            reportRunError += QStringLiteral(" exit code %1").arg(code);
    };
    run([&](MainWindow &window) {
        for (int n = 1; n <= faults.size(); ++n) {
            const Mark from = mark(rig);
            if (!rig.enterAndPrint(window, reference(n))) {
                reportRunError = QStringLiteral("%1 did not settle").arg(reference(n));
                return;
            }
            reported->insert(reference(n), seen(rig, window, from));
        }
    });
    addRecords(rig, *reported);
    const Mark before = mark(rig);
    run([&](MainWindow &window) {
        if (!SystemRig::waitUntilSettled(window))
            reportRunError = QStringLiteral("the recovery's reports did not settle");
        for (int n = 1; n <= faults.size(); ++n) {
            Outcome o = seen(rig, window, before);
            // The next start's own messages are no booking's.
            o.messages.clear();
            recovered.insert(reference(n), o);
        }
    });
    addRecords(rig, recovered);
    const QString breaks = invariantBreaks(rig);
    if (!breaks.isEmpty())
        reportRunError += u' ' + breaks;
}

void TestServiceFaults::faultAtFetch_data()
{
    QTest::addColumn<int>("index");
    for (qsizetype f = 0; f < fetchFaults().size(); ++f)
        QTest::newRow(fetchFaults().at(f).name) << int(f);
    QTest::newRow("no fault after them all") << -1;
}

// The user is told, the controls come back, nothing is stored, printed or reported.
void TestServiceFaults::faultAtFetch()
{
    QFETCH(int, index);
    if (!fetched)
        runFetchFaults();
    QVERIFY2(fetchRunError.isEmpty(), qPrintable(fetchRunError));
    const int n = index < 0 ? int(fetchFaults().size()) + 1 : index + 1;
    Outcome wanted;
    if (index < 0) {
        wanted.tickets = {ticketOf(n)};
        wanted.coupons = {couponId(n, 1) + QStringLiteral("=PRINTED")};
        wanted.job = QStringLiteral("COMPLETED");
        wanted.reports = {acceptedReport({})};
        wanted.statusLine = QStringLiteral("Ready.");
    } else {
        wanted.messages = fetchFaults().at(index).messages;
        wanted.statusLine = fetchFaults().at(index).statusLine;
    }
    QCOMPARE(fetched->value(reference(n)).lines(reference(n)), wanted.lines(reference(n)));
}

void TestServiceFaults::faultAtReport_data()
{
    QTest::addColumn<int>("index");
    for (qsizetype f = 0; f < reportFaults().size(); ++f)
        QTest::newRow(reportFaults().at(f).name) << int(f);
}

// The coupon printed once and stays PRINTED; the job stays unfinished with
// nothing shown until its report is sent again and the service takes it:
// before the next booking's fetch, or, for the last booking, by the next
// start's recovery.
void TestServiceFaults::faultAtReport()
{
    QFETCH(int, index);
    if (!reported)
        runReportFaults();
    QVERIFY2(reportRunError.isEmpty(), qPrintable(reportRunError));
    const int n = index + 1;
    const bool nextFetchFollows = n < reportFaults().size();
    const ServiceFault &fault = reportFaults().at(index);
    Outcome wanted;
    wanted.tickets = {ticketOf(n)};
    wanted.coupons = {couponId(n, 1) + QStringLiteral("=PRINTED")};
    wanted.job = nextFetchFollows ? QStringLiteral("COMPLETED") : QStringLiteral("STARTED");
    if (!fault.report.isEmpty())
        wanted.reports = {fault.report};
    if (nextFetchFollows)
        wanted.reports << acceptedReport({});
    wanted.messages = fault.messages;
    wanted.statusLine = fault.statusLine;
    QCOMPARE(reported->value(reference(n)).lines(reference(n)), wanted.lines(reference(n)));

    wanted.tickets.clear();
    wanted.job = QStringLiteral("COMPLETED");
    if (!nextFetchFollows)
        wanted.reports << acceptedReport({});
    wanted.messages.clear();
    wanted.statusLine = QStringLiteral("Ready.");
    QCOMPARE(recovered.value(reference(n)).lines(reference(n)), wanted.lines(reference(n)));
}

// A job's report is answered while the next job is printing, its coupon
// half done and its printer's message up: the answer waits until that run
// is over, then settles its own job alone. The stub holds the report's answer
// until that message is up, with the program's own time-outs: the answer
// comes well within the service's however long the printer's takes.
void TestServiceFaults::reportAnsweredWhileTheNextJobPrints()
{
    const QString first = reference(1);
    const QString second = QStringLiteral("FARESEAT01");
    const QList<BookingPlan> plans{
        {first, {{QStringLiteral("X01"), QStringLiteral("FARE"), 4001, 0}}},
        {second,
         {{QStringLiteral("X04"), QStringLiteral("FARE"), 4002, 0},
          {QStringLiteral("G"), QStringLiteral("MAND_SEAT"), 4003, 4002}}},
    };
    SystemRig rig;
    const QString bookings = writeBookings(rig.folder(), plans);
    QVERIFY(!bookings.isEmpty());
    const QByteArray heldReport =
        faultLine("POST", QStringLiteral("/coupons/%1/printReport").arg(first), R"("fault": "hold")");
    QVERIFY2(rig.startAll(bookings, "D silence stripe=" + stripe(2, 2).toLatin1(), heldReport),
             qPrintable(rig.error));

    // The time-out message stays up until the first job's answer has come,
    // and that answer waits.
    bool answerWaited = false;
    rig.notifier.whileShown = [&](const QString &text) {
        if (text != kTimeOutMessage)
            return;
        // The report may reach the stub only now: the print kept the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(rig.heldRequests() == 1, 60000);
        QVERIFY2(rig.releaseHeldRequests(), qPrintable(rig.error));
        QTRY_VERIFY_WITH_TIMEOUT(ReportSettlement::instance().queued() > 0, 60000);
        answerWaited = true;
    };
    QHash<QString, Outcome> outcomes;
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        const auto end = qScopeGuard([&] { window.close(); });
        QVERIFY(SystemRig::typeReference(window, first));
        rig.pressPrint(window);
        QTRY_VERIFY_WITH_TIMEOUT(window.PrintButton()->isEnabled(), 120000);
        QVERIFY(!window.MainWindowReportSocket()->jobsInFlight().isEmpty());
        const Mark from = mark(rig);
        QVERIFY(rig.enterAndPrint(window, second));
        outcomes.insert(second, seen(rig, window, from));
    }),
             0);
    QVERIFY(answerWaited);
    outcomes.insert(first, {});
    addRecords(rig, outcomes);
    QCOMPARE(outcomes.value(first).job, QStringLiteral("COMPLETED"));
    QCOMPARE(outcomes.value(first).reports, QStringList{QStringLiteral("OK: 200 hold")});
    Outcome wanted;
    wanted.tickets = {QStringLiteral("E1:") + stripe(2, 1), QStringLiteral("N1:") + stripe(2, 2)};
    wanted.coupons = {couponId(2, 1) + QStringLiteral("=PRINTED"),
                      couponId(2, 2) + QStringLiteral("=FAILED")};
    wanted.job = QStringLiteral("COMPLETED");
    wanted.reports = {acceptedReport({couponId(2, 2)})};
    wanted.messages = {kTimeOutMessage};
    wanted.statusLine = QStringLiteral("Ready.");
    QCOMPARE(outcomes.value(second).lines(second), wanted.lines(second));
    const QString breaks = invariantBreaks(rig);
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks));
}

QTEST_MAIN(TestServiceFaults)
#include "tst_servicefaults.moc"
