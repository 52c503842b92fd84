#include "service/ReportRetry.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "service/ReportSettlement.h"
#include "service/StoredJob.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// How soon to look again when a retry falls due while other work holds.
constexpr std::chrono::milliseconds kBusyPause = 1s;

std::chrono::milliseconds &firstPause()
{
    static std::chrono::milliseconds first = ReportRetry::kFirstPause;
    return first;
}

} // namespace

ReportRetry::ReportRetry(Send send, QObject *parent) : QObject(parent), send(std::move(send))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ReportRetry::retryNow);
    fetchDeadline.setSingleShot(true);
    fetchDeadline.setTimerType(Qt::PreciseTimer);
    connect(&fetchDeadline, &QTimer::timeout, this, [this] {
        waitOver = true;
        sendFetchWhenClear();
    });
}

void ReportRetry::setFirstPause(std::chrono::milliseconds first)
{
    firstPause() = first.count() > 0 ? first : kFirstPause;
}

std::chrono::milliseconds ReportRetry::currentPause() const
{
    std::chrono::milliseconds pause = firstPause();
    for (int i = 0; i < rounds && pause < kLongestPause; ++i)
        pause *= 2;
    return std::min(pause, kLongestPause);
}

void ReportRetry::beforeFetch(const QString &reference, const QDeadlineTimer &deadline,
                              std::function<void()> fetch)
{
    // The controls stay out of use from the press until the fetch has ended.
    Q_ASSERT(!pendingFetch && !fetchOut);
    fetchOut = true;
    fetchBusy.emplace();
    pendingFetch = std::move(fetch);
    pendingReference = reference;
    waitOver = false;
    if (!deadline.isForever()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        fetchDeadline.start(std::max(left, std::chrono::milliseconds(0)));
    }
    resendWaiting();
    sendFetchWhenClear();
}

void ReportRetry::answerApplied()
{
    sendFetchWhenClear();
    schedule();
}

bool ReportRetry::takeResent(qint64 jobId)
{
    return resent.removeAll(jobId) > 0;
}

// Every retry counts, one the store refused to read too, so a store that
// stays broken is not asked every 30 s for ever.
void ReportRetry::retryNow()
{
    ReportSettlement &settlement = ReportSettlement::instance();
    if (settlement.held() || fetchOut) {
        timer.start(kBusyPause);
        return;
    }
    if (!settlement.unacknowledged().isEmpty() && currentPause() < kLongestPause)
        ++rounds;
    resendWaiting();
    schedule();
}

// A job found settled meanwhile (acknowledged through a run's report, say)
// waits no longer; a read the store refuses leaves the rest for next time.
void ReportRetry::resendWaiting()
{
    ReportSettlement &settlement = ReportSettlement::instance();
    if (settlement.held() || !App::exists() || !App::instance().BramholtDb)
        return;
    App &app = App::instance();
    // Oldest first: the client posts a booking's reports in the order asked.
    QList<qint64> jobs = settlement.unacknowledged();
    std::sort(jobs.begin(), jobs.end());
    for (qint64 jobId : std::as_const(jobs)) {
        const std::optional<StoredJob::Report> report = StoredJob::report(*app.BramholtDb, jobId);
        if (!report) {
            app.Log(QStringLiteral("Error: ") + app.BramholtDb->errorMessage());
            break;
        }
        if (!report->exists || report->completed) {
            settlement.settled(jobId);
            continue;
        }
        resent << jobId;
        send(jobId, report->reference, report->failedCouponIds);
    }
}

void ReportRetry::sendFetchWhenClear()
{
    if (!pendingFetch)
        return;
    if (!waitOver && ReportSettlement::instance().bookingInFlight(pendingReference))
        return;
    fetchDeadline.stop();
    const std::function<void()> fetch = std::exchange(pendingFetch, {});
    fetch();
}

// The pause grows while retries go unanswered, and starts again once every
// job is settled; a retry still in flight decides nothing yet.
void ReportRetry::schedule()
{
    if (!ReportSettlement::instance().unacknowledged().isEmpty()) {
        if (!timer.isActive())
            timer.start(currentPause());
    } else if (resent.isEmpty()) {
        timer.stop();
        rounds = 0;
    }
}
