#pragma once

#include "platform/Quit.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

// Sends again, while the program runs, the reports the service did not
// acknowledge, so that the service learns what printed before it serves the
// booking again, and a job does not wait for the next start to be settled.
//
// - After an answer that was not an acknowledgement, a retry is due after a
//   pause: 30 s at first, doubling after every retry, at most 10 min; back to
//   30 s once no job waits.
// - Before a fetch: the waiting jobs' reports are sent at once, and the fetch
//   goes out once no report of that booking is in flight, so the service
//   answers it knowing what printed. The fetch's own deadline bounds the wait:
//   once it has passed, the fetch is let go and meets its time-out.
// - Nothing is sent while a print run, the opening or a fetch reply is at
//   work (a hold): the job being printed is not a job to report. Nor while a
//   fetch is out: a report taken after the service answered the fetch would
//   settle the earlier job before the fetched one is printed, and the
//   earlier job's prints would no longer count. The timer looks again shortly.
// - A report sent again shows nothing new on screen; its log lines are a
//   report's, and its answer settles its job like any other.
// What waits lives in ReportSettlement; the jobs are sent oldest first and
// the client builds each report from the database as it posts it, so one
// sent again tells what is true then.
class ReportRetry : public QObject {
    Q_OBJECT
public:
    using Send =
        std::function<void(qint64 jobId, const QString &reference, const QStringList &failedCouponIds)>;

    explicit ReportRetry(Send send, QObject *parent = nullptr);

    // Sends what waits, then runs `fetch` once no report of the booking
    // `reference` is in flight, or once `deadline` has passed, whichever
    // comes first. The fetch is out until fetchEnded().
    void beforeFetch(const QString &reference, const QDeadlineTimer &deadline, std::function<void()> fetch);
    // The fetch's reply, or its failure, has been handled.
    void fetchEnded()
    {
        fetchOut = false;
        fetchBusy.reset();
    }
    // Called after each answer to a report (or its failure) has been applied.
    void answerApplied();
    // Whether the report of `jobId` in flight was sent from here; forgets it.
    bool takeResent(qint64 jobId);

    // The pause before the next retry: the first, doubled for every retry
    // since every job was last settled, at most the longest.
    std::chrono::milliseconds currentPause() const;
    bool due() const { return timer.isActive(); }

    static constexpr std::chrono::milliseconds kFirstPause{30000};
    static constexpr std::chrono::milliseconds kLongestPause{600000};
    // Test seam: the first pause of every retry made from now on; zero restores it.
    static void setFirstPause(std::chrono::milliseconds first);

private:
    void retryNow();
    void resendWaiting();
    void sendFetchWhenClear();
    void schedule();

    Send send;
    QTimer timer;
    QTimer fetchDeadline;
    int rounds = 0;
    std::function<void()> pendingFetch;
    QString pendingReference;
    bool waitOver = false;
    bool fetchOut = false;
    std::optional<Quit::Busy> fetchBusy; // a quit waits for the fetch's answer
    QList<qint64> resent;
};
