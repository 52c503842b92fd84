// The long crash campaign: random trials over every booking and kill moment,
// run side by side by worker processes of this same program.
//
//   crash-campaign [--trials N] [--seed S] [--jobs J]
//
// First each booking runs once uninterrupted, and once killed after the
// printer took its first ticket, to learn the statements, commits and frames
// of its print run and of a recovery. The random trials kill before a
// statement, just before or after a commit (each commit in turn, in a
// shuffled order), after a frame the printer received, once the printer took
// a ticket, with a report in flight or as its reply begins; a third of them
// again during the recovery. Half of them run against a service stub that
// takes a booking's latest acknowledged report as its word, the others
// against one that adds up what the reports gave as printed. Prints one line per invariant with its
// count of violations, the trials run and the commit points covered; each
// violation is described on standard error. Exit code 1 when any was found.
#include "CrashTrial.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <random>

namespace {

using namespace Qt::Literals::StringLiterals;
using Crash::Kill;

// Around which commit to kill: each one, before and after, in a shuffled
// order, so that the trials spread over every commit point.
class CommitDeck {
public:
    CommitDeck() = default;
    CommitDeck(qsizetype commits, std::mt19937 &random)
    {
        for (int k = 1; k <= commits; ++k)
            for (const Kill::Kind kind : {Kill::Kind::BeforeCommit, Kill::Kind::AfterCommit})
                cards << Kill{kind, k, {}};
        std::shuffle(cards.begin(), cards.end(), random);
    }
    bool isEmpty() const { return cards.isEmpty(); }
    Kill draw() { return cards.at(next++ % cards.size()); }

private:
    QList<Kill> cards;
    qsizetype next = 0;
};

struct Knowledge {
    CommitDeck printCommits;
    int printStatements = 0;
    QStringList frames;
    CommitDeck recoveryCommits;
    int recoveryStatements = 0;
};

// Before any statement a third of the time, else around a commit.
Kill statementOrCommit(std::mt19937 &random, CommitDeck &commits, int statements)
{
    if (commits.isEmpty() || random() % 3 == 0)
        return Kill{Kill::Kind::Statement, 1 + int(random() % std::max(1, statements)), {}};
    return commits.draw();
}

Crash::Plan randomPlan(std::mt19937 &random, QList<Knowledge> &known)
{
    Crash::Plan plan;
    plan.booking = int(random() % Crash::bookings().size());
    Knowledge &k = known[plan.booking];
    const Crash::Booking &booking = Crash::bookings().at(plan.booking);
    const int moment = int(random() % 20);
    if (moment < 10)
        plan.print = statementOrCommit(random, k.printCommits, k.printStatements);
    else if (moment < 14)
        plan.print =
            Crash::frameKill(1 + int(random() % std::max<qsizetype>(1, k.frames.size())), k.frames, booking);
    else if (moment < 16)
        plan.print = Kill{Kill::Kind::Ticket, int(random() % booking.tickets.size()), {}};
    else if (moment < 18)
        plan.print = Kill{Kill::Kind::ReportSent, 0, {}};
    else
        plan.print = Kill{Kill::Kind::ReplyStarted, 0, {}};
    if (random() % 3 == 0)
        plan.recovery = statementOrCommit(random, k.recoveryCommits, k.recoveryStatements);
    plan.latestReport = random() % 2 == 0;
    return plan;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (argc == 4 && qstrcmp(argv[1], "--worker") == 0)
        return Crash::runWorker(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption trialsOption(u"trials"_s, u"Random trials to run (200)."_s, u"n"_s, u"200"_s);
    const QCommandLineOption seedOption(u"seed"_s, u"Seed of the random choices (time)."_s, u"s"_s);
    const QCommandLineOption jobsOption(u"jobs"_s, u"Trials side by side (processors)."_s, u"j"_s,
                                        QString::number(std::max(1, QThread::idealThreadCount())));
    parser.addOptions({trialsOption, seedOption, jobsOption});
    parser.process(application);
    const int trials = parser.value(trialsOption).toInt();
    const int jobs = std::max(1, parser.value(jobsOption).toInt());
    const quint32 seed = parser.isSet(seedOption) ? parser.value(seedOption).toUInt()
                                                  : quint32(QDateTime::currentMSecsSinceEpoch());
    std::printf("seed %u\n", seed);
    std::fflush(stdout);

    // What each booking's runs do, uninterrupted and recovering after the
    // printer took its first ticket.
    const int bookingCount = int(Crash::bookings().size());
    QList<Crash::Plan> plans;
    for (int b = 0; b < bookingCount; ++b)
        plans << Crash::Plan{b, {}, {}};
    for (int b = 0; b < bookingCount; ++b)
        plans << Crash::Plan{b, Kill{Kill::Kind::Ticket, 0, {}}, {}};
    QList<Crash::Result> results = Crash::runSideBySide(plans, jobs);
    std::mt19937 random(seed);
    QList<Knowledge> known(bookingCount);
    QSet<QString> points;
    for (int b = 0; b < bookingCount; ++b) {
        const Crash::RunCensus print = results.at(b).runs.value(0);
        const Crash::RunCensus recovery = results.at(bookingCount + b).runs.value(1);
        known[b] = Knowledge{CommitDeck(print.commits.size(), random), print.statements, print.frames,
                             CommitDeck(recovery.commits.size(), random), recovery.statements};
        const QString name = Crash::bookings().at(b).name;
        for (const auto &[phase, count] :
             {std::pair{u"print"_s, print.commits.size()}, std::pair{u"recovery"_s, recovery.commits.size()}})
            for (qsizetype k = 1; k <= count; ++k)
                for (const char *when : {"before", "after"})
                    points << u"%1, %2 commit %3 %4"_s.arg(name, phase).arg(k).arg(QLatin1String(when));
    }

    for (int i = 0; i < trials; ++i)
        plans << randomPlan(random, known);
    results += Crash::runSideBySide(plans.mid(results.size()), jobs);

    QList<int> counts(Crash::kInvariants);
    QSet<QString> hit;
    for (int t = 0; t < results.size(); ++t) {
        const Crash::Result &result = results.at(t);
        if (!result.ok())
            std::fprintf(stderr, "%s\n%s\n", qPrintable(plans.at(t).describe()),
                         qPrintable(result.describe()));
        for (int i = 0; i < Crash::kInvariants; ++i)
            counts[i] += result.violations.at(std::size_t(i)).isEmpty() ? 0 : 1;
        hit += result.commitPointsHit(plans.at(t));
    }
    std::printf("trials run: %d random + %d to learn the runs\n", trials, 2 * bookingCount);
    std::printf("commit points covered: %lld of %lld\n", static_cast<long long>((hit & points).size()),
                static_cast<long long>(points.size()));
    bool clean = true;
    for (int i = 0; i < Crash::kInvariants; ++i) {
        std::printf("%s: %d trials with violations\n", qPrintable(Crash::invariantName(i)), counts.at(i));
        clean = clean && counts.at(i) == 0;
    }
    return clean ? 0 : 1;
}
