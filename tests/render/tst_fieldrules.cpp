/*
 * Checks how RenderKit::Bench renders single ticket fields into lists of row texts. Each test
 * builds coupon rows as QVariantMaps and turns them into a RecordSet with bench->coupon or
 * bench->coupons. It then calls bench->fieldRows with a format ID, a placement made by field()
 * from an ID and, where given, a row count, the coupon set, an optional related set and an
 * optional extra text, and compares the rows returned. One Bench serves the whole run, and init
 * clears its log and notifier and resets CCSTXVersion before each function. Some tests also check
 * the log, RecordSet positions or each coupon's Print_Status in bench->db.
 */
#include "RenderKit.h"

#include "platform/Clock.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using RenderKit::field;

namespace {

// pound starts every price from 00155 and 00253, and logo starts every B2_A name and the first
// 00206 row.
const QString pound = QString(QChar(163));
const QString logo = QString(QChar(211)) + QChar(212);

// Builds a QVariantMap from pairs. A key given twice keeps the later value, because QMap::insert
// replaces.
QVariantMap columns(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QVariantMap map;
    for (const auto &[key, value] : values)
        map.insert(key, value);
    return map;
}

// A coupon row with the four columns the 00209 audit line reads. Machine, Nlc and Window are fixed
// so that only the ticket number varies, and auditLine overwrites Machine per row.
QVariantMap ticket(const QString &number)
{
    return columns({{u"TicketNumber"_s, number},
                    {u"Machine"_s, u"678"_s},
                    {u"Nlc"_s, u"1234"_s},
                    {u"Window"_s, u"01"_s}});
}

// Departure, operator, coach and seat vary, while origin and destination stay fixed, so the From
// and To rows are the same in every expected reservation block.
QVariantMap reservation(const QString &departure, const QString &toc, const QString &coach,
                        const QString &seat)
{
    return columns({{u"DepartureTime"_s, departure},
                    {u"TocName"_s, toc},
                    {u"CoachIdentifier"_s, coach},
                    {u"SeatNumber"_s, seat},
                    {u"OjpOrigin"_s, u"Alpha Town"_s},
                    {u"OjpDestination"_s, u"Beta City"_s}});
}

} // namespace

class TestFieldRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void marksAndDates_data();
    void marksAndDates();
    void placeNames_data();
    void placeNames();
    void prices_data();
    void prices();
    void printTimeTakesTheClock();
    void travelcardLogoEndsInTheFallback_data();
    void travelcardLogoEndsInTheFallback();
    void auditLine_data();
    void auditLine();
    void auditLineReturnsReservationsToTheirFirstRow();
    void passengerAndCouponLines_data();
    void passengerAndCouponLines();
    void reservationSummaryList_data();
    void reservationSummaryList();
    void reservationSummaryDetails_data();
    void reservationSummaryDetails();
    void reservationRows_data();
    void reservationRows();
    void reservationMarksRollBack();
    void issueStampAndReferences_data();
    void issueStampAndReferences();
    void bookingReference_data();
    void bookingReference();
    void testTicketText_data();
    void testTicketText();
    void seatReservationService_data();
    void seatReservationService();
    void travelcardFields_data();
    void travelcardFields();
    void reservationCoupons_data();
    void reservationCoupons();

private:
    void addRowColumns();
    void checkRows();

    // Created in initTestCase and shared by every test function. State one test leaves in it, such
    // as log lines or CCSTXVersion, carries over unless init clears it.
    std::unique_ptr<RenderKit::Bench> bench;
};

void TestFieldRules::initTestCase()
{
    bench = std::make_unique<RenderKit::Bench>();
    // Stops the run if the Bench has no database, since the reservation tests read coupons back
    // through it.
    QVERIFY(bench->db);
}

void TestFieldRules::init()
{
    // Cleared before each function, so log checks such as the no-mapping message see only lines
    // from the current one.
    bench->log.lines.clear();
    bench->notifier.messages.clear();
    // auditLine sets its own version, so every function starts from 06-00 again.
    bench->app.CCSTXVersion = u"06-00"_s;
}

void TestFieldRules::cleanupTestCase()
{
    // Replaces the time pinned by printTimeTakesTheClock before the Bench is destroyed.
    Clock::pin(QDateTime());
    bench.reset();
}

// One field placement over one coupon row gives exactly these rows.
void TestFieldRules::addRowColumns()
{
    QTest::addColumn<QString>("formatID");
    QTest::addColumn<QString>("fieldID");
    QTest::addColumn<int>("numberOfRows");
    QTest::addColumn<QVariantMap>("coupon");
    QTest::addColumn<QStringList>("expected");
}

// Needs the five columns from addRowColumns in the current data function. It renders one field
// over a one-row coupon set, passing only the format, the placement and that set.
void TestFieldRules::checkRows()
{
    QFETCH(QString, formatID);
    QFETCH(QString, fieldID);
    QFETCH(int, numberOfRows);
    QFETCH(QVariantMap, coupon);
    QFETCH(QStringList, expected);
    RecordSet rows = bench->coupon(coupon);
    QCOMPARE(bench->fieldRows(formatID, field(fieldID, numberOfRows), &rows), expected);
}

