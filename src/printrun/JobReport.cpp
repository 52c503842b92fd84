#include "printrun/JobReport.h"

#include "core/App.h"
#include "printrun/StatusLine.h"

namespace {

JobReport::Poster &poster()
{
    static JobReport::Poster p;
    return p;
}

} // namespace

void JobReport::send(Sender sender, qint64 jobId, const QString &reference,
                     const QStringList &failedCouponIds)
{
    if (sender == Sender::PrintRun) {
        App::instance().Log(QStringLiteral("Sending a PrintReportRequest to Quorvane..."));
    } else {
        App::instance().Log(QStringLiteral("Sending a PrintReportRequest to Quorvane."));
        StatusLine::setText(QStringLiteral("Talking to Quorvane..."));
    }
    if (poster())
        poster()(sender, jobId, reference, failedCouponIds);
}

bool JobReport::inFlight(qint64)
{
    return false;
}

JobReport::Hold::~Hold() = default;

JobReport::Hold JobReport::holdAnswers()
{
    return {};
}

void JobReport::setPoster(Poster p)
{
    poster() = std::move(p);
}
