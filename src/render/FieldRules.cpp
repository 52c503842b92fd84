#include "render/FieldRules.h"

#include "core/App.h"
#include "core/RecordSet.h"
#include "core/StatusColumns.h"
#include "core/StringUtils.h"
#include "render/RenderContext.h"

#include <cmath>

namespace {

using namespace Qt::Literals::StringLiterals;

struct Rule {
    QLatin1StringView id;
    void (*render)(RenderContext &);
    // A further condition besides the ID; null when the ID alone decides.
    bool (*applies)(RenderContext &) = nullptr;
    // The placement goes on down the chain after this rule (and so ends in the
    // fallback mapping, since no later rule has the same ID).
    bool handsOn = false;
};

// Single ISO-8859-1 characters of the ticket stock's font.
const QChar kAsterisk(42);
const QChar kPound(163);
const QChar kViaLondon(209);
const QString kTravelcardLogo = QString(QChar(211)) + QChar(212);
const QChar kMiddleDot(0x00B7);

// The address is fixed; only the restriction code after it varies.
const QLatin1StringView kRestrictionsText = "See restrictions www.nationalrail.co.uk/"_L1;

bool equals(const QString &text, QLatin1StringView expected)
{
    return text.compare(expected, Qt::CaseInsensitive) == 0;
}

bool isTrue(const QString &text)
{
    return equals(text, "TRUE"_L1);
}

bool isMandatoryReservation(const QString &type)
{
    return equals(type, "MAND_SEAT"_L1) || equals(type, "MAND_CHILD_SEAT"_L1);
}

bool isTravelcardFare(const QString &type)
{
    return equals(type, "TC_FARE"_L1) || equals(type, "CHILD_TC_FARE"_L1);
}

// The service writes dates such as 07·JAN·22; the printer wants hyphens.
QString dashed(QString date)
{
    return date.replace(kMiddleDot, u'-');
}

// Pence to "###.00": no digit before the point under a pound, no separators.
QString priceText(const QString &pence)
{
    const double rounded = std::round(StringUtils::Val(pence)) + 0.0; // + 0.0 turns -0 into 0
    QString text = QString::number(rounded / 100.0, 'f', 2);
    if (text.startsWith("0."_L1))
        text.remove(0, 1);
    else if (text.startsWith("-0."_L1))
        text.remove(1, 1);
    return text;
}

// Half of a coupon count, halves away from zero: an X11 ticket carries two
// reservation coupons.
QString halved(const QString &count)
{
    const double value = std::round(StringUtils::Val(count) / 2.0) + 0.0;
    return QString::number(value, 'f', 0);
}

// Names of up to 14 characters get a blank and the asterisk after them.
QString placeName(const QString &name)
{
    return name.size() > 14 ? name : name + u' ' + kAsterisk;
}

using ColumnReader = QString (RenderContext::*)(const QString &);

// Service, seat, origin and destination of one reservation: four rows.
void appendReservationDetails(RenderContext &c, ColumnReader read)
{
    const QString departure = (c.*read)(u"DepartureTime"_s);
    const QString operatorName = (c.*read)(u"TocName"_s);
    const QString coach = (c.*read)(u"CoachIdentifier"_s);
    const QString seat = (c.*read)(u"SeatNumber"_s);
    const QString origin = (c.*read)(u"OjpOrigin"_s);
    const QString destination = (c.*read)(u"OjpDestination"_s);
    c.appendRow(departure + u' ' + operatorName);
    if (equals(coach + seat, "NOPL"_L1))
        c.appendRow(u"No specific seat reserved"_s);
    else
        c.appendRow("Coach "_L1 + coach + ", Seat "_L1 + seat);
    c.appendRow("From "_L1 + origin);
    c.appendRow("To "_L1 + destination);
}

// Marks, dates, places and prices.

void advanceIndicator(RenderContext &c)
{
    c.appendRow(isTrue(c.column(u"AdvanceIssueIndicator"_s)) ? u"A"_s : QString());
}

void viaLondon(RenderContext &c)
{
    c.appendRow(isTrue(c.column(u"ViaLondon"_s)) ? QString(kViaLondon) : QString());
}

void timeOfPrint(RenderContext &c)
{
    const QString advance = c.column(u"AdvanceIssueIndicator"_s);
    c.appendRow(c.app.GetDateTimePrinted(advance, true));
}

void dateOfIssue(RenderContext &c)
{
    c.appendRow(dashed(c.column(u"DateOfIssue"_s)));
}

void dateOfTravel(RenderContext &c)
{
    c.appendRow(dashed(c.column(u"DateOfTravel"_s)));
}

void destination(RenderContext &c)
{
    c.appendRow(placeName(c.column(u"Destination"_s)));
}

void validUntil(RenderContext &c)
{
    c.appendRow(dashed(c.column(u"ValidUntil"_s)));
}

void origin(RenderContext &c)
{
    c.appendRow(placeName(c.column(u"Origin"_s)));
}

void price(RenderContext &c)
{
    c.appendRow(kPound + priceText(c.column(u"Price"_s)));
}

// An advance ticket's start date sits on the second of the two rows.
void validFrom(RenderContext &c)
{
    const bool advance = isTrue(c.column(u"AdvanceIssueIndicator"_s));
    const QString date = dashed(c.column(u"ValidFrom"_s));
    c.appendRow(advance ? QString() : date);
    c.appendRow(advance ? date : QString());
}

void statusDescription(RenderContext &c)
{
    const bool child = isTrue(c.column(u"IsChild"_s));
    const QString status = c.column(u"StatusDescription"_s);
    c.appendRow(child ? QString() : status);
    c.appendRow(child ? status : QString());
}

// Audit, passenger, coupon, direction, route and restriction lines.

// The row end comes from the fallback's blank rows that follow.
void travelcardLogo(RenderContext &c)
{
    c.append(kTravelcardLogo);
}

QString auditTail(RenderContext &c)
{
    const QString machine = c.column(u"Machine"_s);
    const QString nlc = c.column(u"Nlc"_s);
    const QString window = c.column(u"Window"_s);
    return machine + u'-' + nlc + u'-' + window + u'-' + c.app.CCSTXVersion.left(2) + u'-' + c.formatID;
}

// An Advance fare names its one reservation coupon; without a companion set
// (a companion coupon itself) it takes the single form.
QString advanceAuditLine(RenderContext &c)
{
    const QString ticket = c.column(u"TicketNumber"_s);
    const RecordSet *related = c.relatedCouponsOrNull();
    if (related && related->recordCount() == 1)
        return ticket + u'-' + c.relatedColumn(u"TicketNumber"_s) + u'-' + auditTail(c);
    return ticket + u'-' + auditTail(c);
}

// An X11 ticket carries up to two reservations and names the first and last.
QString reservationsAuditLine(RenderContext &c)
{
    RecordSet *rows = c.requireCouponRows();
    if (!rows)
        return QString();
    const QString first = c.column(u"TicketNumber"_s);
    rows->moveLast();
    const QString last = c.column(u"TicketNumber"_s);
    rows->moveFirst();
    const QString tickets = first.compare(last, Qt::CaseInsensitive) == 0 ? first : first + u'-' + last;
    return tickets + u'-' + auditTail(c);
}

void auditLine(RenderContext &c)
{
    if (equals(c.formatID, "X10"_L1))
        c.appendRow(advanceAuditLine(c));
    else if (equals(c.formatID, "X11"_L1))
        c.appendRow(reservationsAuditLine(c));
    else
        c.appendRow(c.column(u"TicketNumber"_s) + u'-' + auditTail(c));
}

bool isOneAdult(RenderContext &c)
{
    return equals(c.column(u"Adults"_s), "ONE"_L1);
}

void passengerLines(RenderContext &c)
{
    const QString passenger = isOneAdult(c) ? u"Adult "_s : u"Under 16 year old "_s;
    c.appendRow(passenger + App::GetClassDescription(c.column(u"TicketClass"_s)));
    const QString status = c.column(u"StatusDescription"_s);
    c.appendRow(status.isEmpty() ? QString() : "with "_L1 + status);
}

bool isOutward(RenderContext &c)
{
    return equals(c.column(u"TravelDirection"_s), "OUT"_L1);
}

void couponOfTwo(RenderContext &c)
{
    c.appendRow(isOutward(c) ? u"Coupon 1 of 2"_s : u"Coupon 2 of 2"_s);
}

void direction(RenderContext &c)
{
    c.appendRow(isOutward(c) ? u"Outward"_s : u"Return"_s);
}

// An empty route still takes its row, or every later row would move up.
void route(RenderContext &c)
{
    c.appendRow(c.column(u"Route"_s));
}

void restrictions(RenderContext &c)
{
    const QString code = c.column(u"RestrictionCode"_s);
    c.appendRow(code.isEmpty() ? QString() : kRestrictionsText + code);
}

void discountMark(RenderContext &c)
{
    const bool adult = isOneAdult(c);
    const bool status = !c.column(u"StatusDescription"_s).isEmpty();
    if (adult)
        c.appendRow(status ? u"D"_s : QString());
    else
        c.appendRow(status ? u"CD"_s : u"C"_s);
}

// Reservation summary of an Advance fare: always four rows.

// Ticket numbers paired in record-set order: "t1-t2", "t3-t4", ..., a lone last one.
QStringList ticketGroups(RenderContext &c, RecordSet &related)
{
    QStringList groups;
    const qsizetype count = related.recordCount();
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            related.moveNext();
        const QString ticket = c.relatedColumn(u"TicketNumber"_s);
        if (i % 2 == 0)
            groups << ticket;
        else
            groups.last() += u'-' + ticket;
    }
    return groups;
}

