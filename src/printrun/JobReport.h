#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The print run's and the recovery's way to the service: a job's print report
// is posted here, and whether a job's report is still unanswered is asked
// here. The answer, not the sender, settles the job.
namespace JobReport {

enum class Sender { PrintRun, Recovery };

// Logs the sender's line, sets its status line and posts the report of
// `jobId`, listing `failedCouponIds` (an empty list reports OK).
void send(Sender sender, qint64 jobId, const QString &reference, const QStringList &failedCouponIds);
// True while a report of `jobId` waits for its answer.
bool inFlight(qint64 jobId);

// Keeps report answers from acting until the returned guard goes: the print
// run and the opening hold it while they work.
struct Hold {
    Hold() = default;
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
};
[[nodiscard]] Hold holdAnswers();

// Test seam: where posted reports go; empty restores the default.
using Poster = std::function<void(Sender, qint64, const QString &, const QStringList &)>;
void setPoster(Poster poster);

} // namespace JobReport
