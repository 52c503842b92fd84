#pragma once

#include <QList>
#include <QtGlobal>

#include <deque>
#include <functional>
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
// - answered otherwise (another status, an error reply, an unreadable reply,
//   no reply): nothing is written; the job stays unfinished and is no longer
//   in flight, so the next run or the next start reports it again.
//
// Holds: the print run, the opening and the handling of a fetch reply run
// modal boxes and the printer, whose nested event loops can deliver report
// replies. While any hold lives, a reply is queued whole (its log and status
// lines and its settlement) and the queue is applied in arrival order when the
// last hold goes, so no reply acts on the database while other work has
// changes pending, and none commits or rolls back another job's changes.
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

    // A job's report was posted (a jobId below 0 names no job).
    void markInFlight(qint64 jobId);
    bool inFlight(qint64 jobId) const;
    QList<qint64> jobsInFlight() const { return flying; }
    // The connection that carried these reports is gone: their answers never come.
    void abandon(const QList<qint64> &jobIds);

    // Runs `reply` now, or after the earlier queued ones when the last hold goes.
    void deliver(std::function<void()> reply);
    qsizetype queued() const { return qsizetype(waiting.size()); }

    // The service acknowledged the job's report: writes its COMPLETED in a
    // transaction of its own. False, with the store's error kept, when that
    // write or its commit failed or another change is pending; the job then
    // stays unfinished.
    bool acknowledge(qint64 jobId);
    // Any other answer: nothing is written; the job stays unfinished.
    void answered(qint64 jobId);

private:
    ReportSettlement() = default;
    void release();
    void drain();

    int holds = 0;
    bool draining = false;
    QList<qint64> flying;
    std::deque<std::function<void()>> waiting;
};