// The list runs "a, b, c and d"; the first half of its groups (rounded up)
// fills row 3 and the rest row 4, so any number of coupons keeps four rows.
void appendCouponList(RenderContext &c, const QStringList &groups)
{
    c.appendRow(u"Mandatory reservations detailed"_s);
    if (groups.size() == 1) {
        c.appendRow("on coupon "_L1 + groups.first());
        c.appendBlankRows(2);
        return;
    }
    c.appendRow(u"on coupons:"_s);
    const qsizetype onRow3 = (groups.size() + 1) / 2;
    QString rows[2];
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QLatin1StringView separator = i == groups.size() - 1   ? ""_L1
                                            : i == groups.size() - 2 ? " and "_L1
                                                                     : ", "_L1;
        rows[i < onRow3 ? 0 : 1] += groups.at(i) + separator;
    }
    c.appendRow(rows[0]);
    c.appendRow(rows[1]);
}

// An Advance fare printed without its companion set has no reservation to
// name: its four rows stay blank, as with an empty set.
void reservationSummary(RenderContext &c)
{
    RecordSet *related = c.relatedCouponsOrNull();
    switch (related ? related->recordCount() : 0) {
    case 0:
        c.appendBlankRows(4);
        break;
    case 1:
        appendReservationDetails(c, &RenderContext::relatedColumn);
        break;
    default:
        appendCouponList(c, ticketGroups(c, *related));
    }
}

