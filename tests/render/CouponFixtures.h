#pragma once

#include "core/BramholtDb.h"
#include "core/RecordSet.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

// Coupons in a real encrypted database, for every test that renders or prints
// them: a representative coupon of each supported format, as the print run
// would hand it to App::PrintCoupon, and the small helpers beneath it.
namespace CouponFixtures {

// The key of every fixture database, for a second connection to one.
inline constexpr char kDatabaseKey[] = "Fixture-Key.012345";

// A new encrypted database with the schema at `filePath`, connected and
// committed. Null (and `error` set) when it cannot be made.
std::unique_ptr<BramholtDb> createDatabase(const QString &filePath, QString *error = nullptr);

// Inserts one Coupons row. Columns not in `columns` take the defaults: Job_ID 1,
// Print_Status "TO_BE_PRINTED", a fresh Id and OrderNumber, every other column NULL.
bool insertCoupon(BramholtDb &db, const QVariantMap &columns);

// The Coupons rows with these Ids, in OrderNumber order, on the first row.
std::optional<RecordSet> selectCoupons(BramholtDb &db, const QStringList &ids);

// Every column of one Coupons row by Id, as the database holds it now.
QVariantMap readCoupon(BramholtDb &db, const QString &id);

// The columns of a renderable coupon of `formatID` (the fare for X10, the
// first reservation for X11), without Id, Job_ID, Print_Status, OrderNumber
// and Magstripe; empty for a format that is not supported.
QVariantMap couponColumns(const QString &formatID);

// The 15 supported format IDs in load order.
const QStringList &formatIDs();

struct Representative {
    QString formatID;
    std::optional<RecordSet> couponRows;     // none for P02, two reservation rows for X11
    std::optional<RecordSet> relatedCoupons; // the companion reservation of the X10 fare; none otherwise
    QString bookingRef;                      // "TEST" for P02
    QString magstripe;                       // bits of the coupon (of the first row for X11)
    QStringList couponIds;                   // Ids of the rows in couponRows

    RecordSet *coupons() { return couponRows ? &*couponRows : nullptr; }
    RecordSet *related() { return relatedCoupons ? &*relatedCoupons : nullptr; }
};

// Inserts a representative coupon of `formatID` (with its companions where the
// format needs them) into job `jobId`, adding the job row when it is missing,
// and returns what the print run would pass for it. No value when the format
// is not supported or an insert fails. Nothing is committed.
std::optional<Representative> insertRepresentative(BramholtDb &db, const QString &formatID, int jobId = 1);

// The coupon row `rows` stands on as the service sends it: the attribute of
// every column that holds a value (the booking store's names), and the stripe.
struct ServiceCoupon {
    QList<QPair<QString, QString>> attributes;
    std::optional<QString> magstripe;
};
ServiceCoupon serviceCoupon(const RecordSet &rows);

} // namespace CouponFixtures
