/*
 * Runs crash trials of the printing program against a service stub and a printer emulator, then
 * checks what survives. A Plan picks a booking and where to kill the first start (print) and the
 * second (recovery). Trial prepares the rig, starts the child program up to five times and kills
 * it either by the child's own flag or from outside, once the printer record shows a chosen frame
 * or ticket. It then compares the printer's record, the database and the stub's report log against
 * five invariants, filing each breach under its invariant in Result. runSideBySide spreads plans
 * over worker processes that call runWorker, passing plans and results as JSON files.
 */
#include "CrashTrial.h"

#include "SystemRig.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "platform/Config.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace Crash {

namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Run 0 uses the plan's print kill and run 1 its recovery kill; every later run is left alone, and
// after this many starts an unfinished job counts as a breach.
constexpr int kMaxRuns = 5;
// A run that ends by itself takes seconds; this only ends one that hangs.
constexpr auto kRunLimit = 900s;
// An answer a kill is to cut off never comes: the printer stays silent and the
// program waits far longer than any run, the service holds its reply, or
// pauses inside it past the program's own limit. Only the kill ends the wait,
// however slowly it comes.
constexpr int kPrinterWaitSeconds = 3600;
// Used as the slow-body pause, so the reply's body stalls for ten minutes once it has begun.
constexpr int kStalledReplyMs = 600000;

// Each coupon's stripe as the printer records it, by coupon id.
const QHash<QString, QByteArray> &stripesById()
{
    // Built once, on first use; if the booking file cannot be opened the map stays empty and every
    // lookup returns an empty stripe.
    static const QHash<QString, QByteArray> stripes = [] {
        QHash<QString, QByteArray> out;
        QFile file(SystemRigPrograms::demoBookingFile());
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QJsonValue &booking : QJsonDocument::fromJson(file.readAll()).array())
            for (const QJsonValue &coupon : booking.toObject().value(u"coupons").toArray())
                out.insert(coupon.toObject().value(u"id").toString(),
                           App::GetHex(coupon.toObject().value(u"magstripe").toString()).toLatin1());
        return out;
    }();
    return stripes;
}

QByteArray ticketStripe(const QStringList &ticket)
{
    // A ticket is known by the stripe of its first coupon only; a ticket holding two coupons is
    // looked up by the first id. An empty ticket gives an empty stripe.
    return ticket.isEmpty() ? QByteArray() : stripesById().value(ticket.constFirst());
}

// The frames the printer's record gains from a point on, read as they come.
class FrameTail {
public:
    // Seeking to the end skips frames of earlier runs. If the record does not exist yet, poll
    // opens it later and reads from its start.
    explicit FrameTail(const QString &path) : file(path)
    {
        if (file.open(QIODevice::ReadOnly))
            file.seek(file.size());
    }
    const QStringList &poll()
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            return frames;
        // Bytes after the last newline stay in pending until a later poll completes the line, so a
        // frame is never read half written.
        pending += file.readAll();
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            // Only lines the printer received count; the five-character "recv " prefix is dropped,
            // leaving the frame's hex. Frames accumulate, so every poll returns all frames since
            // construction.
            if (line.startsWith("recv "))
                frames << QString::fromLatin1(line.mid(5));
        }
        return frames;
    }

private:
    QFile file;
    QByteArray pending;
    QStringList frames;
};

// The command a recorded frame is for, as the emulator's fault file names it.
QString commandOf(const QString &frameHex)
{
    const QByteArray bytes = QByteArray::fromHex(frameHex.toLatin1());
    // A one-byte frame is a bare control code, named as in the fault file; an unknown byte gives
    // an empty name.
    if (bytes.size() == 1) {
        switch (bytes.at(0)) {
        case 0x05:
            return u"[ENQ]"_s;
        case 0x07:
            return u"[BEL]"_s;
        case 0x19:
            return u"[EM]"_s;
        default:
            return {};
        }
    }
    // In a longer frame the command letter sits at byte 3; frames of two or three bytes name no
    // command.
    return bytes.size() > 3 ? QString(QLatin1Char(bytes.at(3))) : QString();
}

QStringList killArguments(const Kill &kill)
{
    // Only kinds the child carries out itself become flags. Frame and Ticket kills return nothing
    // here because the trial kills from outside, in killNow.
    switch (kill.kind) {
    case Kill::Kind::Statement:
        return {u"--kill-statement"_s, QString::number(kill.n)};
    case Kill::Kind::BeforeCommit:
        return {u"--kill-before-commit"_s, QString::number(kill.n)};
    case Kill::Kind::AfterCommit:
        return {u"--kill-after-commit"_s, QString::number(kill.n)};
    case Kill::Kind::ReportSent:
        return {u"--kill-report-sent"_s};
    case Kill::Kind::ReplyStarted:
        return {u"--kill-reply-started"_s};
    default:
        return {};
    }
}