// Print time, booking reference, reservation rows and test ticket.

void issueStamp(RenderContext &c)
{
    const QString advance = equals(c.formatID, "X11"_L1) ? u"TRUE"_s : c.column(u"AdvanceIssueIndicator"_s);
    const QString issued = c.column(u"IssueDateTime"_s);
    if (c.failed())
        return;
    const std::optional<QString> stamp = c.app.GetTimeDatePrinted(advance, false, issued);
    if (!stamp) {
        c.fail("IssueDateTime \""_L1 + issued + "\" is not a date and time"_L1);
        return;
    }
    c.appendRow(*stamp);
}

void bookingReference(RenderContext &c)
{
    c.appendRow("Booking Ref. "_L1 + c.bookingReference());
}

// Each reservation row walked is marked PRINTED inside the open transaction;
// the print run commits after the print or rolls the marks back.
bool markPrinted(RenderContext &c, RecordSet &rows)
{
    if (!rows.hasColumn(u"Print_Status"_s)) {
        c.fail(u"field 00228 cannot mark a row printed: couponRows lacks Print_Status"_s);
        return false;
    }
    if (!StatusColumns::setPrintStatus(rows, u"PRINTED"_s)) {
        c.fail(u"field 00228 could not mark a reservation row printed"_s);
        return false;
    }
    return true;
}

