#include "service/StoredJob.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"

namespace StoredJob {

namespace {

const QString kJob = QStringLiteral("SELECT QVR_Reference, Job_Status FROM Jobs WHERE Job_ID = ?");
const QString kFailedIds =
    QStringLiteral("SELECT Id FROM Coupons WHERE Job_ID = ? AND Print_Status = 'FAILED' ORDER BY rowid");

} // namespace

std::optional<Report> report(BramholtDb &db, qint64 jobId)
{
    const std::optional<RecordSet> job = db.select(kJob, {jobId});
    if (!job)
        return std::nullopt;
    Report out;
    if (job->eof())
        return out;
    out.exists = true;
    out.completed = job->field(QStringLiteral("Job_Status")) == QLatin1String("COMPLETED");
    out.reference = job->field(QStringLiteral("QVR_Reference"));
    std::optional<QStringList> failed = failedCouponIds(db, jobId);
    if (!failed)
        return std::nullopt;
    out.failedCouponIds = std::move(*failed);
    return out;
}

std::optional<QStringList> failedCouponIds(BramholtDb &db, qint64 jobId)
{
    std::optional<RecordSet> rows = db.select(kFailedIds, {jobId});
    if (!rows)
        return std::nullopt;
    QStringList ids;
    for (; !rows->eof(); rows->moveNext())
        ids << rows->field(QStringLiteral("Id"));
    return ids;
}

} // namespace StoredJob