// The added rule matches only the first POST of this booking's report: "hold" keeps the reply from
// ever arriving, "slow-body" starts it and then pauses. Either way the child is waiting when its
// own flag kills it.
QByteArray serviceFaultsFor(const Plan &plan, const Booking &booking)
{
    QByteArray faults = booking.serviceFaults;
    const QByteArray path = "/coupons/" + booking.reference.toLatin1() + "/printReport";
    if (plan.print.kind == Kill::Kind::ReportSent)
        faults += R"({"method": "POST", "path": ")" + path + R"(", "nth": 1, "fault": "hold"})" + "\n";
    if (plan.print.kind == Kill::Kind::ReplyStarted)
        faults += R"({"method": "POST", "path": ")" + path +
                  R"(", "nth": 1, "fault": "slow-body", "pauseMs": )" + QByteArray::number(kStalledReplyMs) +
                  "}\n";
    return faults;
}

QList<int> readCensus(const QString &path, int *statements)
{
    QList<int> commits;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return commits;
    // Lines that are not exactly two words are skipped. statements is written only when a
    // "statements" line is present, so the caller's default stands otherwise; a missing file
    // yields no commits.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        if (words.at(0) == "commit")
            commits << words.at(1).toInt();
        else if (words.at(0) == "statements")
            *statements = words.at(1).toInt();
    }
    return commits;
}

class Trial {
public:
    // plan and result are held by reference and must outlive the trial, as runTrial ensures.
    // plan.booking must be a valid index into bookings().
    Trial(const Plan &plan, Result &result) : plan(plan), booking(bookings().at(plan.booking)), result(result)
    {
    }
    void run();

private:
    bool startPrinter(const QByteArray &extraFaults);
    bool runChild(int run, const Kill &kill);
    bool allJobsCompleted() const;
    bool killNow(const Kill &kill, const QStringList &frames) const;
    void note(Invariant invariant, const QString &what) { result.violations[invariant] << what; }
    void checkRecords();
    void checkTickets(const QList<RecordedTicket> &printed);
    void checkDatabase();
    void checkReports(const QStringList &coupons, const QSet<QString> &printedInDatabase, bool jobStored);

    const Plan &plan;
    const Booking &booking;
    Result &result;
    SystemRig rig;
    // An alias into the result, so the order in which booking tickets came off the printer is
    // reported with it; -1 stands for a stripe that belongs to no ticket.
    QList<int> &printedTickets = result.printedTickets;
};

void Trial::run()
{
    QByteArray printFaults = plan.print.printerFaults;
    // For a ticket kill the printer takes that ticket's print but never answers it. The child
    // keeps waiting until killNow sees the frame and kills it.
    if (plan.print.kind == Kill::Kind::Ticket)
        printFaults += "D silence stripe=" + ticketStripe(booking.tickets.value(plan.print.n)) + '\n';
    // The stub's way of reading reports must match the way checkReports replays them.
    rig.setReportReading(plan.latestReport ? u"latest"_s : u"adding-up"_s);
    // The service starts first, then the printer, then the installation; if any step fails, no run
    // is made and none of the later checks happen.
    if (!rig.startService(SystemRigPrograms::demoBookingFile(), serviceFaultsFor(plan, booking)) ||
        !startPrinter(printFaults) || !rig.prepareInstallation()) {
        note(TrialRan, u"the peers or the installation could not be set up: "_s + rig.error);
        return;
    }
    for (int run = 0; run < kMaxRuns; ++run) {
        if (run > 0) {
            // A killed program leaves the line it held in exclusive use: the
            // next run gets a printer of its own on the same link and record.
            rig.stopPrinter();
            if (!startPrinter({})) {
                note(TrialRan, u"the printer could not be started again: "_s + rig.error);
                return;
            }
        }
        // A default Kill is used from the third start on, so those runs are left to finish.
        const Kill kill = run == 0 ? plan.print : run == 1 ? plan.recovery : Kill{};
        if (!runChild(run, kill))
            return;
        // A run that was killed always leads to another start; an unkilled run ends the loop only
        // when no job is left unfinished. For example, a print kill and no recovery kill usually
        // ends after two starts.
        if (!result.runs.constLast().killed && allJobsCompleted())
            break;
        if (run + 1 == kMaxRuns)
            note(JobReported, u"a job is still unfinished after %1 starts"_s.arg(kMaxRuns));
    }
    // Reached only when every run started and ended within its limit; any earlier return leaves
    // just the TrialRan breach.
    checkRecords();
}

bool Trial::startPrinter(const QByteArray &extraFaults)
{
    return rig.startPrinter(booking.printerFaults + extraFaults);
}