// An X11 ticket carries one or two reservations in its ten rows. Any other
// count would shift the rows below and mark coupons printed that never were
// on the ticket, so it fails the rendering instead.
void reservationRows(RenderContext &c)
{
    RecordSet *rows = c.requireCouponRows();
    if (!rows)
        return;
    if (rows->recordCount() < 1 || rows->recordCount() > 2) {
        c.fail(u"field 00228 needs one or two reservation rows, not "_s +
               QString::number(rows->recordCount()));
        return;
    }
    int walked = 0;
    while (!rows->eof()) {
        appendReservationDetails(c, &RenderContext::column);
        c.appendBlankRows(1);
        if (c.failed() || !markPrinted(c, *rows))
            break;
        rows->moveNext();
        ++walked;
    }
    if (!c.failed() && walked < 2) {
        c.app.Log(u"Adding 5 blank rows..."_s);
        c.appendBlankRows(5);
    }
    rows->moveFirst();
}

void auditCode(RenderContext &c)
{
    const QString machine = c.column(u"Machine"_s);
    const QString nlc = c.column(u"Nlc"_s);
    const QString window = c.column(u"Window"_s);
    c.appendRow(machine + nlc + window);
}

void testTicketText(RenderContext &c)
{
    const int rows = c.requiredNumberOfRows();
    if (c.failed())
        return;
    c.appendRow("Bramholt v"_L1 + c.app.ShortVersion);
    c.appendBlankRows(1);
    for (int i = 0; i <= rows - 3; ++i)
        c.appendRow(u"TEST Ticket"_s);
}

void seatReservationService(RenderContext &c)
{
    const QString travelDate = c.column(u"DateOfTravel"_s);
    const QString departure = c.column(u"DepartureTime"_s);
    const QString operatorName = c.column(u"TocName"_s);
    const QString origin = c.column(u"OjpOrigin"_s);
    const QString destination = c.column(u"OjpDestination"_s);
    const QString coach = c.column(u"CoachIdentifier"_s);
    const QString seat = c.column(u"SeatNumber"_s);
    if (c.failed())
        return;
    const std::optional<QString> ordinal = c.app.GetDateOrdinal(travelDate);
    if (!ordinal) {
        c.fail("DateOfTravel \""_L1 + travelDate + "\" has a negative day"_L1);
        return;
    }
    c.appendRow(u"Only valid on the following service."_s);
    c.appendBlankRows(1);
    c.appendRow(*ordinal);
    c.appendRow(departure + u' ' + operatorName);
    c.appendRow("From "_L1 + origin);
    c.appendRow("To "_L1 + destination);
    c.appendBlankRows(1);
    if (equals(seat, "OPL"_L1)) {
        c.appendRow("Coach "_L1 + kAsterisk);
        c.appendRow(u"No specific seat(s) reserved"_s);
        c.appendBlankRows(1);
    } else {
        c.appendRow("Coach "_L1 + coach);
        c.appendRow(u"Seats"_s);
        c.appendRow(seat);
    }
}

// Validity, payment, travelcard and reservation coupons.

void expiryWithAdvanceMark(RenderContext &c)
{
    const QString date = dashed(c.column(u"ValidUntil"_s));
    const bool advance = isTrue(c.column(u"AdvanceIssueIndicator"_s));
    c.appendRow(advance ? date + u'A' : date);
}

void priceAndPayment(RenderContext &c)
{
    const QString amount = priceText(c.column(u"Price"_s));
    c.appendRow(kPound + amount + c.column(u"Mop"_s));
}

void travelcardName(RenderContext &c)
{
    const QString description = c.column(u"TicketDescription"_s);
    c.append(kTravelcardLogo);
    if (description.contains("DAY"_L1, Qt::CaseInsensitive))
        c.appendRow(u" Day Travelcard"_s);
    else if (description.contains("WKD"_L1, Qt::CaseInsensitive))
        c.appendRow(u" Weekend Travelcard"_s);
    else if (description.contains("3DY"_L1, Qt::CaseInsensitive))
        c.appendRow(u" 3 Day Travelcard"_s);
    else
        c.appendRow(u" Day Travelcard"_s);
}

bool hasTravelcardFare(RenderContext &c)
{
    return isTravelcardFare(c.column(u"Type"_s));
}

void travelcardRouteWord(RenderContext &c)
{
    c.appendRow(u"Route"_s);
}

void travelcardRoute(RenderContext &c)
{
    c.appendRow(c.column(u"Route"_s));
}

