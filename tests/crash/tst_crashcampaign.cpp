#include "CrashTrial.h"

#include <QStandardPaths>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using Crash::Kill;

namespace {

enum BookingIndex {
    SingleFare,
    SeatAndSupplement,
    TwoReservations,
    AdvanceX10,
    Refusal,
    DroppedReport,
    EnteredAgainRefused,
    EnteredAgainTaken,
    JamEnteredAgain
};

// Commits of each booking's runs when nothing is killed, so that a change
// in them shows here and not as a kill that lands somewhere else.
const QList<QList<int>> kCommitsPerRun = {{4}, {6}, {4}, {6}, {5}, {5, 1}, {9, 1}, {6}, {9, 2}};

// The commit points of a print run, each once, by the run's commit number.
// A kill around some of them is followed by one around a commit of the
// recovery at the next start: its FAILED marks (1), its report's settlement (2).
struct CommitPoint {
    const char *name;
    BookingIndex booking;
    int commit;
    Kill recoveryBefore; // with the kill before the commit
    Kill recoveryAfter;  // with the kill after it
};
const CommitPoint kPrintCommits[] = {
    {"booking stored", AdvanceX10, 1, {}, {}},
    {"job started", AdvanceX10, 2, {}, {}},
    {"X10 fare printed", AdvanceX10, 3, {Kill::Kind::BeforeCommit, 1, {}}, {Kill::Kind::AfterCommit, 1, {}}},
    {"X11 pair printed", AdvanceX10, 4, {Kill::Kind::BeforeCommit, 2, {}}, {Kill::Kind::AfterCommit, 2, {}}},
    {"supplement printed", AdvanceX10, 5, {}, {}},
    {"report acknowledged", AdvanceX10, 6, {}, {}},
    {"fare printed", SeatAndSupplement, 3, {}, {}},
    {"seat printed", SeatAndSupplement, 4, {}, {}},
    {"coupons given up after a refusal", Refusal, 4, {}, {}},
    // The same booking entered again after its report was refused.
    {"second job stored", EnteredAgainRefused, 6, {}, {}},
    {"earlier prints carried to the second job",
     EnteredAgainRefused,
     8,
     {Kill::Kind::BeforeCommit, 1, {}},
     {Kill::Kind::AfterCommit, 1, {}}},
    {"second job's report acknowledged", EnteredAgainRefused, 9, {}, {}},
    {"report taken when sent again before the fetch", EnteredAgainTaken, 6, {}, {}},
};

} // namespace

// Bramholt killed with SIGKILL at every commit point of a print run and of
// the recovery at the next start, after the printer took a ticket but before
// the program heard back, and around a report's reply; each trial then checks
// the printer's record, the service's record and the database. The trials run
// side by side in worker processes; each row checks what its trial left.
class TestCrashCampaign : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uninterrupted_data();
    void uninterrupted();
    void killed_data();
    void killed();

private:
    struct Case {
        QString name;
        Crash::Plan plan;
        QStringList commitPoints = {}; // the commit points the kills must hit
        int cutOffTicket = -1;
        bool replyCutOff = false; // the stub must have seen the report's reply cut off
        Crash::Result result = {};
    };

    QList<Crash::Result> baselines;
    QList<Case> cases;
};

namespace {

// Side by side, though the machine is shared with other suites.
constexpr int kWorkers = 10;

QString readingName(bool latest)
{
    return latest ? u"latest report the word: "_s : u"reports added up: "_s;
}

} // namespace