bool Trial::runChild(int run, const Kill &kill)
{
    const QString censusPath = rig.folder() + u"/census-%1.txt"_s.arg(run);
    // Only the first start is told to print the booking, and only it gets --again, for bookings
    // entered twice.
    QStringList arguments{rig.folder(), u"--census"_s, censusPath};
    if (run == 0)
        arguments << u"--print"_s << booking.reference;
    if (run == 0 && booking.enteredAgain)
        arguments << u"--again"_s;
    arguments << killArguments(kill);
    // A long printer wait keeps a held answer from timing out in the child, so only the trial's
    // kill ends that run.
    if (kill.kind == Kill::Kind::Ticket || kill.kind == Kill::Kind::Frame)
        arguments << u"--printer-wait"_s << QString::number(kPrinterWaitSeconds);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // What the program leaves in its temporary folder when killed goes with the trial's.
    environment.insert(u"TMPDIR"_s, rig.folder());
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(rig.folder() + u"/child-%1.err"_s.arg(run));
    // The tail is opened before the child starts, so it counts only this run's frames.
    FrameTail tail(rig.printerRecord());
    child.start(QStringLiteral(CRASH_CHILD_PROGRAM), arguments);
    if (!child.waitForStarted()) {
        note(TrialRan, u"the program could not be started"_s);
        return false;
    }
    QDeadlineTimer deadline(kRunLimit);
    // Polls every 5 ms. The kill check may fire on several passes before the process is gone; kill
    // is simply sent again. The deadline only ends a run that hangs.
    while (!child.waitForFinished(5)) {
        if (killNow(kill, tail.poll()))
            child.kill();
        if (deadline.hasExpired()) {
            child.kill();
            child.waitForFinished();
            note(TrialRan, u"run %1 did not end within its limit"_s.arg(run + 1));
            return false;
        }
    }
    RunCensus census;
    census.frames = tail.poll();
    census.commits = readCensus(censusPath, &census.statements);
    // CrashExit covers both kills made by the trial and the child's own self-kill flags.
    census.killed = child.exitStatus() == QProcess::CrashExit;
    // The printer record's ticket count is cumulative over runs; checkDatabase uses the growth per
    // run to find which tickets a killed run printed.
    census.ticketsAfter = int(rig.tickets().size());
    result.runs << census;
    // A crash with no planned kill is a breach; a planned kill that never triggered, with a clean
    // exit, is accepted.
    if (census.killed && kill.kind == Kill::Kind::None) {
        note(TrialRan, u"run %1 crashed by itself"_s.arg(run + 1));
        return false;
    }
    // The last 2000 bytes of the run's stderr file are attached to the note.
    if (!census.killed && child.exitCode() != 0) {
        QFile err(rig.folder() + u"/child-%1.err"_s.arg(run));
        err.open(QIODevice::ReadOnly);
        note(TrialRan, u"run %1 ended with code %2: %3"_s.arg(run + 1)
                           .arg(child.exitCode())
                           .arg(QString::fromLocal8Bit(err.readAll().right(2000))));
        return false;
    }
    return true;
}

bool Trial::killNow(const Kill &kill, const QStringList &frames) const
{
    // A frame kill triggers once this run has seen n frames; a ticket kill, once any print ("D")
    // frame carries that ticket's stripe.
    if (kill.kind == Kill::Kind::Frame)
        return frames.size() >= kill.n;
    if (kill.kind != Kill::Kind::Ticket)
        return false;
    const QByteArray stripe = ticketStripe(booking.tickets.value(kill.n));
    return std::any_of(frames.cbegin(), frames.cend(), [&](const QString &frame) {
        return commandOf(frame) == u"D"_s && QByteArray::fromHex(frame.toLatin1()).contains(stripe);
    });
}

bool Trial::allJobsCompleted() const
{
    // Any job not COMPLETED keeps the loop going.
    return rig.rows(u"SELECT Job_ID FROM Jobs WHERE Job_Status <> 'COMPLETED'"_s).isEmpty();
}

void Trial::checkRecords()
{
    rig.stopPrinter();
    // The stub settles whatever is still open as it stops, so its record is whole.
    rig.stopService();
    if (!QFile::exists(rig.printerRecord()))
        note(PrintedAtMostOnce, u"the printer left no record: what printed cannot be told"_s);
    checkTickets(rig.tickets());
    checkDatabase();
}

void Trial::checkTickets(const QList<RecordedTicket> &printed)
{
    // Each printed ticket is matched to a booking ticket by stripe and its index appended in print
    // order. If ticket 1 prints twice, printedTickets becomes [0, 1, 1] with one breach noted.
    for (const RecordedTicket &ticket : printed) {
        const auto owner =
            std::find_if(booking.tickets.cbegin(), booking.tickets.cend(),
                         [&](const QStringList &t) { return ticketStripe(t) == ticket.stripe; });
        if (owner == booking.tickets.cend()) {
            note(PrintedAtMostOnce,
                 u"a ticket with stripe %1 belongs to no coupon: it cannot be told apart"_s.arg(
                     QString::fromLatin1(ticket.stripe)));
            printedTickets << -1;
            continue;
        }
        const int index = int(owner - booking.tickets.cbegin());
        if (printedTickets.contains(index))
            note(PrintedAtMostOnce, u"the ticket of %1 printed twice"_s.arg(owner->join(u'+')));
        printedTickets << index;
    }
}

