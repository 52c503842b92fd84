/*
 * Sends a job's print report to the test poster when one is set, otherwise to the service client
 * when one exists; the poster is a function-local static.
 */
#include "printrun/JobReport.h"

#include "service/ServiceClient.h"

namespace {

JobReport::Poster &poster()
{
    static JobReport::Poster p;
    return p;
}

} // namespace

void JobReport::send(ReportSender sender, qint64 jobId, const QString &reference,
                     const QStringList &failedCouponIds)
{
    // An empty poster, the default or one set empty, tests false, so the report goes to the
    // service client instead.
    if (poster())
        poster()(sender, jobId, reference, failedCouponIds);
    else if (ServiceClient *client = ServiceClient::instance())
        client->sendJobReport(sender, jobId, reference, failedCouponIds);
}

void JobReport::setPoster(Poster p)
{
    poster() = std::move(p);
}
