#pragma once

#include <QString>
#include <QVector>

#include <array>
#include <optional>

class BramholtDb;

// Every stored coupon of every job, one row per coupon, for the print history.
namespace PrintHistory {

inline constexpr int kColumnCount = 5;
// Reference, coupon id, type, the job's date and time text, print status;
// NULL reads as "".
using Row = std::array<QString, kColumnCount>;

// The one query: jobs joined with their coupons.
const QString &statement();

// The rows in the order the jobs were stored, each job's coupons by their
// print order. No value when the query fails (the error stays on `db`).
std::optional<QVector<Row>> read(BramholtDb &db);

} // namespace PrintHistory
