#include "printrun/RunStore.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"

namespace RunStore {

std::optional<QStringList> markUnprintedFailed(BramholtDb &db, qint64 jobId,
                                               const std::function<void(const RecordSet &)> &marked)
{
    std::optional<RecordSet> rows = db.select(QLatin1String(Sql::Unprinted), {jobId});
    if (!rows)
        return std::nullopt;
    QStringList ids;
    for (; !rows->eof(); rows->moveNext()) {
        if (!setPrintStatus(*rows, QLatin1String(Status::Failed)))
            return std::nullopt;
        ids << rows->field(QStringLiteral("Id"));
        if (marked)
            marked(*rows);
    }
    return ids;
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
    return rows->field(QStringLiteral("COUNT(*)")).toLongLong();
}

std::optional<QStringList> markPrintedEarlier(BramholtDb &db, qint64 jobId, const QString &reference,
                                              const std::function<void(const RecordSet &)> &marked)
{
    std::optional<RecordSet> rows =
        db.select(QLatin1String(Sql::PrintedInUnacknowledgedJob), {jobId, jobId, reference});
    if (!rows)
        return std::nullopt;
    QStringList ids;
    for (; !rows->eof(); rows->moveNext()) {
        if (!setPrintStatus(*rows, QLatin1String(Status::Printed)))
            return std::nullopt;
        ids << rows->field(QStringLiteral("Id"));
        if (marked)
            marked(*rows);
    }
    return ids;
}

} // namespace RunStore
