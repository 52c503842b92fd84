#pragma once

#include <QString>

// Fixed lookups that tie the data set to the printer and to the stored coupons.
// Arguments compare ignoring letter case; an unknown one gives "".
namespace FormatTables {

QString formatToPECTAB(const QString &formatID);
QString fieldToCouponField(const QString &fieldID);
QString classDescription(const QString &classCode);

} // namespace FormatTables