void TestFieldRules::marksAndDates_data()
{
    addRowColumns();
    // Middle dots between date parts. Fields 00123, 00124 and 00128 must print them as dashes,
    // while other text, such as slashes, passes through unchanged.
    const QString dotted = u"07\u00B7JAN\u00B722"_s;
    auto row = [](const char *name, const QString &id, const QVariantMap &coupon,
                  const QStringList &expected) {
        // Every row here renders a single row on format X01.
        QTest::newRow(name) << u"X01"_s << id << 1 << coupon << expected;
    };
    // A true value in any letter case gives A, while FALSE, N and a missing column give a blank
    // row.
    row("00102 true", u"00102"_s, columns({{u"AdvanceIssueIndicator"_s, u"true"_s}}), {u"A"_s});
    row("00102 FALSE", u"00102"_s, columns({{u"AdvanceIssueIndicator"_s, u"FALSE"_s}}), {QString()});
    row("00102 N", u"00102"_s, columns({{u"AdvanceIssueIndicator"_s, u"N"_s}}), {QString()});
    row("00102 empty", u"00102"_s, {}, {QString()});
    row("00118 true", u"00118"_s, columns({{u"ViaLondon"_s, u"True"_s}}), {QString(QChar(209))});
    row("00118 empty", u"00118"_s, {}, {QString()});
    row("00123 middle dots", u"00123"_s, columns({{u"DateOfIssue"_s, dotted}}), {u"07-JAN-22"_s});
    row("00123 plain", u"00123"_s, columns({{u"DateOfIssue"_s, u"07/01/22"_s}}), {u"07/01/22"_s});
    row("00124 middle dots", u"00124"_s, columns({{u"DateOfTravel"_s, dotted}}), {u"07-JAN-22"_s});
    row("00128 middle dots", u"00128"_s, columns({{u"ValidUntil"_s, dotted}}), {u"07-JAN-22"_s});
    row("00128 empty", u"00128"_s, {}, {QString()});
    // 00171 puts ValidFrom on the first row for a walk-up ticket and on the second for an advance
    // one, leaving the other row blank. 00172 does the same with StatusDescription, using the
    // second row for a child.
    row("00171 advance", u"00171"_s,
        columns({{u"AdvanceIssueIndicator"_s, u"TRUE"_s}, {u"ValidFrom"_s, dotted}}),
        {QString(), u"07-JAN-22"_s});
    row("00171 walk-up", u"00171"_s,
        columns({{u"AdvanceIssueIndicator"_s, u"FALSE"_s}, {u"ValidFrom"_s, dotted}}),
        {u"07-JAN-22"_s, QString()});
    row("00171 empty", u"00171"_s, {}, {QString(), QString()});
    row("00172 child", u"00172"_s,
        columns({{u"IsChild"_s, u"TRUE"_s}, {u"StatusDescription"_s, u"Railcard"_s}}),
        {QString(), u"Railcard"_s});
    row("00172 not child", u"00172"_s, columns({{u"StatusDescription"_s, u"Railcard"_s}}),
        {u"Railcard"_s, QString()});
    // 00252 appends A for advance issue to ValidUntil, after its dots become dashes. With no date,
    // the mark stands alone.
    row("00252 advance", u"00252"_s,
        columns({{u"AdvanceIssueIndicator"_s, u"true"_s}, {u"ValidUntil"_s, dotted}}), {u"07-JAN-22A"_s});
    row("00252 walk-up", u"00252"_s,
        columns({{u"AdvanceIssueIndicator"_s, u"FALSE"_s}, {u"ValidUntil"_s, dotted}}), {u"07-JAN-22"_s});
    row("00252 empty advance", u"00252"_s, columns({{u"AdvanceIssueIndicator"_s, u"TRUE"_s}}), {u"A"_s});
    row("00252 empty", u"00252"_s, {}, {QString()});
}

void TestFieldRules::marksAndDates()
{
    checkRows();
}

void TestFieldRules::placeNames_data()
{
    addRowColumns();
    const QString star = u" *"_s;
    // Both place-name fields share one rule: 00126 reads Destination and 00150 reads Origin.
    for (const char *id : {"00126", "00150"}) {
        const QString column = QLatin1StringView(id) == "00126"_L1 ? u"Destination"_s : u"Origin"_s;
        const QString fourteen = u"ABCDEFGHIJKLMN"_s;
        const QString fifteen = u"ABCDEFGHIJKLMNO"_s;
        // A name of 14 characters gains a space and a star and one of 15 does not, while a missing
        // name prints the space and star alone.
        QTest::addRow("%s 14 characters", id)
            << u"X01"_s << QString::fromLatin1(id) << 1 << columns({{column, fourteen}})
            << QStringList{fourteen + star};
        QTest::addRow("%s 15 characters", id) << u"X01"_s << QString::fromLatin1(id) << 1
                                              << columns({{column, fifteen}}) << QStringList{fifteen};
        QTest::addRow("%s empty", id)
            << u"X01"_s << QString::fromLatin1(id) << 1 << QVariantMap() << QStringList{star};
    }
}

void TestFieldRules::placeNames()
{
    checkRows();
}