void Trial::checkDatabase()
{
    const QString folder = rig.folder();
    Config config;
    QString reason;
    // The configuration supplies the key the database was encrypted with; without it the database
    // cannot be checked.
    if (!config.load(QDir(folder).filePath(Config::fileName()), &reason)) {
        note(DatabaseSound, u"the configuration cannot be read: "_s + reason);
        return;
    }
    BramholtDb db(QDir(folder).filePath(u"Bramholt.SQLITE3"_s));
    db.setEncryptionKey(config.DatabaseKey);
    if (!db.connect()) {
        note(DatabaseSound, u"the database does not open with its key: "_s + db.errorMessage());
        return;
    }
    // integrity_check returns a single row reading "ok" when the database is sound, otherwise the
    // problems found.
    const std::optional<RecordSet> integrity = db.select(u"PRAGMA integrity_check"_s);
    if (!integrity || integrity->field(u"integrity_check"_s) != u"ok"_s)
        note(DatabaseSound, u"integrity check: "_s +
                                (integrity ? integrity->field(u"integrity_check"_s) : db.errorMessage()));

    std::optional<RecordSet> jobs = db.select(u"SELECT Job_ID, Job_Status FROM Jobs ORDER BY Job_ID"_s);
    std::optional<RecordSet> coupons =
        db.select(u"SELECT Job_ID, Id, Print_Status FROM Coupons ORDER BY Job_ID, rowid"_s);
    if (!jobs || !coupons) {
        note(DatabaseSound, u"the tables cannot be read: "_s + db.errorMessage());
        return;
    }
    // Each entry of the booking may make at most one job.
    const int entries = booking.enteredAgain ? 2 : 1;
    if (jobs->recordCount() > entries)
        note(JobReported, u"%1 jobs for a booking entered %2 times"_s.arg(jobs->recordCount()).arg(entries));
    const bool jobStored = jobs->recordCount() > 0;
    QStringList jobIds;
    for (; !jobs->eof(); jobs->moveNext()) {
        jobIds << jobs->field(u"Job_ID"_s);
        if (jobs->field(u"Job_Status"_s) != u"COMPLETED"_s)
            note(JobReported,
                 u"job %1 ends %2"_s.arg(jobs->field(u"Job_ID"_s), jobs->field(u"Job_Status"_s)));
    }

    // Each job's coupons; a later job holds those the service served again.
    QHash<QString, QHash<QString, QString>> byJob;
    for (; !coupons->eof(); coupons->moveNext()) {
        byJob[coupons->field(u"Job_ID"_s)].insert(coupons->field(u"Id"_s), coupons->field(u"Print_Status"_s));
        result.couponStatuses << coupons->field(u"Id"_s) + u'=' + coupons->field(u"Print_Status"_s);
    }
    QStringList expected;
    for (const QStringList &ticket : booking.tickets)
        expected += ticket;
    expected += booking.refused;
    expected.sort();
    for (const QString &job : std::as_const(jobIds)) {
        QStringList stored = byJob.value(job).keys();
        stored.sort();
        // The first job must hold exactly the booking's coupons, tickets and refused ones alike; a
        // later job need only hold a subset, since the service serves only some coupons again.
        const bool whole = stored == expected;
        const bool part = std::all_of(stored.cbegin(), stored.cend(),
                                      [&](const QString &id) { return expected.contains(id); });
        if (job == jobIds.constFirst() ? !whole : !part)
            note(CouponOutcome, u"job %1 stored coupons %2, the booking has %3"_s.arg(job, stored.join(u' '),
                                                                                      expected.join(u' ')));
    }

    // The last ticket a killed run printed may be the one whose
    // acknowledgement the kill cut off: its coupons are then FAILED.
    QList<int> cutOff;
    // ticketsAfter grows across runs, so when a killed run raised it, the ticket printed last in
    // that run is at position ticketsAfter - 1. For example, runs ending at counts 2 (killed) and
    // 3 give cutOff = [printedTickets[1]].
    int ticketsBefore = 0;
    for (const RunCensus &run : std::as_const(result.runs)) {
        if (run.killed && run.ticketsAfter > ticketsBefore)
            cutOff << printedTickets.value(run.ticketsAfter - 1, -1);
        ticketsBefore = run.ticketsAfter;
    }
    // A coupon counts as printed in the database when a job of it says so.
    QSet<QString> printedInDatabase;
    for (const QString &id : std::as_const(expected)) {
        const auto ticket = std::find_if(booking.tickets.cbegin(), booking.tickets.cend(),
                                         [&](const QStringList &t) { return t.contains(id); });
        // -2 marks a coupon on no ticket, such as a refused one; it never equals an entry of
        // printedTickets, whose values are -1 or above, so such a coupon counts as never printed.
        const int index = ticket == booking.tickets.cend() ? -2 : int(ticket - booking.tickets.cbegin());
        const bool printed = printedTickets.contains(index);
        bool markedPrinted = false;
        for (const QString &job : std::as_const(jobIds)) {
            if (!byJob.value(job).contains(id))
                continue;
            const QString status = byJob.value(job).value(id);
            if (status != u"PRINTED"_s && status != u"FAILED"_s)
                note(CouponOutcome, u"coupon %1 of job %2 ends %3"_s.arg(id, job, status));
            // A coupon counts as PRINTED if any job holding it says PRINTED.
            markedPrinted = markedPrinted || status == u"PRINTED"_s;
        }
        if (markedPrinted)
            printedInDatabase.insert(id);
        if (markedPrinted && !printed)
            note(CouponOutcome, u"coupon %1 is PRINTED but never printed"_s.arg(id));
        // A printed coupon left unmarked is excused only when its ticket is one whose
        // acknowledgement a kill may have cut off, and only if any job was stored.
        if (jobStored && printed && !markedPrinted && !cutOff.contains(index))
            note(CouponOutcome, u"coupon %1 printed but no job says so"_s.arg(id));
    }
    checkReports(expected, printedInDatabase, jobStored);
}

