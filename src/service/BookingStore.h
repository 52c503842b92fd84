#pragma once

#include "service/ReplyReader.h"

#include <QDateTime>
#include <QString>

class BramholtDb;

// Stores a fetched booking: one Jobs row (NEW) and one Coupons row
// (TO_BE_PRINTED) per child node of the FetchCouponsResponse element, in
// document order. Every child node is a coupon whatever its name or kind.
namespace BookingStore {

// The coupon attributes and the columns they fill, in the order they are set.
struct CouponField {
    QString attribute;
    QString column;
};
const QList<CouponField> &couponFields();

// Day-month-year with no padding, a blank, and the system's short time:
// 5 March 2024 at 14:07 gives "5-3-2024 14:07" with a 24-hour short format.
QString printDateTime(const QDateTime &at);

// Inserts the job and its coupons in a transaction of their own and commits.
// Every insert, the read of the job's key and the commit are checked; on the
// first failure nothing of the booking is kept and the store's error says
// why. Refused, leaving it alone, while another change is pending. The new
// job's key goes to `jobId` when given.
bool store(BramholtDb &db, const ReplyReader::Node &response, const QDateTime &at, qint64 *jobId = nullptr);

} // namespace BookingStore