bool hasMandatoryReservation(RenderContext &c)
{
    return isMandatoryReservation(c.column(u"Type"_s));
}

void validWith(RenderContext &c)
{
    if (hasMandatoryReservation(c))
        c.appendRow("VALID ONLY WITH TICKET "_L1 + c.column(u"AccompanyingTicket"_s));
    else
        c.appendRow(u"VALID ONLY WITH TRAVEL TICKET"_s);
}

void retainForInspection(RenderContext &c)
{
    if (hasMandatoryReservation(c)) {
        c.appendRow(u"RETAIN FOR"_s);
        c.appendRow(u"INSPECTION"_s);
    } else {
        c.appendBlankRows(2);
    }
}

void seatsWord(RenderContext &c)
{
    c.appendRow(u"Seats"_s);
}

// The heading fills exactly the rows of its placement when the coupon is not
// a mandatory reservation, in X11 (one row) as in G (two).
void reservationHeading(RenderContext &c)
{
    if (!hasMandatoryReservation(c)) {
        c.appendRow(u"SEAT RESERVATION"_s);
        c.appendBlankRows(c.numberOfRows() - 1);
    } else if (equals(c.formatID, "X11"_L1)) {
        const QString number = halved(c.column(u"CouponNumber"_s));
        const QString count = halved(c.column(u"NumberOfCoupons"_s));
        c.appendRow("MANDATORY RESERVATION COUPON. "_L1 + number + " of "_L1 + count);
    } else {
        c.appendRow(u"MANDATORY RESERVATION"_s);
        c.appendRow("COUPON. "_L1 + c.column(u"StatusDescription"_s) + u'.');
    }
}

// The chain, in the order the IDs are tested.
const Rule kChain[] = {
    {"00102"_L1, advanceIndicator},
    {"00118"_L1, viaLondon},
    {"00122"_L1, timeOfPrint},
    {"00123"_L1, dateOfIssue},
    {"00124"_L1, dateOfTravel},
    {"00126"_L1, destination},
    {"00128"_L1, validUntil},
    {"00150"_L1, origin},
    {"00155"_L1, price},
    {"00171"_L1, validFrom},
    {"00172"_L1, statusDescription},
    {"00206"_L1, travelcardLogo, nullptr, true},
    {"00209"_L1, auditLine},
    {"00210"_L1, passengerLines},
    {"00212"_L1, couponOfTwo},
    {"00213"_L1, direction},
    {"00214"_L1, route},
    {"00215"_L1, restrictions},
    {"00217"_L1, discountMark},
    {"00218"_L1, reservationSummary},
    {"00219"_L1, issueStamp},
    {"00220"_L1, bookingReference},
    {"00228"_L1, reservationRows},
    {"00230"_L1, auditCode},
    {"00231"_L1, testTicketText},
    {"00250"_L1, seatReservationService},
    {"00252"_L1, expiryWithAdvanceMark},
    {"00253"_L1, priceAndPayment},
    {"B2_A"_L1, travelcardName},
    {"B2_B"_L1, travelcardRouteWord, hasTravelcardFare},
    {"B2_C"_L1, travelcardRoute, hasTravelcardFare},
    {"G_A"_L1, validWith},
    {"G_B"_L1, retainForInspection},
    {"G_C"_L1, seatsWord},
    {"G_D"_L1, reservationHeading},
};

// The rule IDs are ASCII letters, digits and "_"; a plain ASCII comparison
// ignoring letter case matches exactly the same IDs as Unicode folding, at a
// fraction of the cost on a chain walked for every field of every ticket.
bool sameId(QStringView id, QLatin1StringView ruleId)
{
    if (id.size() != ruleId.size())
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t a = id[i].unicode();
        const char16_t b = char16_t(ruleId[i].unicode());
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a) != lower(b))
            return false;
    }
    return true;
}

} // namespace

bool FieldRules::apply(RenderContext &context)
{
    const QString &id = context.placementId();
    for (const Rule &rule : kChain) {
        if (!sameId(id, rule.id))
            continue;
        if (rule.applies && !rule.applies(context)) {
            if (context.failed())
                return true;
            continue;
        }
        rule.render(context);
        if (!rule.handsOn || context.failed())
            return true;
    }
    return false;
}