// Every report the stub acted on, in the order it took them (the order the
// requests reached it: it acts on a report as it arrives). Adding up, each
// marks every coupon of the booking printed but its failures; taking the
// latest as its word, the last one alone says what is printed. Either way
// what the service holds printed must be what the database holds printed. A
// booking fetched but never stored needs no report: nothing of it printed
// (checked with the coupons) and the service, told nothing, still holds
// every coupon unprinted.
void Trial::checkReports(const QStringList &coupons, const QSet<QString> &printedInDatabase, bool jobStored)
{
    QList<QJsonObject> posts;
    const QString path = u"/coupons/"_s + booking.reference + u"/printReport"_s;
    for (const QJsonObject &record : rig.serviceRecords()) {
        // Only POSTs to this booking's report path are considered. A connection closed before the
        // reply is flagged on the result whatever its fault.
        if (record.value(u"method").toString() != u"POST"_s || record.value(u"path").toString() != path)
            continue;
        const QString fault = record.value(u"fault").toString();
        if (record.value(u"closedBeforeReply").toBool())
            result.replyCutOff = true;
        // A dropped, held or status-faulted request never reached the stub's logic, so only
        // requests with no fault, a delay or a slow body that were answered 200 count as acted on.
        const bool acts = fault.isEmpty() || fault == u"delay"_s || fault == u"slow-body"_s;
        if (acts && record.value(u"status").toInt() == 200)
            posts << record;
    }
    // Sorting by the stub's index restores the order of arrival, which is the order the reports
    // took effect.
    std::sort(posts.begin(), posts.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(u"index").toInt() < b.value(u"index").toInt();
    });
    if (!jobStored) {
        if (!posts.isEmpty())
            note(JobReported, u"a report for a booking that was never stored"_s);
        return;
    }
    if (posts.isEmpty()) {
        note(JobReported, u"the service took no report of the job"_s);
        return;
    }
    QSet<QString> known;
    for (const QJsonObject &post : std::as_const(posts)) {
        const TakenReport report = SystemRig::readReport(post.value(u"body").toString());
        // Reading the latest report, the set is emptied before each one. A report of type ALL also
        // empties it and adds nothing. Otherwise, every coupon the report does not list as failed
        // is added. For example, with reports failing {A} then nothing, adding up ends with every
        // coupon, and so does latest.
        if (plan.latestReport || report.type == u"ALL"_s)
            known.clear();
        if (report.type == u"ALL"_s)
            continue;
        for (const QString &id : coupons)
            if (!report.failed.contains(id))
                known.insert(id);
    }
    if (known != printedInDatabase) {
        QStringList service = known.values();
        QStringList database = printedInDatabase.values();
        service.sort();
        database.sort();
        note(JobReported, u"the service holds [%1] printed, the database [%2]"_s.arg(service.join(u' '),
                                                                                     database.join(u' ')));
    }
}

QJsonObject toJson(const Kill &kill)
{
    // The kind travels as its integer value and the faults as Latin-1 text, which round-trips the
    // byte string.
    return {{u"kind"_s, int(kill.kind)},
            {u"n"_s, kill.n},
            {u"faults"_s, QString::fromLatin1(kill.printerFaults)}};
}

Kill killFromJson(const QJsonObject &o)
{
    return Kill{Kill::Kind(o.value(u"kind").toInt()), o.value(u"n").toInt(),
                o.value(u"faults").toString().toLatin1()};
}

QJsonObject toJson(const Plan &plan)
{
    return {{u"booking"_s, plan.booking},
            {u"print"_s, toJson(plan.print)},
            {u"recovery"_s, toJson(plan.recovery)},
            {u"latestReport"_s, plan.latestReport}};
}

