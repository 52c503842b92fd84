#pragma once

#include <QString>

#include <functional>

class App;
class RecordSet;

// Turns one stored coupon into the print data of one ticket and prints it.
//
// The print data is a text of ISO-8859-1 characters: one row per printer row
// of the format's PECTAB, each ended by CR LF, literal placements first, then
// field placements, each in document order; then, for every format but P02,
// the magnetic-stripe data in hexadecimal with no row end. Every placement
// gives exactly the rows that its PECTAB definition lines expect, so a
// missing value never shifts the rows below it.
namespace CouponRenderer {

struct Rendering {
    bool ok = false;
    QString printData; // complete only when ok
    QString error;     // why the coupon cannot be rendered, when not ok
};

// Builds the print data without touching the printer. Rendering X11 marks the
// reservation rows it prints PRINTED through `couponRows` (not committed).
Rendering render(App &app, const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                 const QString &bookingRef);

using PrintFunction = std::function<bool(const QString &pectabId, const QString &printData)>;

// Renders the coupon and prints it on the format's PECTAB. Returns the
// printer's verdict; a coupon that cannot be rendered is logged and reported
// to the user, and nothing is sent.
bool printCoupon(App &app, const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                 const QString &bookingRef);
// The same with another printer than Newbury::Print.
bool printCoupon(App &app, const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                 const QString &bookingRef, const PrintFunction &print);

} // namespace CouponRenderer
