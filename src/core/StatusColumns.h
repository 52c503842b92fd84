#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class BramholtDb;
class RecordSet;

// The one door of each status column. Every change of a job's Job_Status and
// of a coupon's Print_Status, by the print run, the recovery, the renderer's
// reservation marks and the settlement of a report, goes through these, so
// the moves between the states the stores' design notes describe are made in
// one place. Each change is pending in the connection's transaction; the
// caller commits or rolls back.
namespace StatusColumns {

// The coupon the record set stands on gets `status`. False with the error on
// the connection.
bool setPrintStatus(RecordSet &coupon, const QString &status);
// The job gets `status`. False with the error on the connection, also when no
// such job exists.
bool setJobStatus(BramholtDb &db, qint64 jobId, const QString &status);

#ifdef BRAMHOLT_TEST_HOOKS
// Test builds only: `seen` is told of every change asked of either door, with
// the table ("Jobs" or "Coupons"), the row's key (Job_ID, or the coupon's Id)
// and the status asked for.
void setTestObserver(
    std::function<void(const QString &table, const QString &key, const QString &status)> seen);
#endif

} // namespace StatusColumns