Plan planFromJson(const QJsonObject &o)
{
    // Missing fields read as 0 or false, so an absent recovery kill becomes the kind with value 0.
    return Plan{o.value(u"booking").toInt(), killFromJson(o.value(u"print").toObject()),
                killFromJson(o.value(u"recovery").toObject()), o.value(u"latestReport").toBool()};
}

// Works for any T that converts to a QJsonValue; here only int lists are passed.
template <typename T> QJsonArray toArray(const QList<T> &values)
{
    QJsonArray out;
    for (const T &v : values)
        out << v;
    return out;
}

QList<int> intsOf(const QJsonValue &value)
{
    QList<int> out;
    for (const QJsonValue &v : value.toArray())
        out << v.toInt();
    return out;
}

QStringList textsOf(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

QJsonObject toJson(const Result &result)
{
    QJsonArray violations;
    // Violations are written as an array indexed by invariant, in the same order resultFromJson
    // reads them back.
    for (const QStringList &v : result.violations)
        violations << QJsonArray::fromStringList(v);
    QJsonArray runs;
    for (const RunCensus &run : result.runs)
        runs << QJsonObject{{u"commits"_s, toArray(run.commits)},
                            {u"statements"_s, run.statements},
                            {u"frames"_s, QJsonArray::fromStringList(run.frames)},
                            {u"ticketsAfter"_s, run.ticketsAfter},
                            {u"killed"_s, run.killed}};
    return {{u"violations"_s, violations},
            {u"runs"_s, runs},
            {u"replyCutOff"_s, result.replyCutOff},
            {u"printedTickets"_s, toArray(result.printedTickets)},
            {u"couponStatuses"_s, QJsonArray::fromStringList(result.couponStatuses)}};
}

Result resultFromJson(const QJsonObject &o)
{
    Result result;
    const QJsonArray violations = o.value(u"violations").toArray();
    // An index past the stored array reads as an empty list, so a short array yields no violations
    // for the missing invariants.
    for (int i = 0; i < kInvariants; ++i)
        result.violations[std::size_t(i)] = textsOf(violations.at(i));
    for (const QJsonValue &value : o.value(u"runs").toArray()) {
        const QJsonObject run = value.toObject();
        result.runs << RunCensus{intsOf(run.value(u"commits")), run.value(u"statements").toInt(),
                                 textsOf(run.value(u"frames")), run.value(u"ticketsAfter").toInt(),
                                 run.value(u"killed").toBool()};
    }
    result.replyCutOff = o.value(u"replyCutOff").toBool();
    result.printedTickets = intsOf(o.value(u"printedTickets"));
    result.couponStatuses = textsOf(o.value(u"couponStatuses"));
    return result;
}

} // namespace

// Each entry gives, in order: name, reference, tickets (each a list of coupon ids), refused
// coupons, printer faults, service faults and whether the booking is entered again. Plans refer to
// entries by index, so reordering changes every plan.
const QList<Booking> &bookings()
{
    static const QList<Booking> list = {
        {u"single fare"_s, u"SINGLEFARE"_s, {{u"7100101"_s}}, {}, {}, {}},
        {u"fare with its seat and supplement"_s,
         u"SEATANDSUP"_s,
         {{u"7200201"_s}, {u"7200202"_s}, {u"7200203"_s}},
         {},
         {},
         {}},
        {u"two X11 reservations on one ticket"_s,
         u"TWORESERVE"_s,
         {{u"7300301"_s, u"7300302"_s}},
         {},
         {},
         {}},
        {u"X10 fare with an X11 pair and a supplement"_s,
         u"ADVANCEX10"_s,
         {{u"7400401"_s}, {u"7400402"_s, u"7400403"_s}, {u"7400404"_s}},
         {},
         {},
         {}},
        {u"the printer refuses the second coupon"_s,
         u"JAMSECOND2"_s,
         {{u"7500501"_s}},
         {u"7500502"_s},
         "D status 05 nak stripe=B705025EC30D9E4F\n",
         {}},
        {u"the stub drops the first report"_s,
         u"SEATANDSUP"_s,
         {{u"7200201"_s}, {u"7200202"_s}, {u"7200203"_s}},
         {},
         {},
         // The client sends a dropped report again by itself, up to three times.
         R"({"method": "POST", "path": "*/printReport", "nth": 1, "fault": "drop"})"
         "\n"
         R"({"method": "POST", "path": "*/printReport", "nth": 2, "fault": "drop"})"
         "\n"
         R"({"method": "POST", "path": "*/printReport", "nth": 3, "fault": "drop"})"
         "\n"
         R"({"method": "POST", "path": "*/printReport", "nth": 4, "fault": "drop"})"
         "\n"},
        // Its report and the report sent again before the second fetch are
        // refused: the service serves the booking again, and the second job
        // prints nothing of it.
        {u"the booking entered again after its report was refused"_s,
         u"ADVANCEX10"_s,
         {{u"7400401"_s}, {u"7400402"_s, u"7400403"_s}, {u"7400404"_s}},
         {},
         {},
         R"({"method": "POST", "path": "*/printReport", "nth": 1, "fault": "status", "status": 500})"
         "\n"
         R"({"method": "POST", "path": "*/printReport", "nth": 2, "fault": "status", "status": 500})"
         "\n",
         true},
        // Its report is refused, then taken when sent again before the second
        // fetch, which the service answers "Booking already printed".
        {u"the booking entered again once its refused report got through"_s,
         u"SEATANDSUP"_s,
         {{u"7200201"_s}, {u"7200202"_s}, {u"7200203"_s}},
         {},
         {},
         R"({"method": "POST", "path": "*/printReport", "nth": 1, "fault": "status", "status": 500})"
         "\n",
         true},
        // The seat reservation jams and the job's report is refused, also when
        // sent again before the second fetch; the second job prints the seat
        // and its report is taken. The first job's report goes out only at the
        // next start, after the second job's: it must not undo it.
        {u"the jammed booking entered again after its report was refused"_s,
         u"JAMSECOND2"_s,
         {{u"7500501"_s}, {u"7500502"_s}},
         {},
         "D status 05 nak stripe=B705025EC30D9E4F\n",
         R"({"method": "POST", "path": "*/printReport", "nth": 1, "fault": "status", "status": 500})"
         "\n"
         R"({"method": "POST", "path": "*/printReport", "nth": 2, "fault": "status", "status": 500})"
         "\n",
         true},
    };
    return list;
}