void TestFieldRules::prices_data()
{
    addRowColumns();
    // Price is in pence and prints as pounds, a point and two pence digits, with no leading zero
    // and no thousands separator. For example, 1250 gives 12.50 and 5 gives .05.
    auto price = [](const char *name, const QString &pence, const QString &text) {
        QTest::addRow("00155 %s", name)
            << u"X01"_s << u"00155"_s << 1 << columns({{u"Price"_s, pence}}) << QStringList{pound + text};
    };
    price("pounds and pence", u"1250"_s, u"12.50"_s);
    price("under a pound", u"5"_s, u".05"_s);
    price("zero", u"0"_s, u".00"_s);
    price("empty", QString(), u".00"_s);
    // Text that is not a number counts as zero, while 99x is read as its leading 99.
    price("not a number", u"abc"_s, u".00"_s);
    price("no thousands separator", u"123456"_s, u"1234.56"_s);
    price("leading number", u"99x"_s, u".99"_s);
    // 99.5 pence rounds away from zero to 100, so the text is 1.00.
    price("half a penny rounds away from zero", u"99.5"_s, u"1.00"_s);
    // 00253 prints the same amount followed by the Mop column as written, or by nothing when Mop
    // is empty.
    auto payment = [](const char *name, const QString &pence, const QString &mop, const QString &text) {
        QTest::addRow("00253 %s", name)
            << u"X01"_s << u"00253"_s << 1 << columns({{u"Price"_s, pence}, {u"Mop"_s, mop}})
            << QStringList{pound + text};
    };
    payment("with payment code", u"12345"_s, u"CC"_s, u"123.45CC"_s);
    payment("under a pound", u"5"_s, u"CA"_s, u".05CA"_s);
    payment("thousands", u"100000"_s, QString(), u"1000.00"_s);
    payment("empty", QString(), QString(), u".00"_s);
}

void TestFieldRules::prices()
{
    checkRows();
}

void TestFieldRules::printTimeTakesTheClock()
{
    // 00122 prints the pinned clock in the long form, and the TRUE advance column adds no A there.
    Clock::pin(QDateTime(QDate(2023, 12, 31), QTime(0, 0)));
    RecordSet rows = bench->coupon(columns({{u"AdvanceIssueIndicator"_s, u"TRUE"_s}}));
    QCOMPARE(bench->fieldRows(u"X01"_s, field(u"00122"_s), &rows),
             QStringList{u"Printed 00:00 on 31-DMR-23"_s});
}

void TestFieldRules::travelcardLogoEndsInTheFallback_data()
{
    QTest::addColumn<int>("numberOfRows");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one row") << 1 << QStringList{logo};
    QTest::newRow("three rows") << 3 << QStringList{logo, QString(), QString()};
}

void TestFieldRules::travelcardLogoEndsInTheFallback()
{
    QFETCH(int, numberOfRows);
    QFETCH(QStringList, expected);
    RecordSet rows = bench->coupon({});
    // 00206 on B2 puts the logo in the first row and blanks in the rest, and still logs that no
    // coupon field mapping was found.
    QCOMPARE(bench->fieldRows(u"B2"_s, field(u"00206"_s, numberOfRows), &rows), expected);
    QVERIFY(bench->log.lines.contains(u"No coupon field mapping found for field value: 00206"_s));
}

// The line joins with dashes the ticket number, Machine, Nlc, Window, the part of CCSTXVersion
// before its dash, and the format ID. The X01 row gives 12345-678-1234-01-06-X01, and an empty
// machine or version leaves an empty part between two dashes.
void TestFieldRules::auditLine_data()
{
    QTest::addColumn<QString>("formatID");
    QTest::addColumn<QStringList>("tickets");
    QTest::addColumn<bool>("hasRelated");
    QTest::addColumn<QStringList>("related");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");

    const QStringList one = {u"12345"_s};
    QTest::newRow("X01") << u"X01"_s << one << false << QStringList() << u"678"_s << u"06-00"_s
                         << u"12345-678-1234-01-06-X01"_s;
    QTest::newRow("empty machine") << u"X01"_s << one << false << QStringList() << QString() << u"06-00"_s
                                   << u"12345--1234-01-06-X01"_s;
    QTest::newRow("empty version") << u"X01"_s << one << false << QStringList() << u"678"_s << QString()
                                   << u"12345-678-1234-01--X01"_s;
    // On X10 the related ticket number follows the main one only when a related set is passed and
    // that set holds exactly one row.
    QTest::newRow("X10 one related") << u"X10"_s << one << true << QStringList{u"22222"_s} << u"678"_s
                                     << u"06-00"_s << u"12345-22222-678-1234-01-06-X10"_s;
    QTest::newRow("X10 no related") << u"X10"_s << one << true << QStringList() << u"678"_s << u"06-00"_s
                                    << u"12345-678-1234-01-06-X10"_s;
    QTest::newRow("X10 two related") << u"X10"_s << one << true << QStringList{u"22222"_s, u"22223"_s}
                                     << u"678"_s << u"06-00"_s << u"12345-678-1234-01-06-X10"_s;
    QTest::newRow("X10 companion without related set")
        << u"X10"_s << one << false << QStringList() << u"678"_s << u"06-00"_s
        << u"12345-678-1234-01-06-X10"_s;
    // On X11 each coupon row's ticket number is listed in order. A number that matches an earlier
    // one in any letter case is left out, and the first spelling is kept.
    QTest::newRow("X11 two reservations")
        << u"X11"_s << QStringList{u"33333"_s, u"33334"_s} << false << QStringList() << u"678"_s << u"06-00"_s
        << u"33333-33334-678-1234-01-06-X11"_s;
    QTest::newRow("X11 one reservation") << u"X11"_s << QStringList{u"33333"_s} << false << QStringList()
                                         << u"678"_s << u"06-00"_s << u"33333-678-1234-01-06-X11"_s;
    QTest::newRow("X11 same ticket twice")
        << u"X11"_s << QStringList{u"ab333"_s, u"AB333"_s} << false << QStringList() << u"678"_s << u"06-00"_s
        << u"ab333-678-1234-01-06-X11"_s;
    QTest::newRow("G") << u"G"_s << one << false << QStringList() << u"678"_s << u"06-00"_s
                       << u"12345-678-1234-01-06-G"_s;
    QTest::newRow("K1") << u"K1"_s << one << false << QStringList() << u"678"_s << u"06-00"_s
                        << u"12345-678-1234-01-06-K1"_s;
}

