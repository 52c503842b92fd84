#include "service/StoredJob.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"

namespace StoredJob {

namespace {

const QString kJob = QStringLiteral("SELECT QVR_Reference, Job_Status FROM Jobs WHERE Job_ID = ?");
// A coupon a newer job of the booking printed is not listed: whichever of the
// two reports the service reads last, it must not serve that coupon again.
// An older job's print does not count, since after a reset the service may
// serve a coupon again on purpose. References are ASCII: NOCASE ignores case.
// `?`: the job's Job_ID three times.
const QString kFailedIds =
    QStringLiteral("SELECT Id FROM Coupons WHERE Job_ID = ? AND Print_Status = 'FAILED' AND Id NOT IN "
                   "(SELECT Newer.Id FROM Coupons AS Newer JOIN Jobs ON Jobs.Job_ID = Newer.Job_ID "
                   "WHERE Jobs.Job_ID > ? AND Newer.Print_Status = 'PRINTED' AND Jobs.QVR_Reference = "
                   "(SELECT QVR_Reference FROM Jobs WHERE Job_ID = ?) COLLATE NOCASE) ORDER BY rowid");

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
    std::optional<RecordSet> rows = db.select(kFailedIds, {jobId, jobId, jobId});
    if (!rows)
        return std::nullopt;
    QStringList ids;
    for (; !rows->eof(); rows->moveNext())
        ids << rows->field(QStringLiteral("Id"));
    return ids;
}

} // namespace StoredJob
