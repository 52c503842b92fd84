#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class BramholtDb;

// What a stored job's print report is built from, read from the database:
// whichever run or recovery gave a coupon up, the report lists every coupon
// of the job that is FAILED, so a report sent again says what the first said.
namespace StoredJob {

struct Report {
    bool exists = false; // no job of that key: nothing to report
    bool completed = false;
    QString reference;
    QStringList failedCouponIds; // in the database's order
};

// The job's row and its FAILED coupons; no value when a read fails (the
// error on the connection).
std::optional<Report> report(BramholtDb &db, qint64 jobId);
std::optional<QStringList> failedCouponIds(BramholtDb &db, qint64 jobId);

} // namespace StoredJob
