#pragma once

#include "platform/Quit.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

// Settles each job by its own report.
//
// States of a reported job:
// - in flight: its report was posted and no answer has been applied. On disk
//   the job is not COMPLETED; the print run and the recovery skip it, so no
//   job is reported twice at once. A crash here leaves it for the next start's
//   recovery, which reports it again.
// - acknowledged (200 with a PrintReportResponse): COMPLETED is written for
//   that job alone, in a transaction of its own that begins and commits inside
//   acknowledge(); the job is no longer in flight.
// - unacknowledged (another status, an error reply, an unreadable reply, no
//   reply): nothing is written; the job stays unfinished and waits to be
//   reported again: by the service client while the program runs, by the next
//   run that takes it, or by the next start's recovery.
// - kept for the next start: a run or the recovery could not close it after a
//   store error, or its acknowledgement could not be written. What the store
//   says of it may lag what the printer did (a printed coupon whose mark was
//   refused), so no run of this process takes it and it is not reported again
//   here; the next start's recovery gives up what is unprinted and reports it.
//   When the recovery could not even list the unfinished jobs, every job
//   stored before this process's first booking is kept so.
//
// Holds: the print run, the opening and the handling of a fetch reply run
// modal boxes and the printer, whose nested event loops can deliver report
// replies. While any hold lives, a reply is queued whole (its log and status
// lines and its settlement) and the queue is applied in arrival order when the
// last hold goes, so no reply acts on the database while other work has
// changes pending, and none commits or rolls back another job's changes.
//
// A quit asked for with Quit::whenIdle() waits while a hold lives or a report
// is in flight, so it never cuts a run short nor leaves its report unanswered.
class ReportSettlement {
public:
    class [[nodiscard]] Hold {
    public:
        Hold(Hold &&other) noexcept : settlement(std::exchange(other.settlement, nullptr)) {}
        Hold &operator=(Hold &&) = delete;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold();

    private:
        friend class ReportSettlement;
        explicit Hold(ReportSettlement *owner) : settlement(owner) {}
        ReportSettlement *settlement;
    };

    static ReportSettlement &instance();

    [[nodiscard]] Hold hold();
    bool held() const { return holds > 0; }

    // A job's report was posted (a jobId below 0 names no job), for the
    // booking `reference`.
    void markInFlight(qint64 jobId, const QString &reference = {});
    bool inFlight(qint64 jobId) const;
    // Whether a report of that booking is in flight (letter case ignored).
    bool bookingInFlight(const QString &reference) const;
    QList<qint64> jobsInFlight() const;
    // The connection that carried these reports is gone: their answers never come.
    void abandon(const QList<qint64> &jobIds);

    // Runs `reply` now, or after the earlier queued ones when the last hold goes.
    void deliver(std::function<void()> reply);
    qsizetype queued() const { return qsizetype(waiting.size()); }

    // The service acknowledged the job's report: writes its COMPLETED in a
    // transaction of its own. False, with the store's error kept, when that
    // write or its commit failed or another change is pending; the job then
    // stays unfinished and is kept for the next start.
    bool acknowledge(qint64 jobId);
    // Any other answer: nothing is written; the job waits to be reported again.
    void answered(qint64 jobId);
    // The jobs waiting to be reported again, in the order their answers came,
    // less those in flight again or kept for the next start.
    QList<qint64> unacknowledged() const;
    // The job was found settled (COMPLETED, or gone): nothing waits for it.
    void settled(qint64 jobId);

    // A run or the recovery could not close the job after a store error.
    void keepForNextStart(qint64 jobId);
    // The printer took these coupons of a job of the booking `reference`, but
    // the store refused their PRINTED mark (that job is kept for the next
    // start): a later job of the booking takes them as printed.
    void printedUnmarked(const QString &reference, const QStringList &couponIds);
    // Those coupons of the booking (letter case ignored).
    QStringList printedUnmarked(const QString &reference) const;
    // The recovery could not list the unfinished jobs: every job stored
    // before this process stores its first booking is kept for the next start.
    void keepEveryEarlierJob();
    // This process stored a booking as job `jobId`.
    void stored(qint64 jobId);
    bool keptForNextStart(qint64 jobId) const;
    // Whether a print run may take the job: not in flight, not kept.
    bool mayTake(qint64 jobId) const { return !inFlight(jobId) && !keptForNextStart(jobId); }

    // Forgets every job, as a new process starts with none (tests).
    void forgetJobs();

private:
    ReportSettlement() = default;
    void release();
    void drain();
    void landed(qint64 jobId);

    int holds = 0;
    bool draining = false;
    struct Report {
        qint64 jobId;
        QString booking;
    };
    QList<Report> flying;  // in the order they were posted
    QList<qint64> refused; // answered otherwise, in the order the answers came
    QList<qint64> kept;
    QList<std::pair<QString, QString>> unmarked; // booking, coupon Id
    bool keepEarlier = false;
    std::optional<qint64> firstStoredHere;
    std::deque<std::function<void()>> waiting;
    std::optional<Quit::Busy> atWork;    // while held or draining
    std::optional<Quit::Busy> reporting; // while a report is in flight
};
