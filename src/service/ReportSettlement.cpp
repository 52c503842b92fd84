/*
 * Keeps one record, for the whole process, of every job report: which reports are in flight, which
 * were answered without an acknowledgement, which jobs are kept for the next start, and which
 * printed coupons lack their mark. Holds count nested work. deliver() queues each reply, and
 * drain() runs the queue in arrival order only when no hold is left; each reply counts as a hold
 * while it runs. Two Quit::Busy values, atWork and reporting, live exactly while work is held or
 * draining and while any report is in flight, so a quit waits for both.
 */
#include "service/ReportSettlement.h"

#include "core/App.h"
#include "core/StatusColumns.h"

#include <algorithm>

ReportSettlement::Hold::~Hold()
{
    // A Hold that was moved from has a null settlement, so each hold is released once, however
    // often it is moved.
    if (settlement)
        settlement->release();
}

ReportSettlement &ReportSettlement::instance()
{
    // A function-local static, so there is one settlement, built on the first call.
    static ReportSettlement settlement;
    return settlement;
}

ReportSettlement::Hold ReportSettlement::hold()
{
    ++holds;
    // atWork is taken with the first hold and given up only in drain(), once no hold is left.
    if (!atWork)
        atWork.emplace();
    return Hold(this);
}

void ReportSettlement::release()
{
    Q_ASSERT(holds > 0);
    // Only the last release runs the queued replies; an earlier one leaves them waiting.
    if (--holds == 0)
        drain();
}

void ReportSettlement::markInFlight(qint64 jobId, const QString &reference)
{
    // A negative or already flying jobId adds nothing. reporting is taken only if some report
    // flies: markInFlight(-1) with nothing flying takes no Busy.
    if (jobId >= 0 && !inFlight(jobId))
        flying.append({jobId, reference});
    if (!flying.isEmpty() && !reporting)
        reporting.emplace();
}

QList<qint64> ReportSettlement::jobsInFlight() const
{
    QList<qint64> jobs;
    for (const Report &report : flying)
        jobs << report.jobId;
    return jobs;
}

bool ReportSettlement::bookingInFlight(const QString &reference) const
{
    return std::any_of(flying.cbegin(), flying.cend(), [&](const Report &report) {
        return report.booking.compare(reference, Qt::CaseInsensitive) == 0;
    });
}

bool ReportSettlement::inFlight(qint64 jobId) const
{
    return std::any_of(flying.cbegin(), flying.cend(),
                       [&](const Report &report) { return report.jobId == jobId; });
}

void ReportSettlement::abandon(const QList<qint64> &jobIds)
{
    // Abandoned jobs only leave flying and are not added to refused, so this process does not send
    // them again.
    for (qint64 jobId : jobIds)
        landed(jobId);
}

void ReportSettlement::deliver(std::function<void()> reply)
{
    waiting.push_back(std::move(reply));
    drain();
}

// A reply applied here may show a box whose nested loop delivers more: the
// running one counts as a hold, so they queue behind it.
void ReportSettlement::drain()
{
    if (draining)
        return;
    draining = true;
    while (holds == 0 && !waiting.empty()) {
        std::function<void()> next = std::move(waiting.front());
        waiting.pop_front();
        // Counting the running reply as a hold stops a nested deliver() from running its reply
        // early; that reply stays queued and this loop takes it next.
        ++holds;
        try {
            next();
        } catch (...) {
            // The answers catch their own failures; one that escapes must not
            // leave every later answer held for good.
        }
        --holds;
    }
    draining = false;
    // If a hold was taken while the queue ran, atWork stays until that hold's release drains
    // again.
    if (holds == 0)
        atWork.reset();
}

bool ReportSettlement::acknowledge(qint64 jobId)
{
    // Settled first, so the job leaves flying and refused whether or not the write below succeeds.
    settled(jobId);
    if (jobId < 0)
        return true;
    ::BramholtDb &db = *App::instance().BramholtDb;
    const bool written = db.inOwnTransaction(
        [&] { return StatusColumns::setJobStatus(db, jobId, QStringLiteral("COMPLETED")); });
    // Sending it again would only meet the same store; the next start reports it.
    if (!written)
        keepForNextStart(jobId);
    return written;
}

void ReportSettlement::landed(qint64 jobId)
{
    flying.removeIf([&](const Report &report) { return report.jobId == jobId; });
    if (flying.isEmpty())
        reporting.reset();
}

void ReportSettlement::answered(qint64 jobId)
{
    landed(jobId);
    // A job is listed once, keeping the place of its first refused answer.
    if (jobId >= 0 && !refused.contains(jobId))
        refused.append(jobId);
}

QList<qint64> ReportSettlement::unacknowledged() const
{
    QList<qint64> jobs;
    for (qint64 jobId : refused) {
        // The filter is applied on each read, so a job sent again or kept drops out without
        // leaving refused.
        if (!inFlight(jobId) && !keptForNextStart(jobId))
            jobs << jobId;
    }
    return jobs;
}

void ReportSettlement::settled(qint64 jobId)
{
    landed(jobId);
    refused.removeAll(jobId);
}

void ReportSettlement::keepForNextStart(qint64 jobId)
{
    if (jobId >= 0 && !kept.contains(jobId))
        kept.append(jobId);
}

void ReportSettlement::printedUnmarked(const QString &reference, const QStringList &couponIds)
{
    for (const QString &id : couponIds)
        unmarked.append({reference, id});
}

QStringList ReportSettlement::printedUnmarked(const QString &reference) const
{
    QStringList ids;
    for (const auto &[booking, id] : unmarked) {
        if (booking.compare(reference, Qt::CaseInsensitive) == 0)
            ids << id;
    }
    return ids;
}

void ReportSettlement::keepEveryEarlierJob()
{
    keepEarlier = true;
}

void ReportSettlement::stored(qint64 jobId)
{
    // Only the first job stored here is remembered. Example: with keepEarlier set and the first
    // job stored being 42, job 41 is kept and job 42 is not; before any store, every job is kept.
    if (!firstStoredHere)
        firstStoredHere = jobId;
}

// Job keys only grow, so the jobs stored before the first booking of this
// process are exactly those below its key.
bool ReportSettlement::keptForNextStart(qint64 jobId) const
{
    return kept.contains(jobId) || (keepEarlier && (!firstStoredHere || jobId < *firstStoredHere));
}

void ReportSettlement::forgetJobs()
{
    // The hold count, the reply queue and atWork are left as they are; only the job records are
    // forgotten.
    flying.clear();
    reporting.reset();
    refused.clear();
    kept.clear();
    unmarked.clear();
    keepEarlier = false;
    firstStoredHere.reset();
}
