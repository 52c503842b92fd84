#pragma once

#include "service/PrintReport.h"

#include <QString>
#include <QStringList>

#include <functional>

// The print run's and the recovery's way to the service: a job's print report
// is posted here. Its answer, not the sender, settles the job.
namespace JobReport {

// The sender's status and log lines, then the report of `jobId` listing
// `failedCouponIds` (an empty list reports OK), on the service client's
// report connection; nothing when no service client exists.
void send(ReportSender sender, qint64 jobId, const QString &reference, const QStringList &failedCouponIds);

// Test seam: takes every report instead of the service client; empty restores it.
using Poster = std::function<void(ReportSender, qint64, const QString &, const QStringList &)>;
void setPoster(Poster poster);

} // namespace JobReport