void TestFieldRules::auditLine()
{
    QFETCH(QString, formatID);
    QFETCH(QStringList, tickets);
    QFETCH(bool, hasRelated);
    QFETCH(QStringList, related);
    QFETCH(QString, machine);
    QFETCH(QString, version);
    QFETCH(QString, expected);

    // Set here and reset by init, since the version comes from the app rather than from the
    // coupon.
    bench->app.CCSTXVersion = version;
    QList<QVariantMap> couponRows;
    for (const QString &number : tickets) {
        QVariantMap row = ticket(number);
        row.insert(u"Machine"_s, machine);
        couponRows << row;
    }
    // Later rows carry other machine details: the line takes the first row's.
    if (couponRows.size() > 1)
        couponRows.last().insert(u"Machine"_s, u"999"_s);
    QList<QVariantMap> relatedRows;
    for (const QString &number : related)
        relatedRows << ticket(number);
    RecordSet rows = bench->coupons(couponRows);
    RecordSet relatedSet = bench->coupons(relatedRows);
    QCOMPARE(bench->fieldRows(formatID, field(u"00209"_s), &rows, hasRelated ? &relatedSet : nullptr),
             QStringList{expected});
    // Rendering must leave the related set on its first row.
    QCOMPARE(relatedSet.position(), 0);
}

void TestFieldRules::auditLineReturnsReservationsToTheirFirstRow()
{
    // Even when the set starts on its second row, rendering the X11 audit line must leave it on
    // its first row.
    RecordSet rows = bench->coupons({ticket(u"33333"_s), ticket(u"33334"_s)});
    rows.moveNext();
    bench->fieldRows(u"X11"_s, field(u"00209"_s), &rows);
    QCOMPARE(rows.position(), 0);
}

void TestFieldRules::passengerAndCouponLines_data()
{
    addRowColumns();
    auto row = [](const char *name, const QString &id, const QVariantMap &coupon,
                  const QStringList &expected) {
        QTest::newRow(name) << u"X01"_s << id << 1 << coupon << expected;
    };
    // 00210 starts with Adult when Adults reads one in any letter case, and with Under 16 year old
    // otherwise. The class follows: STD gives Standard Class, 1st gives 1st Class, and other text
    // gives nothing. The second row is with and the status, or blank.
    row("00210 adult with status", u"00210"_s,
        columns({{u"Adults"_s, u"one"_s},
                 {u"TicketClass"_s, u"STD"_s},
                 {u"StatusDescription"_s, u"Senior Railcard"_s}}),
        {u"Adult Standard Class"_s, u"with Senior Railcard"_s});
    row("00210 child first class", u"00210"_s,
        columns({{u"Adults"_s, u"TWO"_s}, {u"TicketClass"_s, u"1st"_s}}),
        {u"Under 16 year old 1st Class"_s, QString()});
    row("00210 empty", u"00210"_s, {}, {u"Under 16 year old "_s, QString()});
    row("00210 unknown class", u"00210"_s, columns({{u"Adults"_s, u"ONE"_s}, {u"TicketClass"_s, u"FIRST"_s}}),
        {u"Adult "_s, QString()});
    // Direction out gives Coupon 1 of 2 and Outward, while RTN, IN and an empty direction all give
    // Coupon 2 of 2 and Return.
    for (const char *direction : {"out", "RTN", "IN", ""}) {
        const bool out = QLatin1StringView(direction) == "out"_L1;
        const QVariantMap coupon = columns({{u"TravelDirection"_s, QString::fromLatin1(direction)}});
        QTest::addRow("00212 '%s'", direction) << u"X02"_s << u"00212"_s << 1 << coupon
                                               << QStringList{out ? u"Coupon 1 of 2"_s : u"Coupon 2 of 2"_s};
        QTest::addRow("00213 '%s'", direction)
            << u"X02"_s << u"00213"_s << 1 << coupon << QStringList{out ? u"Outward"_s : u"Return"_s};
    }
    row("00214 route", u"00214"_s, columns({{u"Route"_s, u"NOT VIA LONDON"_s}}), {u"NOT VIA LONDON"_s});
    row("00214 empty route keeps its row", u"00214"_s, {}, {QString()});
    // 00215 adds RestrictionCode to the end of a fixed text, and prints a blank row when there is
    // no code.
    row("00215 code", u"00215"_s, columns({{u"RestrictionCode"_s, u"1A"_s}}),
        {u"See restrictions www.nationalrail.co.uk/1A"_s});
    row("00215 empty", u"00215"_s, {}, {QString()});
    // 00217 gives C for a non-adult and D when a status is present, both together for a child with
    // a status, and a blank for an adult without one.
    row("00217 adult with status", u"00217"_s,
        columns({{u"Adults"_s, u"One"_s}, {u"StatusDescription"_s, u"X"_s}}), {u"D"_s});
    row("00217 adult", u"00217"_s, columns({{u"Adults"_s, u"ONE"_s}}), {QString()});
    row("00217 child with status", u"00217"_s,
        columns({{u"Adults"_s, u"ZERO"_s}, {u"StatusDescription"_s, u"X"_s}}), {u"CD"_s});
    row("00217 child", u"00217"_s, {}, {u"C"_s});
    // 00230 joins Machine, Nlc and Window with no separator.
    row("00230 audit code", u"00230"_s,
        columns({{u"Machine"_s, u"A1"_s}, {u"Nlc"_s, u"B2"_s}, {u"Window"_s, u"C3"_s}}), {u"A1B2C3"_s});
    row("00230 empty", u"00230"_s, {}, {QString()});
}

