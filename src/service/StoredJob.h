#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class BramholtDb;

// What a stored job's print report is built from, read from the database when
// it is posted: whichever run or recovery gave a coupon up, the report lists
// every coupon of the job that is FAILED, less those a newer job of the same
// booking holds PRINTED, so a report sent again tells what is true then and
// never contradicts a newer job's report.
namespace StoredJob {

struct Report {
    bool exists = false; // no job of that key: nothing to report
    bool completed = false;
    QString reference;
    QStringList failedCouponIds; // in the database's order, as failedCouponIds() gives them
};

// The job's row and its FAILED coupons; no value when a read fails (the
// error on the connection).
std::optional<Report> report(BramholtDb &db, qint64 jobId);
std::optional<QStringList> failedCouponIds(BramholtDb &db, qint64 jobId);

} // namespace StoredJob
