/*
 * Maps format IDs to two-character PECTAB slot names, field IDs to coupon field names, and class
 * codes to descriptions. Each mapping is a fixed table that one shared helper searches. Every
 * lookup ignores letter case and returns an empty string when no key matches, so callers test for
 * emptiness rather than handle an error.
 */
#include "definitions/FormatTables.h"

#include <QLatin1StringView>

namespace {

// Both halves view static Latin-1 literals, so building the tables allocates nothing.
struct Entry {
    QLatin1StringView key;
    QLatin1StringView value;
};

// Scans the table in order and returns the first entry whose key matches, so a repeated key
// further down would never be reached; the value becomes a QString only on return.
template <size_t N> QString lookup(const Entry (&table)[N], const QString &key)
{
    for (const Entry &entry : table) {
        if (key.compare(entry.key, Qt::CaseInsensitive) == 0)
            return entry.value;
    }
    return QString();
}

using namespace Qt::Literals::StringLiterals;

// Format K1 lives in PECTAB O1 while PECTAB K1 holds X10: the two name spaces
// only share spellings.
const Entry pectabs[] = {
    {"P02"_L1, "A1"_L1}, {"X01"_L1, "B1"_L1}, {"X02"_L1, "C1"_L1}, {"X03"_L1, "D1"_L1}, {"X04"_L1, "E1"_L1},
    {"X05"_L1, "F1"_L1}, {"X06"_L1, "G1"_L1}, {"X07"_L1, "H1"_L1}, {"X08"_L1, "I1"_L1}, {"X09"_L1, "J1"_L1},
    {"X10"_L1, "K1"_L1}, {"X11"_L1, "L1"_L1}, {"B2"_L1, "M1"_L1},  {"G"_L1, "N1"_L1},   {"K1"_L1, "O1"_L1},
};

// Several IDs share one name, for example "00172" and "00210" both give StatusDescription, so this
// table cannot be read backwards to recover a single field ID.
const Entry couponFields[] = {
    {"K_D"_L1, "DirectionCode"_L1},
    {"00101"_L1, "AccompanyingTicket"_L1},
    {"00115"_L1, "TicketClass"_L1},
    {"00116"_L1, "CoachIdentifier"_L1},
    {"00123"_L1, "DateOfIssue"_L1},
    {"00124"_L1, "DateOfTravel"_L1},
    {"00126"_L1, "Destination"_L1},
    {"00128"_L1, "ValidUntil"_L1},
    {"00139"_L1, "Mop"_L1},
    {"00142"_L1, "NrsReference"_L1},
    {"00148"_L1, "NumberOfPassengers"_L1},
    {"00150"_L1, "Origin"_L1},
    {"00155"_L1, "Price"_L1},
    {"00171"_L1, "ValidFrom"_L1},
    {"00172"_L1, "StatusDescription"_L1},
    {"00175"_L1, "ShortTicketDescription"_L1},
    {"00177"_L1, "TicketDescription"_L1},
    {"00178"_L1, "TicketNumber"_L1},
    {"00180"_L1, "DepartureTime"_L1},
    {"00189"_L1, "ValidityDescription"_L1},
    {"00207"_L1, "OjpOrigin"_L1},
    {"00208"_L1, "OjpDestination"_L1},
    {"00210"_L1, "StatusDescription"_L1},
    {"00211"_L1, "TicketDescription"_L1},
    {"00214"_L1, "Route"_L1},
    {"00215"_L1, "RestrictionCode"_L1},
    {"00229"_L1, "SeatNumber"_L1},
    {"00243"_L1, "ValidityDescription"_L1},
};

// Matching ignores case, so "std" and "STD" both give "Standard Class"; any other code gives "".
const Entry classes[] = {
    {"STD"_L1, "Standard Class"_L1},
    {"1ST"_L1, "1st Class"_L1},
};

} // namespace

QString FormatTables::formatToPECTAB(const QString &formatID)
{
    return lookup(pectabs, formatID);
}

QString FormatTables::fieldToCouponField(const QString &fieldID)
{
    return lookup(couponFields, fieldID);
}

QString FormatTables::classDescription(const QString &classCode)
{
    return lookup(classes, classCode);
}