void TestFieldRules::passengerAndCouponLines()
{
    checkRows();
}

void TestFieldRules::reservationSummaryList_data()
{
    QTest::addColumn<int>("count"); // -1: no record set at all
    QTest::addColumn<QStringList>("expected");
    const QString head = u"Mandatory reservations detailed"_s;
    const QString coupons = u"on coupons:"_s;
    // Zero related tickets, or no related set at all, give four blank rows.
    QTest::newRow("0") << 0 << QStringList{QString(), QString(), QString(), QString()};
    QTest::newRow("no set, as an empty one") << -1 << QStringList{QString(), QString(), QString(), QString()};
    // Two tickets give one pair on the second row. From three tickets on, numbers pair into groups
    // such as 101-102, with a single last group when the count is odd. The third row takes half
    // the groups, rounding up, and the fourth takes the rest, with and before the last group. For
    // example, 7 tickets make four groups, two on each row.
    QTest::newRow("2") << 2 << QStringList{head, u"on coupon 101-102"_s, QString(), QString()};
    QTest::newRow("3") << 3 << QStringList{head, coupons, u"101-102 and "_s, u"103"_s};
    QTest::newRow("4") << 4 << QStringList{head, coupons, u"101-102 and "_s, u"103-104"_s};
    QTest::newRow("5") << 5 << QStringList{head, coupons, u"101-102, 103-104 and "_s, u"105"_s};
    QTest::newRow("6") << 6 << QStringList{head, coupons, u"101-102, 103-104 and "_s, u"105-106"_s};
    QTest::newRow("7") << 7 << QStringList{head, coupons, u"101-102, 103-104, "_s, u"105-106 and 107"_s};
    QTest::newRow("8") << 8 << QStringList{head, coupons, u"101-102, 103-104, "_s, u"105-106 and 107-108"_s};
    QTest::newRow("9 continues the list")
        << 9 << QStringList{head, coupons, u"101-102, 103-104, 105-106, "_s, u"107-108 and 109"_s};
    QTest::newRow("12 continues the list")
        << 12
        << QStringList{head, coupons, u"101-102, 103-104, 105-106, "_s, u"107-108, 109-110 and 111-112"_s};
}

void TestFieldRules::reservationSummaryList()
{
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    QList<QVariantMap> relatedRows;
    // Related tickets are numbered from 101, so the pairs read 101-102, 103-104 and so on.
    for (int i = 1; i <= count; ++i)
        relatedRows << ticket(QString::number(100 + i));
    RecordSet related = bench->coupons(relatedRows);
    RecordSet rows = bench->coupon(ticket(u"12345"_s));
    QCOMPARE(bench->fieldRows(u"X10"_s, field(u"00218"_s, 4), &rows, count < 0 ? nullptr : &related),
             expected);
    // Left on the last ticket read; an empty set is not moved.
    QCOMPARE(related.position(), qMax(count - 1, 0));
}

void TestFieldRules::reservationSummaryDetails_data()
{
    QTest::addColumn<QVariantMap>("reservation");
    QTest::addColumn<QStringList>("expected");
    const QString from = u"From Alpha Town"_s;
    const QString to = u"To Beta City"_s;
    // With exactly one related row, the four rows describe it: departure and operator, coach and
    // seat, origin, and destination.
    QTest::newRow("seat") << reservation(u"10:15"_s, u"Example Trains"_s, u"C"_s, u"42"_s)
                          << QStringList{u"10:15 Example Trains"_s, u"Coach C, Seat 42"_s, from, to};
    // When coach and seat joined read NOPL in any letter case, as with empty and NOPL or NO and
    // pl, the seat line is replaced. NOPL twice joins to NOPLNOPL and prints as given.
    QTest::newRow("empty coach, NOPL")
        << reservation(u"10:15"_s, u"Example Trains"_s, QString(), u"NOPL"_s)
        << QStringList{u"10:15 Example Trains"_s, u"No specific seat reserved"_s, from, to};
    QTest::newRow("NO and pl") << reservation(u"10:15"_s, u"Example Trains"_s, u"NO"_s, u"pl"_s)
                               << QStringList{u"10:15 Example Trains"_s, u"No specific seat reserved"_s, from,
                                              to};
    QTest::newRow("NOPL twice") << reservation(u"10:15"_s, u"Example Trains"_s, u"NOPL"_s, u"NOPL"_s)
                                << QStringList{u"10:15 Example Trains"_s, u"Coach NOPL, Seat NOPL"_s, from,
                                               to};
    // An empty operator still leaves the space after the time.
    QTest::newRow("no operator") << reservation(u"10:15"_s, QString(), u"C"_s, u"42"_s)
                                 << QStringList{u"10:15 "_s, u"Coach C, Seat 42"_s, from, to};
}

void TestFieldRules::reservationSummaryDetails()
{
    QFETCH(QVariantMap, reservation);
    QFETCH(QStringList, expected);
    RecordSet related = bench->coupon(reservation);
    RecordSet rows = bench->coupon(ticket(u"12345"_s));
    QCOMPARE(bench->fieldRows(u"X10"_s, field(u"00218"_s, 4), &rows, &related), expected);
    QCOMPARE(related.position(), 0);
}