void TestCrashCampaign::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    for (const CommitPoint &point : kPrintCommits) {
        const QString booking = Crash::bookings().at(point.booking).name;
        const QString where = booking + u", print commit %1 "_s.arg(point.commit);
        for (const bool before : {true, false}) {
            const Kill recovery = before ? point.recoveryBefore : point.recoveryAfter;
            Case c{.name = (before ? u"before commit: "_s : u"after commit: "_s) + QLatin1String(point.name),
                   .plan = Crash::Plan{point.booking,
                                       Kill{before ? Kill::Kind::BeforeCommit : Kill::Kind::AfterCommit,
                                            point.commit,
                                            {}},
                                       recovery},
                   .commitPoints = {where + (before ? u"before"_s : u"after"_s)}};
            if (recovery.kind != Kill::Kind::None) {
                c.name += u", recovery killed %1 its commit %2"_s.arg(before ? u"before"_s : u"after"_s)
                              .arg(recovery.n);
                c.commitPoints << booking + u", recovery commit %1 %2"_s.arg(recovery.n)
                                                .arg(before ? u"before"_s : u"after"_s);
            }
            cases << c;
        }
    }
    // The printer took the ticket; the kill lands before its answer is read.
    for (const int t : {1, 2})
        cases << Case{.name = u"printer took ticket %1, its answer not yet read"_s.arg(t + 1),
                      .plan = Crash::Plan{AdvanceX10, Kill{Kill::Kind::Ticket, t, {}}, {}},
                      .cutOffTicket = t};
    cases << Case{.name = u"report sent, no reply yet"_s,
                  .plan = Crash::Plan{AdvanceX10, Kill{Kill::Kind::ReportSent, 0, {}}, {}}};
    cases << Case{.name = u"report taken, its reply cut off"_s,
                  .plan = Crash::Plan{AdvanceX10, Kill{Kill::Kind::ReplyStarted, 0, {}}, {}},
                  .replyCutOff = true};
    // Every coupon printed, the report dropped: the next start's recovery
    // only reports, and is killed before settling.
    cases << Case{
        .name = u"report dropped, recovery killed before settling"_s,
        .plan = Crash::Plan{DroppedReport, {}, Kill{Kill::Kind::BeforeCommit, 1, {}}},
        .commitPoints = {Crash::bookings().at(DroppedReport).name + u", recovery commit 1 before"_s}};

    // Every case against a stub that adds up what a booking's reports say,
    // and against one that takes the latest it acknowledged as its word.
    const QList<Case> oneReading = std::exchange(cases, {});
    for (const bool latest : {false, true}) {
        for (Case c : oneReading) {
            c.plan.latestReport = latest;
            c.name = readingName(latest) + c.name;
            cases << c;
        }
    }

    // Each booking uninterrupted too, all side by side.
    QList<Crash::Plan> plans;
    for (const bool latest : {false, true})
        for (int i = 0; i < Crash::bookings().size(); ++i)
            plans << Crash::Plan{i, {}, {}, latest};
    const qsizetype baselineCount = plans.size();
    for (const Case &c : std::as_const(cases))
        plans << c.plan;
    QList<Crash::Result> results = Crash::runSideBySide(plans, kWorkers);
    baselines = results.mid(0, baselineCount);
    for (int i = 0; i < cases.size(); ++i)
        cases[i].result = results.at(baselineCount + i);
}

void TestCrashCampaign::uninterrupted_data()
{
    QTest::addColumn<int>("booking");
    QTest::addColumn<int>("index");
    const int count = int(Crash::bookings().size());
    for (const bool latest : {false, true})
        for (int i = 0; i < count; ++i)
            QTest::addRow("%s", qPrintable(readingName(latest) + Crash::bookings().at(i).name))
                << i << (latest ? count : 0) + i;
}

// Nothing killed: each booking prints its tickets once, in order.
void TestCrashCampaign::uninterrupted()
{
    QFETCH(int, booking);
    QFETCH(int, index);
    const Crash::Result &result = baselines.at(index);
    QVERIFY2(result.ok(), qPrintable(result.describe()));
    QList<int> inOrder;
    for (int i = 0; i < Crash::bookings().at(booking).tickets.size(); ++i)
        inOrder << i;
    QCOMPARE(result.printedTickets, inOrder);
    QList<int> commits;
    for (const Crash::RunCensus &run : result.runs) {
        QVERIFY(!run.killed);
        commits << int(run.commits.size());
    }
    QCOMPARE(commits, kCommitsPerRun.at(booking));
}

void TestCrashCampaign::killed_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < cases.size(); ++i)
        QTest::addRow("%s", qPrintable(cases.at(i).name)) << i;
}

void TestCrashCampaign::killed()
{
    QFETCH(int, index);
    const Case &c = cases.at(index);
    const Crash::Result &result = c.result;
    QVERIFY2(result.ok(), qPrintable(result.describe()));
    if (c.plan.print.kind != Kill::Kind::None)
        QVERIFY2(result.runs.value(0).killed, "the kill in the print run did not land");
    if (c.plan.recovery.kind != Kill::Kind::None)
        QVERIFY2(result.runs.value(1).killed, "the kill in the recovery did not land");
    const QSet<QString> hit = result.commitPointsHit(c.plan);
    for (const QString &point : c.commitPoints)
        QVERIFY2(hit.contains(point),
                 qPrintable(point + u" missed; hit: "_s + QStringList(hit.values()).join(u", ")));
    if (c.cutOffTicket >= 0) {
        // The outcome for the print whose acknowledgement the kill cut off:
        // printed once, its coupons FAILED, reported failed, never printed again.
        QCOMPARE(result.printedTickets.count(c.cutOffTicket), 1);
        for (const QString &id : Crash::bookings().at(c.plan.booking).tickets.at(c.cutOffTicket))
            QVERIFY2(result.couponStatuses.contains(id + u"=FAILED"_s),
                     qPrintable(result.couponStatuses.join(u' ')));
    }
    if (c.replyCutOff)
        QVERIFY(result.replyCutOff);
}

QTEST_GUILESS_MAIN(TestCrashCampaign)
#include "tst_crashcampaign.moc"