QString Kill::describe() const
{
    switch (kind) {
    case Kind::None:
        return u"no kill"_s;
    case Kind::Statement:
        return u"kill before statement %1"_s.arg(n);
    case Kind::BeforeCommit:
        return u"kill before commit %1"_s.arg(n);
    case Kind::AfterCommit:
        return u"kill after commit %1"_s.arg(n);
    case Kind::Frame:
        return u"kill after frame %1"_s.arg(n);
    case Kind::Ticket:
        // n is a zero-based ticket index, shown counting from one.
        return u"kill once the printer took ticket %1"_s.arg(n + 1);
    case Kind::ReportSent:
        return u"kill with the report sent"_s;
    case Kind::ReplyStarted:
        return u"kill as the report's reply begins"_s;
    }
    return {};
}

// Builds a kill after frame n (counted from one) with printer faults that keep the printer from
// answering that frame. If n is out of range or names no command, the kill carries no faults.
Kill frameKill(int n, const QStringList &frames, const Booking &booking)
{
    Kill kill{Kill::Kind::Frame, n, {}};
    if (n < 1 || n > frames.size())
        return kill;
    const QString frame = frames.at(n - 1);
    const QString command = commandOf(frame);
    if (command.isEmpty())
        return kill;
    const QByteArray held = command.toLatin1() + " silence";
    // A print is picked out by its stripe, which a refusal does too.
    const QByteArray bytes = QByteArray::fromHex(frame.toLatin1());
    for (const QStringList &ticket : booking.tickets) {
        // A print frame carrying a ticket's stripe is held by stripe, so only that ticket's print
        // goes unanswered; a print frame matching no ticket gets no fault.
        if (command == u"D"_s && bytes.contains(ticketStripe(ticket))) {
            kill.printerFaults = held + " stripe=" + ticketStripe(ticket) + '\n';
            return kill;
        }
    }
    if (command == u"D"_s)
        return kill;
    // Any other command: the ones before it answered at once, that one held.
    for (int i = 0; i < n - 1; ++i)
        if (commandOf(frames.at(i)) == command)
            kill.printerFaults += command.toLatin1() + " late 0\n";
    kill.printerFaults += held + '\n';
    return kill;
}

QString Plan::describe() const
{
    QString text = bookings().at(booking).name + u": "_s + print.describe();
    if (recovery.kind != Kill::Kind::None)
        text += u", recovery: "_s + recovery.describe();
    if (latestReport)
        text += u", the latest report the service's word"_s;
    return text;
}

QString invariantName(int invariant)
{
    switch (invariant) {
    case PrintedAtMostOnce:
        return u"every stripe printed at most once"_s;
    case CouponOutcome:
        return u"every coupon PRINTED or FAILED, PRINTED exactly when printed"_s;
    case JobReported:
        return u"every job reported, the service agreeing with the database"_s;
    case DatabaseSound:
        return u"database intact and opened with its key"_s;
    case TrialRan:
        return u"trial ran to its end"_s;
    }
    return {};
}

bool Result::ok() const
{
    // A trial passes only when no invariant gathered any note.
    return std::all_of(violations.cbegin(), violations.cend(),
                       [](const QStringList &v) { return v.isEmpty(); });
}

QString Result::describe() const
{
    QStringList lines;
    for (int i = 0; i < kInvariants; ++i)
        for (const QString &v : violations.at(std::size_t(i)))
            lines << invariantName(i) + u": "_s + v;
    return lines.join(u'\n');
}