void TestFieldRules::reservationRows_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("padded");
    // Each reservation fills five of the ten rows: departure and operator, the seat line, origin,
    // destination and a blank. Coach N with seat OPL joins to NOPL and prints as no specific seat.
    const QStringList first = {u"10:15 Example Trains"_s, u"Coach C, Seat 12"_s, u"From Alpha Town"_s,
                               u"To Beta City"_s, QString()};
    const QStringList second = {u"11:30 Other Trains"_s, u"No specific seat reserved"_s, u"From Alpha Town"_s,
                                u"To Beta City"_s, QString()};
    QTest::newRow("two rows") << 2 << first + second << false;
    // A single reservation fills five rows, and five blank rows are added, which the log records.
    QTest::newRow("one row") << 1 << first + QStringList(5, QString()) << true;
    // Any other count would shift the ticket and mark coupons it does not carry.
    QTest::newRow("no rows") << 0 << QStringList{u"<failed>"_s} << false;
    QTest::newRow("three rows") << 3 << QStringList{u"<failed>"_s} << false;
}

void TestFieldRules::reservationRows()
{
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    QFETCH(bool, padded);
    const QList<QVariantMap> all = {reservation(u"10:15"_s, u"Example Trains"_s, u"C"_s, u"12"_s),
                                    reservation(u"11:30"_s, u"Other Trains"_s, u"N"_s, u"OPL"_s),
                                    reservation(u"12:45"_s, u"Third Trains"_s, u"D"_s, u"7"_s)};
    // mid(0, count) takes the first count reservations, so a count of 0 gives an empty set.
    RecordSet rows = bench->coupons(all.mid(0, count));
    QCOMPARE(bench->fieldRows(u"X11"_s, field(u"00228"_s, 10), &rows), expected);
    // The set is returned to its first row whatever the count.
    QCOMPARE(rows.position(), 0);
    QCOMPARE(bench->log.lines.contains(u"Adding 5 blank rows..."_s), padded);
    // Coupons are marked PRINTED only when the full ten rows came back. A failed render leaves
    // each one TO_BE_PRINTED.
    const bool printed = expected.size() == 10;
    for (rows.moveFirst(); !rows.eof(); rows.moveNext()) {
        const QVariantMap stored = CouponFixtures::readCoupon(*bench->db, rows.field(u"Id"_s));
        QCOMPARE(stored.value(u"Print_Status"_s).toString(), printed ? u"PRINTED"_s : u"TO_BE_PRINTED"_s);
    }
}

void TestFieldRules::reservationMarksRollBack()
{
    RecordSet rows = bench->coupons(
        {reservation(u"10:15"_s, u"T"_s, u"C"_s, u"1"_s), reservation(u"10:15"_s, u"T"_s, u"C"_s, u"2"_s)});
    // Committing first makes the stored TO_BE_PRINTED status the state that a rollback returns to.
    QVERIFY(bench->db->commit());
    bench->fieldRows(u"X11"_s, field(u"00228"_s, 10), &rows);
    // Rendering leaves its marks in an open transaction, and rolling it back must restore every
    // coupon's earlier status.
    QVERIFY(bench->db->inTransaction());
    QVERIFY(bench->db->rollback());
    for (rows.moveFirst(); !rows.eof(); rows.moveNext()) {
        const QVariantMap stored = CouponFixtures::readCoupon(*bench->db, rows.field(u"Id"_s));
        QCOMPARE(stored.value(u"Print_Status"_s).toString(), u"TO_BE_PRINTED"_s);
    }
}

void TestFieldRules::issueStampAndReferences_data()
{
    addRowColumns();
    const QString issued = u"2022-01-07 09:05:00"_s;
    // 00219 prints IssueDateTime as a short stamp, as DateTexts::timeDatePrinted does. On X11 it
    // always appends A, while on X01 it follows AdvanceIssueIndicator.
    QTest::newRow("00219 X11 always advance")
        << u"X11"_s << u"00219"_s << 1
        << columns({{u"AdvanceIssueIndicator"_s, u"FALSE"_s}, {u"IssueDateTime"_s, issued}})
        << QStringList{u"0905:070122A"_s};
    QTest::newRow("00219 X01 walk-up")
        << u"X01"_s << u"00219"_s << 1
        << columns({{u"AdvanceIssueIndicator"_s, u"FALSE"_s}, {u"IssueDateTime"_s, issued}})
        << QStringList{u"0905:070122"_s};
    QTest::newRow("00219 X01 advance")
        << u"X01"_s << u"00219"_s << 1
        << columns({{u"AdvanceIssueIndicator"_s, u"true"_s}, {u"IssueDateTime"_s, issued}})
        << QStringList{u"0905:070122A"_s};
}

void TestFieldRules::issueStampAndReferences()
{
    checkRows();
}

void TestFieldRules::bookingReference_data()
{
    QTest::addColumn<QString>("bookingRef");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reference") << u"AB12CD34EF"_s << u"Booking Ref. AB12CD34EF"_s;
    QTest::newRow("empty") << QString() << u"Booking Ref. "_s;
    // Each control character here, 0x02, CR, LF and DEL, becomes one space, so the text keeps its
    // length.
    QTest::newRow("control characters") << u"AB\x02"
                                           u"CD\r\n\x7f"_s
                                        << u"Booking Ref. AB CD   "_s;
}

