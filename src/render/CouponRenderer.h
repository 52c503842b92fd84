#pragma once

#include <QString>

class App;
class RecordSet;

namespace CouponRenderer {

// Renders one coupon in `formatID` and prints it on the format's PECTAB.
// Returns the printer's verdict; a coupon that cannot be rendered is reported
// to the user and nothing is sent.
bool printCoupon(App &app, const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                 const QString &bookingRef);

} // namespace CouponRenderer
