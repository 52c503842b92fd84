/*
 * Selects coupons with the statements of RunStore.h and changes their Print_Status through
 * setPrintStatus, for the print run and the recovery. No function here commits or rolls back, so
 * each mark stays pending on the connection until the caller commits it. Each function returns no
 * value as soon as one select or one mark fails.
 */
#include "printrun/RunStore.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"

namespace RunStore {

namespace {

// Gives every coupon the query selects `status`, pending, telling `marked` of
// each; their Ids in the query's order.
std::optional<QStringList> markEach(BramholtDb &db, const char *sql, const QVariantList &params,
                                    const char *status, const std::function<void(const RecordSet &)> &marked)
{
    // Zero rows is not an error: the result is then an empty list.
    std::optional<RecordSet> rows = db.select(QLatin1String(sql), params);
    if (!rows)
        return std::nullopt;
    QStringList ids;
    for (; !rows->eof(); rows->moveNext()) {
        // The first refused mark ends the walk, and the marks made before it stay pending.
        if (!setPrintStatus(*rows, QLatin1String(status)))
            return std::nullopt;
        ids << rows->field(QStringLiteral("Id"));
        if (marked)
            marked(*rows);
    }
    return ids;
}

} // namespace

std::optional<QStringList> markUnprintedFailed(BramholtDb &db, qint64 jobId,
                                               const std::function<void(const RecordSet &)> &marked)
{
    // Sql::Unprinted also selects coupons that are already FAILED, so they are set FAILED again
    // and their Ids are in the result.
    return markEach(db, Sql::Unprinted, {jobId}, Status::Failed, marked);
}

std::optional<QString> printStatusOf(BramholtDb &db, const QString &couponId, qint64 jobId)
{
    const std::optional<RecordSet> rows = db.select(QLatin1String(Sql::PrintStatusOf), {couponId, jobId});
    if (!rows)
        return std::nullopt;
    return rows->field(QStringLiteral("Print_Status"));
}

std::optional<qint64> count(BramholtDb &db, const char *sql, const QVariantList &params)
{
    const std::optional<RecordSet> rows = db.select(QLatin1String(sql), params);
    if (!rows)
        return std::nullopt;
    // The value is read from the column the database names "COUNT(*)", the only column of a count
    // statement.
    return rows->field(QStringLiteral("COUNT(*)")).toLongLong();
}

std::optional<QStringList> markPrintedEarlier(BramholtDb &db, qint64 jobId, const QString &reference,
                                              const QStringList &printedUnmarked,
                                              const std::function<void(const RecordSet &)> &marked)
{
    std::optional<QStringList> ids =
        markEach(db, Sql::PrintedInUnacknowledgedJob, {jobId, jobId, reference}, Status::Printed, marked);
    // Each Id is looked up only among this job's TO_BE_PRINTED coupons. With two Ids, one of them
    // left to print, `more` holds one Id and the other adds nothing.
    for (qsizetype i = 0; ids && i < printedUnmarked.size(); ++i) {
        const std::optional<QStringList> more =
            markEach(db, Sql::CouponLeftToPrint, {printedUnmarked.at(i), jobId}, Status::Printed, marked);
        if (!more)
            return std::nullopt;
        *ids += *more;
    }
    return ids;
}

} // namespace RunStore