void TestFieldRules::bookingReference()
{
    QFETCH(QString, bookingRef);
    QFETCH(QString, expected);
    RecordSet rows = bench->coupon({});
    // There is no related set, and bookingRef goes in as the fifth argument.
    QCOMPARE(bench->fieldRows(u"X01"_s, field(u"00220"_s), &rows, nullptr, bookingRef),
             QStringList{expected});
}

void TestFieldRules::testTicketText_data()
{
    QTest::addColumn<int>("numberOfRows");
    QTest::addColumn<int>("testRows");
    // P02 00231 gives two fixed rows, a version line and a blank, then one TEST Ticket row for
    // each further row. A placement of one row still gets both fixed rows.
    QTest::newRow("8 rows") << 8 << 6;
    QTest::newRow("2 rows") << 2 << 0;
    QTest::newRow("1 row still gives two") << 1 << 0;
}

void TestFieldRules::testTicketText()
{
    QFETCH(int, numberOfRows);
    QFETCH(int, testRows);
    const QStringList expected =
        QStringList{u"Bramholt v5.0.0"_s, QString()} + QStringList(testRows, u"TEST Ticket"_s);
    // No coupon set is needed, and the extra text TEST starts each test row.
    QCOMPARE(bench->fieldRows(u"P02"_s, field(u"00231"_s, numberOfRows), nullptr, nullptr, u"TEST"_s),
             expected);
}

void TestFieldRules::seatReservationService_data()
{
    QTest::addColumn<QVariantMap>("coupon");
    QTest::addColumn<QStringList>("expected");
    // G 00250 fills ten rows: a two-row heading, the DateOfTravel day with its suffix and full
    // month, four service rows, then three coach and seat rows.
    const QStringList head = {u"Only valid on the following service."_s, QString()};
    const QStringList service = {u"10:15 Example Trains"_s, u"From Alpha Town"_s, u"To Beta City"_s,
                                 QString()};
    QVariantMap seats = reservation(u"10:15"_s, u"Example Trains"_s, u"C"_s, u"12, 13"_s);
    seats.insert(u"DateOfTravel"_s, u"21-MAR-22"_s);
    QTest::newRow("seats") << seats
                           << head + QStringList{u"21st March"_s} + service +
                                  QStringList{u"Coach C"_s, u"Seats"_s, u"12, 13"_s};
    // A seat of opl in lower case turns the coach into a star and replaces the seat rows with the
    // no-seat text and a blank.
    QVariantMap unreserved = reservation(u"10:15"_s, u"Example Trains"_s, u"C"_s, u"opl"_s);
    unreserved.insert(u"DateOfTravel"_s, u"07-JAN-22"_s);
    QTest::newRow("no seat") << unreserved
                             << head + QStringList{u"07th January"_s} + service +
                                    QStringList{u"Coach *"_s, u"No specific seat(s) reserved"_s, QString()};
    QVariantMap noDate = reservation(u"10:15"_s, u"Example Trains"_s, u"C"_s, QString());
    // With no date, the day row is just th and a space. An empty seat number leaves the last row
    // blank.
    QTest::newRow("no date, no seat number")
        << noDate
        << head + QStringList{u"th "_s} + service + QStringList{u"Coach C"_s, u"Seats"_s, QString()};
}

void TestFieldRules::seatReservationService()
{
    QFETCH(QVariantMap, coupon);
    QFETCH(QStringList, expected);
    RecordSet rows = bench->coupon(coupon);
    QCOMPARE(bench->fieldRows(u"G"_s, field(u"00250"_s, 10), &rows), expected);
}

void TestFieldRules::travelcardFields_data()
{
    addRowColumns();
    // B2_A prints the logo and a name chosen from TicketDescription. WKD TCARD gives Weekend and
    // 3DY TCARD gives 3 Day, while SUNDAY WKD, ANYTIME DAY and an empty description all give Day.
    auto name = [](const char *caseName, const QString &description, const QString &expected) {
        QTest::addRow("B2_A %s", caseName)
            << u"B2"_s << u"B2_A"_s << 1 << columns({{u"TicketDescription"_s, description}})
            << QStringList{logo + expected};
    };
    name("day", u"ANYTIME DAY"_s, u" Day Travelcard"_s);
    name("weekend", u"WKD TCARD"_s, u" Weekend Travelcard"_s);
    name("three day", u"3DY TCARD"_s, u" 3 Day Travelcard"_s);
    name("day before weekend", u"SUNDAY WKD"_s, u" Day Travelcard"_s);
    name("empty", QString(), u" Day Travelcard"_s);
    // B2_B prints the word Route for a child travelcard type. B2_C prints the Route column for a
    // travelcard type in any letter case. A plain FARE type gives blank rows instead.
    const QVariantMap child = columns({{u"Type"_s, u"CHILD_TC_FARE"_s}, {u"Route"_s, u"ZONES 1-6"_s}});
    const QVariantMap adult = columns({{u"Type"_s, u"tc_fare"_s}, {u"Route"_s, u"ZONES 1-6"_s}});
    const QVariantMap other = columns({{u"Type"_s, u"FARE"_s}, {u"Route"_s, u"ZONES 1-6"_s}});
    QTest::newRow("B2_B child travelcard") << u"B2"_s << u"B2_B"_s << 1 << child << QStringList{u"Route"_s};
    QTest::newRow("B2_C travelcard") << u"B2"_s << u"B2_C"_s << 1 << adult << QStringList{u"ZONES 1-6"_s};
    QTest::newRow("B2_B other fare falls back")
        << u"B2"_s << u"B2_B"_s << 2 << other << QStringList{QString(), QString()};
    QTest::newRow("B2_C other fare falls back")
        << u"B2"_s << u"B2_C"_s << 1 << other << QStringList{QString()};
    // Placement IDs choose their rule whatever their letter case.
    QTest::newRow("b2_b lower case") << u"B2"_s << u"b2_b"_s << 1 << child << QStringList{u"Route"_s};
    QTest::newRow("B2_c mixed case") << u"b2"_s << u"B2_c"_s << 1 << adult << QStringList{u"ZONES 1-6"_s};
    // On format G, g_c gives Seats, the same text as G_C.
    QTest::newRow("g_c lower case") << u"G"_s << u"g_c"_s << 1 << adult << QStringList{u"Seats"_s};
}