// Records which commit points the kills actually hit: only the first two runs count, and a point
// is hit when a run killed around commit n recorded exactly n commits. For example, "single fare,
// print commit 2 before".
QSet<QString> Result::commitPointsHit(const Plan &plan) const
{
    QSet<QString> hit;
    const QString name = bookings().at(plan.booking).name;
    for (int run = 0; run < 2 && run < runs.size(); ++run) {
        const Kill &kill = run == 0 ? plan.print : plan.recovery;
        const bool around = kill.kind == Kill::Kind::BeforeCommit || kill.kind == Kill::Kind::AfterCommit;
        if (around && runs.at(run).killed && runs.at(run).commits.size() == kill.n)
            hit << u"%1, %2 commit %3 %4"_s.arg(name, run == 0 ? u"print"_s : u"recovery"_s)
                       .arg(kill.n)
                       .arg(kill.kind == Kill::Kind::BeforeCommit ? u"before"_s : u"after"_s);
    }
    return hit;
}

Result runTrial(const Plan &plan)
{
    // Each call builds a fresh Trial and rig, so trials share no state.
    Result result;
    Trial trial(plan, result);
    trial.run();
    return result;
}

} // namespace Crash

namespace Crash {

namespace {

// A trial starts some ten short processes, each built with AddressSanitizer:
// its large quarantine and deep allocation stacks cost them more than half
// their time. A small quarantine and short stacks still catch every bad
// access; only use after free of long-freed memory may go unseen.
QProcessEnvironment lighterSanitizer()
{
    // Existing ASAN options are kept, joined by ':', before the lighter settings are added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString options = environment.value(u"ASAN_OPTIONS"_s);
    environment.insert(u"ASAN_OPTIONS"_s, (options.isEmpty() ? QString() : options + u':') +
                                              u"quarantine_size_mb=8:malloc_context_size=5"_s);
    return environment;
}

} // namespace

QList<Result> runSideBySide(const QList<Plan> &plans, int jobs)
{
    // jobs is held between 1 and the plan count, and is 1 even with no plans. Plans go
    // round-robin: with 5 plans and 2 jobs, worker 0 gets plans 0, 2, 4 and worker 1 gets 1, 3.
    jobs = std::max(1, std::min(jobs, int(plans.size())));
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> workers;
    QList<QList<int>> shares(jobs);
    for (int i = 0; i < plans.size(); ++i)
        shares[i % jobs] << i;
    for (int w = 0; w < jobs; ++w) {
        QJsonArray share;
        for (int i : shares.at(w))
            share << toJson(plans.at(i));
        QFile file(dir.filePath(u"plans-%1.json"_s.arg(w)));
        // If a plan file cannot be written, this and all later workers are never started, and
        // their plans are reported as cut short.
        if (!file.open(QIODevice::WriteOnly))
            break;
        file.write(QJsonDocument(share).toJson(QJsonDocument::Compact));
        file.close();
        auto worker = std::make_unique<QProcess>();
        worker->setProcessEnvironment(lighterSanitizer());
        worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker->setStandardOutputFile(QProcess::nullDevice());
        worker->start(QStringLiteral(CRASH_CAMPAIGN_PROGRAM),
                      {u"--worker"_s, file.fileName(), dir.filePath(u"results-%1.jsonl"_s.arg(w))});
        workers.push_back(std::move(worker));
    }
    QList<Result> results(plans.size());
    for (int w = 0; w < jobs; ++w) {
        QList<QByteArray> lines;
        if (std::size_t(w) < workers.size()) {
            // Workers are waited for in order and without a limit. Line k of a worker's results
            // belongs to the k-th plan of its share.
            workers.at(std::size_t(w))->waitForFinished(-1);
            QFile file(dir.filePath(u"results-%1.jsonl"_s.arg(w)));
            if (file.open(QIODevice::ReadOnly))
                lines = file.readAll().split('\n');
        }
        for (int k = 0; k < shares.at(w).size(); ++k) {
            const QJsonObject o = QJsonDocument::fromJson(lines.value(k)).object();
            Result &result = results[shares.at(w).at(k)];
            // A missing or unreadable line, such as after a worker died, becomes a TrialRan breach
            // for that plan.
            if (o.isEmpty())
                result.violations[TrialRan] << u"its worker ended before it"_s;
            else
                result = resultFromJson(o);
        }
    }
    return results;
}

int runWorker(const QString &plansFile, const QString &resultsFile)
{
    QFile plans(plansFile);
    QFile results(resultsFile);
    // Exit code 2 means a file could not be opened; no trial runs then.
    if (!plans.open(QIODevice::ReadOnly) || !results.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    for (const QJsonValue &plan : QJsonDocument::fromJson(plans.readAll()).array()) {
        const Result result = runTrial(planFromJson(plan.toObject()));
        results.write(QJsonDocument(toJson(result)).toJson(QJsonDocument::Compact) + '\n');
        // Each result is flushed as soon as it is written, so lines for finished trials remain
        // readable if the worker dies during a later one.
        results.flush();
    }
    return 0;
}

} // namespace Crash
