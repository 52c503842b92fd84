#include "service/StoredJob.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"

namespace StoredJob {

namespace {

const QString kJob = QStringLiteral("SELECT QVR_Reference, Job_Status FROM Jobs WHERE Job_ID = ?");
// A job's failures, and what a newer job of its booking holds unprinted (the
// booking may have been amended between the fetches): a service that reads
// this report last must still serve those coupons. Whatever the job itself
// or a newer job printed stays out, so that no report asks for it again; an
// older job's print does not count, since after a reset the service may serve
// a coupon again on purpose. References are ASCII: NOCASE ignores case.
// `?1`: the job's Job_ID.
const QString kFailedIds =
    QStringLiteral("WITH Booking AS (SELECT Job_ID FROM Jobs WHERE QVR_Reference = "
                   "(SELECT QVR_Reference FROM Jobs WHERE Job_ID = ?1) COLLATE NOCASE), "
                   "Printed AS (SELECT Id FROM Coupons WHERE Print_Status = 'PRINTED' AND "
                   "(Job_ID = ?1 OR Job_ID > ?1 AND Job_ID IN Booking)) "
                   "SELECT Id FROM Coupons WHERE (Job_ID = ?1 AND Print_Status = 'FAILED' OR "
                   "Job_ID > ?1 AND Job_ID IN Booking AND Print_Status <> 'PRINTED') AND Id NOT IN Printed "
                   "GROUP BY Id ORDER BY MIN(Job_ID <> ?1), MIN(rowid)");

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