void TestFieldRules::travelcardFields()
{
    checkRows();
    QFETCH(QVariantMap, coupon);
    QFETCH(QString, fieldID);
    // The no-mapping log line must appear exactly for the rows whose Type is FARE.
    const bool fellBack = coupon.value(u"Type"_s) == u"FARE"_s;
    QCOMPARE(bench->log.lines.contains(u"No coupon field mapping found for field value: "_s + fieldID),
             fellBack);
}

void TestFieldRules::reservationCoupons_data()
{
    addRowColumns();
    // For mandatory types, matched in any letter case as mand_child_seat shows, G_A appends
    // AccompanyingTicket. A SEAT type gets a fixed text instead.
    const QVariantMap mandatory =
        columns({{u"Type"_s, u"MAND_SEAT"_s}, {u"AccompanyingTicket"_s, u"12345"_s}});
    const QVariantMap seat = columns({{u"Type"_s, u"SEAT"_s}, {u"AccompanyingTicket"_s, u"12345"_s}});
    QTest::newRow("G_A mandatory") << u"G"_s << u"G_A"_s << 1 << mandatory
                                   << QStringList{u"VALID ONLY WITH TICKET 12345"_s};
    QTest::newRow("G_A mandatory without ticket")
        << u"G"_s << u"G_A"_s << 1 << columns({{u"Type"_s, u"mand_child_seat"_s}})
        << QStringList{u"VALID ONLY WITH TICKET "_s};
    QTest::newRow("G_A seat") << u"G"_s << u"G_A"_s << 1 << seat
                              << QStringList{u"VALID ONLY WITH TRAVEL TICKET"_s};
    // G_B prints two inspection rows only for a mandatory type, and two blanks otherwise.
    QTest::newRow("G_B mandatory") << u"G"_s << u"G_B"_s << 2 << mandatory
                                   << QStringList{u"RETAIN FOR"_s, u"INSPECTION"_s};
    QTest::newRow("G_B seat") << u"G"_s << u"G_B"_s << 2 << seat << QStringList{QString(), QString()};
    QTest::newRow("G_C") << u"G"_s << u"G_C"_s << 1 << seat << QStringList{u"Seats"_s};

    // On X11, G_D halves both CouponNumber and NumberOfCoupons, rounding up. So 3 of 4 gives 2 of
    // 2, 1 of 3 gives 1 of 2, and an empty number counts as 0.
    auto heading = [](const char *name, const QString &number, const QString &count,
                      const QString &expected) {
        QTest::addRow("G_D X11 %s", name)
            << u"X11"_s << u"G_D"_s << 1
            << columns(
                   {{u"Type"_s, u"MAND_SEAT"_s}, {u"CouponNumber"_s, number}, {u"NumberOfCoupons"_s, count}})
            << QStringList{u"MANDATORY RESERVATION COUPON. "_s + expected};
    };
    heading("1 of 2", u"1"_s, u"2"_s, u"1 of 1"_s);
    heading("3 of 4", u"3"_s, u"4"_s, u"2 of 2"_s);
    heading("1 of 3", u"1"_s, u"3"_s, u"1 of 2"_s);
    heading("empty number", QString(), u"2"_s, u"0 of 1"_s);
    // On G the heading splits over two rows and carries StatusDescription as written between
    // COUPON. and a full stop. A seat type gets SEAT RESERVATION and a blank row.
    QTest::newRow("G_D G mandatory") << u"G"_s << u"G_D"_s << 2
                                     << columns({{u"Type"_s, u"MAND_SEAT"_s},
                                                 {u"StatusDescription"_s, u"1 OF 2"_s}})
                                     << QStringList{u"MANDATORY RESERVATION"_s, u"COUPON. 1 OF 2."_s};
    QTest::newRow("G_D G mandatory without status")
        << u"G"_s << u"G_D"_s << 2 << columns({{u"Type"_s, u"MAND_SEAT"_s}})
        << QStringList{u"MANDATORY RESERVATION"_s, u"COUPON. ."_s};
    QTest::newRow("G_D G seat") << u"G"_s << u"G_D"_s << 2 << seat
                                << QStringList{u"SEAT RESERVATION"_s, QString()};
    // On X11 a seat type fills its single row with SEAT RESERVATION alone.
    QTest::newRow("G_D X11 seat keeps its one row")
        << u"X11"_s << u"G_D"_s << 1 << seat << QStringList{u"SEAT RESERVATION"_s};
}

void TestFieldRules::reservationCoupons()
{
    checkRows();
}

QTEST_GUILESS_MAIN(TestFieldRules)
#include "tst_fieldrules.moc"
