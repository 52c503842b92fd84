/*
 * Each setter first reports the requested change to the test observer, so a test sees every
 * request, including one that then fails, and only then writes the change.
 */
#include "core/StatusColumns.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"

namespace StatusColumns {

namespace {

#ifdef BRAMHOLT_TEST_HOOKS
std::function<void(const QString &, const QString &, const QString &)> observer;
#endif

void tell([[maybe_unused]] const QString &table, [[maybe_unused]] const QString &key,
          [[maybe_unused]] const QString &status)
{
#ifdef BRAMHOLT_TEST_HOOKS
    if (observer)
        observer(table, key, status);
#endif
}

} // namespace

bool setPrintStatus(RecordSet &coupon, const QString &status)
{
    // The coupon's Id is read from the row the record set stands on before editing begins.
    tell(QStringLiteral("Coupons"), coupon.field(QStringLiteral("Id")), status);
    coupon.edit();
    coupon.setField(QStringLiteral("Print_Status"), status);
    return coupon.update();
}

bool setJobStatus(BramholtDb &db, qint64 jobId, const QString &status)
{
    tell(QStringLiteral("Jobs"), QString::number(jobId), status);
    if (!db.execute(QStringLiteral("UPDATE Jobs SET Job_Status = ? WHERE Job_ID = ?"), {status, jobId}))
        return false;
    // Exactly one changed row is success; zero means no job has that Job_ID, and code 12 is
    // recorded through setError, whose result is returned.
    return db.changes() == 1 || db.setError(12, QStringLiteral("job %1 does not exist").arg(jobId));
}

#ifdef BRAMHOLT_TEST_HOOKS
void setTestObserver(
    std::function<void(const QString &table, const QString &key, const QString &status)> seen)
{
    observer = std::move(seen);
}
#endif

} // namespace StatusColumns
