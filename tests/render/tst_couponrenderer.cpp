/*
 * Drives CouponRenderer::render, CouponRenderer::printCoupon and App::PrintCoupon through one
 * RenderKit::Bench, which initTestCase creates once with literal texts 00002, 00003, 00038 and
 * 00099. init clears the captured log, the notifier messages and the ignore list and turns Debug
 * back on before each test, so one test's settings do not leak into the next. Formats and coupon
 * rows stay in the shared bench, so each test installs the formats it renders and inserts its own
 * rows. The cases fix the print data layout: rows joined by CR LF, then a hexadecimal stripe. They
 * also cover group order, fallback mapping, row limits, control character blanking, composition
 * and the reporting of failures.
 */
#include "RenderKit.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using RenderKit::field;
using RenderKit::literal;
using RenderKit::rowsOf;
using RenderKit::stripeOf;

namespace {

// What the printer was asked to print, if anything.
struct PrintRecorder {
    // Holds one entry per printer call, in call order, so a test can check that the printer was
    // called exactly once or not at all.
    QStringList pectabs;
    QStringList printData;
    bool verdict = true;

    CouponRenderer::PrintFunction function()
    {
        // Captures `this`, so the recorder must outlive every call of the returned function; each
        // test keeps it on its own stack frame for that reason.
        return [this](const QString &pectab, const QString &data) {
            pectabs << pectab;
            printData << data;
            // Returns the configured verdict as the printer's answer, which printCoupon is
            // expected to pass back to its caller.
            return verdict;
        };
    }
};

QVariantMap columns(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QVariantMap map;
    // When a key is given twice, QVariantMap::insert keeps the later value.
    for (const auto &[key, value] : values)
        map.insert(key, value);
    return map;
}

} // namespace

// Needed so QTest::addColumn can carry the literal and field lists in renderFailure_data.
Q_DECLARE_METATYPE(std::vector<XmlNode>)

class TestCouponRenderer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void literalsThenFieldsInDocumentOrder();
    void formatOrderDecidesWhichGroupComesFirst();
    void fallback_data();
    void fallback();
    void ignoredFieldsAddNoRows();
    void rowCountsHeldToThePrintersRows_data();
    void rowCountsHeldToThePrintersRows();
    void logLines();
    void noLogLinesWithoutDebug();
    void magstripe_data();
    void magstripe();
    void controlCharactersAreBlanked();
    void valuesAreComposed_data();
    void valuesAreComposed();
    void printsOnTheFormatsPectab_data();
    void printsOnTheFormatsPectab();
    void testTicketPrintData();
    void renderFailure_data();
    void renderFailure();
    void appPrintCouponReportsFailures();

private:
    std::unique_ptr<RenderKit::Bench> bench;
};

void TestCouponRenderer::initTestCase()
{
    bench = std::make_unique<RenderKit::Bench>();
    QVERIFY(bench->db);
    bench->app.Literals->insert(u"00002"_s, u"ANYTIME"_s);
    bench->app.Literals->insert(u"00003"_s, u"SINGLE"_s);
    bench->app.Literals->insert(u"00038"_s, u"NOT PRINTED"_s);
    bench->app.Literals->insert(u"00099"_s, u"X"_s);
}

void TestCouponRenderer::init()
{
    // These are the only pieces of bench state reset between tests; formats, literals and database
    // rows carry over.
    bench->log.lines.clear();
    bench->notifier.messages.clear();
    bench->app.IgnoreFields.clear();
    bench->app.Debug = true;
}

void TestCouponRenderer::cleanupTestCase()
{
    // Releases the database and the temporary directory while the test object still exists.
    bench.reset();
}

void TestCouponRenderer::literalsThenFieldsInDocumentOrder()
{
    bench->addFormat(u"X02"_s, {literal(u"00002"_s), literal(u"00038"_s), literal(u"00003"_s)},
                     {field(u"00213"_s), field(u"00207"_s)});
    RecordSet rows = bench->coupon(columns(
        {{u"TravelDirection"_s, u"OUT"_s}, {u"OjpOrigin"_s, u"Reading"_s}, {u"Magstripe"_s, u"0001"_s}}));
    const CouponRenderer::Rendering r = bench->render(u"X02"_s, &rows);
    QVERIFY2(r.ok, qPrintable(r.error));
    // Worked example: literal 00038 prints an empty row although its text is NOT PRINTED,
    // TravelDirection OUT prints Outward through field 00213, OjpOrigin prints through 00207, and
    // stripe bits 0001 become "1" after the last CR LF.
    QCOMPARE(r.printData, u"ANYTIME\r\n\r\nSINGLE\r\nOutward\r\nReading\r\n1"_s);
}

void TestCouponRenderer::formatOrderDecidesWhichGroupComesFirst()
{
    XmlNode format = RenderKit::format(u"X01"_s, {literal(u"00002"_s)}, {field(u"00213"_s)});
    // children[0] is NOTES, so swapping children 1 and 2 puts the field group before the literal
    // group; TravelDirection IN then prints Return ahead of ANYTIME.
    std::swap(format.children[1], format.children[2]);
    bench->app.Formats->insert(u"X01"_s, format);
    RecordSet rows = bench->coupon(columns({{u"TravelDirection"_s, u"IN"_s}}));
    QCOMPARE(rowsOf(bench->render(u"X01"_s, &rows).printData), (QStringList{u"Return"_s, u"ANYTIME"_s}));
}

void TestCouponRenderer::fallback_data()
{
    QTest::addColumn<QString>("fieldID");
    QTest::addColumn<int>("numberOfRows");
    QTest::addColumn<QVariantMap>("coupon");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("logged");
    // A mapped field prints its column value as exactly one row. An unmapped field prints one
    // empty row per NUMBER_OF_ROWS and logs the missing mapping. Field IDs are matched ignoring
    // letter case, as the k_d row shows.
    QTest::newRow("mapped column") << u"00207"_s << 1 << columns({{u"OjpOrigin"_s, u"Reading"_s}})
                                   << QStringList{u"Reading"_s} << false;
    QTest::newRow("mapped column is one row whatever the count")
        << u"00142"_s << 3 << columns({{u"NrsReference"_s, u"NRS1"_s}}) << QStringList{u"NRS1"_s} << false;
    QTest::newRow("mapped empty column")
        << u"00211"_s << 1 << QVariantMap() << QStringList{QString()} << false;
    QTest::newRow("mapped, id in lower case")
        << u"k_d"_s << 1 << columns({{u"DirectionCode"_s, u"S"_s}}) << QStringList{u"S"_s} << false;
    QTest::newRow("unmapped, five rows")
        << u"00237"_s << 5 << QVariantMap() << QStringList(5, QString()) << true;
    QTest::newRow("unmapped, no rows") << u"00191"_s << 0 << QVariantMap() << QStringList() << true;
}

void TestCouponRenderer::fallback()
{
    QFETCH(QString, fieldID);
    QFETCH(int, numberOfRows);
    QFETCH(QVariantMap, coupon);
    QFETCH(QStringList, expected);
    QFETCH(bool, logged);
    RecordSet rows = bench->coupon(coupon);
    QCOMPARE(bench->fieldRows(u"X01"_s, field(fieldID, numberOfRows), &rows), expected);
    // Checks the fallback message both ways: it must appear for unmapped fields and must not
    // appear for mapped ones.
    QCOMPARE(bench->log.lines.contains(u"No coupon field mapping found for field value: "_s + fieldID),
             logged);
}

void TestCouponRenderer::rowCountsHeldToThePrintersRows_data()
{
    QTest::addColumn<QString>("formatID");
    QTest::addColumn<QString>("fieldID");
    QTest::addColumn<QString>("numberOfRows");
    QTest::addColumn<int>("rows");
    // 53 is the cap: any larger count, including one that overflows int, gives 53 rows, and a
    // negative count gives none.
    QTest::newRow("unmapped, the last row") << u"X01"_s << u"00237"_s << u"53"_s << 53;
    QTest::newRow("unmapped, one past") << u"X01"_s << u"00237"_s << u"54"_s << 53;
    QTest::newRow("unmapped, two thousand million") << u"X01"_s << u"00237"_s << u"2000000000"_s << 53;
    QTest::newRow("unmapped, beyond any int") << u"X01"_s << u"00237"_s << u"99999999999"_s << 53;
    QTest::newRow("unmapped, negative") << u"X01"_s << u"00237"_s << u"-3"_s << 0;
    QTest::newRow("test text, two thousand million") << u"P02"_s << u"00231"_s << u"2000000000"_s << 53;
}

// A ticket has at most 53 rows: a larger count from the data set must not
// build text without end.
void TestCouponRenderer::rowCountsHeldToThePrintersRows()
{
    QFETCH(QString, formatID);
    QFETCH(QString, fieldID);
    QFETCH(QString, numberOfRows);
    QFETCH(int, rows);
    XmlNode placement = field(fieldID);
    // Replaces the NUMBER_OF_ROWS text directly so counts that are not valid int values can be
    // supplied.
    placement.children[8].text = numberOfRows;
    RecordSet coupon = bench->coupon({});
    // The test ticket format P02 is rendered with no record set, as the print run does.
    QCOMPARE(bench->fieldRows(formatID, placement, formatID == u"P02"_s ? nullptr : &coupon).size(), rows);
}

void TestCouponRenderer::ignoredFieldsAddNoRows()
{
    bench->addFormat(u"X01"_s, {}, {field(u"00155"_s), field(u"00139"_s), field(u"00213"_s)});
    // Ignore entries are the format ID followed by the field ID; a duplicate entry is harmless.
    bench->app.IgnoreFields = {u"X0100155"_s, u"X0100139"_s, u"X0100155"_s};
    RecordSet rows = bench->coupon(columns({{u"Price"_s, u"1250"_s}, {u"Mop"_s, u"CC"_s}}));
    // The format ID as the caller spells it; the entry matches ignoring letter case.
    const CouponRenderer::Rendering r = bench->render(u"x01"_s, &rows);
    QCOMPARE(rowsOf(r.printData), QStringList{u"Return"_s});
    // An ignored field still logs its Building Field line; it only adds no row.
    QVERIFY(bench->log.lines.contains(u"Building Field -> 00155"_s));
    QVERIFY(bench->log.lines.contains(u"Building Field -> 00139"_s));

    bench->app.IgnoreFields.clear();
    const QString pound = QString(QChar(163));
    // With the ignore list cleared, Price 1250 prints as a pound sign followed by 12.50. Mop
    // prints as given. 00213 with no TravelDirection prints Return.
    QCOMPARE(rowsOf(bench->render(u"X01"_s, &rows).printData),
             (QStringList{pound + u"12.50"_s, u"CC"_s, u"Return"_s}));
}

void TestCouponRenderer::logLines()
{
    bench->addFormat(u"X10"_s, {literal(u"00002"_s)}, {field(u"00213"_s), field(u"00237"_s, 2)});
    RecordSet rows = bench->coupon({});
    QVERIFY(bench->render(u"X10"_s, &rows).ok);
    // Expected log order: the pectab ID (K1 for X10), then one Building Field line per field in
    // format order, with the fallback message right after its own field's line. The literal adds
    // no line.
    QCOMPARE(bench->log.lines,
             (QStringList{u"PECTAB ID: K1"_s, u"Building Field -> 00213"_s, u"Building Field -> 00237"_s,
                          u"No coupon field mapping found for field value: 00237"_s}));
}

void TestCouponRenderer::noLogLinesWithoutDebug()
{
    // With Debug off, even the fallback message for an unmapped field is not logged.
    bench->app.Debug = false;
    bench->addFormat(u"X01"_s, {}, {field(u"00237"_s, 2)});
    RecordSet rows = bench->coupon({});
    QVERIFY(bench->render(u"X01"_s, &rows).ok);
    QVERIFY(bench->log.lines.isEmpty());
}

void TestCouponRenderer::magstripe_data()
{
    QTest::addColumn<QString>("formatID");
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("stripe");
    // Bits are read in groups of four, each group becoming one hex digit: 0001 1010 0001 1010
    // gives 1A1A. A short last group of two is read as its own value: 0001 then 10 gives 12. A
    // single leftover bit is dropped: 0001 then 1 gives 1.
    QTest::newRow("whole groups") << u"X01"_s << u"0001101000011010"_s << u"1A1A"_s;
    QTest::newRow("short last group") << u"X01"_s << u"000110"_s << u"12"_s;
    QTest::newRow("single last digit dropped") << u"X01"_s << u"00011"_s << u"1"_s;
    QTest::newRow("empty") << u"X01"_s << QString() << QString();
    // P02 never prints a stripe, whatever the column holds and however the format ID is cased.
    QTest::newRow("test ticket has none") << u"P02"_s << u"1111"_s << QString();
    QTest::newRow("test ticket in lower case") << u"p02"_s << u"1111"_s << QString();
}

void TestCouponRenderer::magstripe()
{
    QFETCH(QString, formatID);
    QFETCH(QString, bits);
    QFETCH(QString, stripe);
    bench->addFormat(formatID, {literal(u"00002"_s)}, {});
    RecordSet rows = bench->coupon(columns({{u"Magstripe"_s, bits}}));
    const CouponRenderer::Rendering r = bench->render(formatID, &rows);
    QVERIFY2(r.ok, qPrintable(r.error));
    // The print data always ends with CR LF and then the stripe, even when the stripe is empty.
    QCOMPARE(r.printData, u"ANYTIME\r\n"_s + stripe);
}

void TestCouponRenderer::controlCharactersAreBlanked()
{
    bench->addFormat(u"X01"_s, {},
                     {field(u"00207"_s), field(u"00214"_s), field(u"00220"_s), field(u"00208"_s)});
    RecordSet rows =
        bench->coupon(columns({{u"OjpOrigin"_s, u"Read\x02ing\x03"_s},
                               {u"Route"_s, u"VIA\r\nLONDON\x1b\x7f"_s},
                               {u"OjpDestination"_s, u"Zo\u00EB\u0080\u0085\u009B2J\u009F\u00A0!"_s}}));
    // The booking reference passes through the same blanking; field 00220 prints it after "Booking
    // Ref. ".
    const CouponRenderer::Rendering r = bench->render(u"X01"_s, &rows, nullptr, u"QVR\x10"_s);
    QVERIFY2(r.ok, qPrintable(r.error));
    // The C1 controls 128 to 159 go too; 160 (no-break space) is a character.
    QCOMPARE(rowsOf(r.printData), (QStringList{u"Read ing "_s, u"VIA  LONDON  "_s, u"Booking Ref. QVR "_s,
                                               u"Zo\u00EB   2J \u00A0!"_s}));
}

// A decomposed letter has no ISO-8859-1 byte of its own; composed it has.
void TestCouponRenderer::valuesAreComposed_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("printed");
    // A base letter plus combining mark must print as the single precomposed letter. The
    // mark-then-control row shows composition happening, and the control being blanked, within one
    // value.
    QTest::newRow("e and diaeresis") << u"Zoe\u0308"_s << u"Zo\u00EB"_s;
    QTest::newRow("already composed") << u"Zo\u00EB"_s << u"Zo\u00EB"_s;
    QTest::newRow("mark then control") << u"A\u030A\u0085B"_s << u"\u00C5 B"_s;
    QTest::newRow("plain") << u"Reading"_s << u"Reading"_s;
}

void TestCouponRenderer::valuesAreComposed()
{
    QFETCH(QString, value);
    QFETCH(QString, printed);
    bench->addFormat(u"X01"_s, {}, {field(u"00207"_s)});
    RecordSet rows = bench->coupon(columns({{u"OjpOrigin"_s, value}}));
    const CouponRenderer::Rendering r = bench->render(u"X01"_s, &rows);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(rowsOf(r.printData), QStringList{printed});
}

void TestCouponRenderer::printsOnTheFormatsPectab_data()
{
    QTest::addColumn<QString>("formatID");
    QTest::addColumn<QString>("pectab");
    QTest::addColumn<bool>("verdict");
    // Each format ID selects a pectab (X10 K1, K1 O1, g N1). The verdict checks that the printer's
    // refusal is returned unchanged.
    QTest::newRow("X10 accepted") << u"X10"_s << u"K1"_s << true;
    QTest::newRow("K1 refused") << u"K1"_s << u"O1"_s << false;
    QTest::newRow("g") << u"g"_s << u"N1"_s << true;
}

void TestCouponRenderer::printsOnTheFormatsPectab()
{
    QFETCH(QString, formatID);
    QFETCH(QString, pectab);
    QFETCH(bool, verdict);
    bench->addFormat(formatID, {literal(u"00003"_s)}, {field(u"00213"_s)});
    RecordSet rows = bench->coupon(columns({{u"Magstripe"_s, u"1111"_s}}));
    PrintRecorder printer;
    printer.verdict = verdict;
    QCOMPARE(CouponRenderer::printCoupon(bench->app, formatID, &rows, nullptr, QString(), printer.function()),
             verdict);
    QCOMPARE(printer.pectabs, QStringList{pectab});
    // Without TravelDirection, 00213 prints Return, and stripe bits 1111 print as F.
    QCOMPARE(printer.printData, QStringList{u"SINGLE\r\nReturn\r\nF"_s});
    // A refusal by the printer raises no message box; only rendering failures do.
    QVERIFY(bench->notifier.messages.isEmpty());
}

// The options window's test ticket: no record sets, six literal rows, the
// eight rows of 00231 and no stripe.
void TestCouponRenderer::testTicketPrintData()
{
    // Six copies of literal 00099 give six rows of X before the eight rows of field 00231.
    std::vector<XmlNode> literals(6, literal(u"00099"_s));
    bench->addFormat(u"P02"_s, literals, {field(u"00231"_s, 8)});
    PrintRecorder printer;
    QVERIFY(
        CouponRenderer::printCoupon(bench->app, u"P02"_s, nullptr, nullptr, u"TEST"_s, printer.function()));
    QCOMPARE(printer.pectabs, QStringList{u"A1"_s});
    const QByteArray expected = QByteArray("X\r\n").repeated(6) + "Bramholt v5.0.0\r\n\r\n" +
                                QByteArray("TEST Ticket\r\n").repeated(6);
    // Compared as Latin-1 bytes: after the six X rows come the version line, one empty row and six
    // TEST Ticket rows. There is no stripe, so the data ends in CR LF.
    QCOMPARE(printer.printData.value(0).toLatin1(), expected);
}

void TestCouponRenderer::renderFailure_data()
{
    QTest::addColumn<QString>("formatID");
    QTest::addColumn<std::vector<XmlNode>>("literals");
    QTest::addColumn<std::vector<XmlNode>>("fields");
    QTest::addColumn<QVariantMap>("coupon");
    // Each case must fail and name its reason in the error text; a reason may be a format or
    // literal ID, a column name, or the missing couponRows.
    QTest::addColumn<int>("rowSets"); // 0 none, 1 couponRows, 2 both, 3 couponRows without most columns
    QTest::addColumn<QString>("reason");

    using Nodes = std::vector<XmlNode>;
    QTest::newRow("unknown format") << u"Z99"_s << Nodes{} << Nodes{} << QVariantMap() << 1 << u"Z99"_s;
    QTest::newRow("unknown literal") << u"X01"_s << Nodes{literal(u"09999"_s)} << Nodes{} << QVariantMap()
                                     << 1 << u"09999"_s;
    QTest::newRow("missing column") << u"X01"_s << Nodes{} << Nodes{field(u"00213"_s)} << QVariantMap() << 3
                                    << u"TravelDirection"_s;
    QTest::newRow("missing column in the fallback")
        << u"X01"_s << Nodes{} << Nodes{field(u"00207"_s)} << QVariantMap() << 3 << u"OjpOrigin"_s;
    QTest::newRow("no couponRows for a rule")
        << u"X01"_s << Nodes{} << Nodes{field(u"00219"_s)} << QVariantMap() << 0 << u"couponRows"_s;
    QTest::newRow("no couponRows for the fallback")
        << u"X01"_s << Nodes{} << Nodes{field(u"00208"_s)} << QVariantMap() << 0 << u"couponRows"_s;
    QTest::newRow("no couponRows for the stripe")
        << u"X01"_s << Nodes{literal(u"00002"_s)} << Nodes{} << QVariantMap() << 0 << u"couponRows"_s;
    QTest::newRow("no couponRows for the travelcard test")
        << u"B2"_s << Nodes{} << Nodes{field(u"B2_B"_s)} << QVariantMap() << 0 << u"couponRows"_s;
    QTest::newRow("issue time unreadable")
        << u"X01"_s << Nodes{} << Nodes{field(u"00219"_s)}
        << columns({{u"IssueDateTime"_s, u"07/01/2022 09:05"_s}}) << 1 << u"IssueDateTime"_s;
    QTest::newRow("issue time empty")
        << u"X01"_s << Nodes{} << Nodes{field(u"00219"_s)} << QVariantMap() << 1 << u"IssueDateTime"_s;
    QTest::newRow("negative day of travel")
        << u"G"_s << Nodes{} << Nodes{field(u"00250"_s, 10)} << columns({{u"DateOfTravel"_s, u"-1-JAN-22"_s}})
        << 1 << u"DateOfTravel"_s;
    QTest::newRow("magstripe with a 2")
        << u"X01"_s << Nodes{} << Nodes{} << columns({{u"Magstripe"_s, u"0102"_s}}) << 1 << u"Magstripe"_s;
    QTest::newRow("magstripe in hexadecimal")
        << u"X01"_s << Nodes{} << Nodes{} << columns({{u"Magstripe"_s, u"1A"_s}}) << 1 << u"Magstripe"_s;
    QTest::newRow("magstripe with a frame end")
        << u"X01"_s << Nodes{} << Nodes{} << columns({{u"Magstripe"_s, u"0011\x03"_s}}) << 1
        << u"Magstripe"_s;
    // Cutting the children at eight drops NUMBER_OF_ROWS and everything after it, so the test text
    // has no row count to read.
    XmlNode withoutRowCount = field(u"00231"_s, 8);
    withoutRowCount.children.resize(8);
    QTest::newRow("test text without a row count")
        << u"P02"_s << Nodes{} << Nodes{withoutRowCount} << QVariantMap() << 0 << u"00231"_s;
}

void TestCouponRenderer::renderFailure()
{
    QFETCH(QString, formatID);
    QFETCH(std::vector<XmlNode>, literals);
    QFETCH(std::vector<XmlNode>, fields);
    QFETCH(QVariantMap, coupon);
    QFETCH(int, rowSets);
    QFETCH(QString, reason);

    // Z99 is never installed, so its format lookup fails.
    if (formatID != u"Z99"_s)
        bench->addFormat(formatID, literals, fields);
    RecordSet rows = bench->coupon(coupon);
    // A record set with only three columns, so any rule reading another column fails with that
    // column's name.
    std::optional<RecordSet> narrow =
        bench->db->select(u"SELECT Id, Job_ID, Magstripe FROM Coupons LIMIT 1"_s);
    QVERIFY(narrow);
    RecordSet related = bench->coupon({});
    // Turns the rowSets code into the arguments: 0 passes no rows, 3 passes the narrow set, and
    // any other value passes the new coupon.
    RecordSet *couponRows = rowSets == 0 ? nullptr : rowSets == 3 ? &*narrow : &rows;
    RecordSet *relatedCoupons = rowSets == 2 ? &related : nullptr;

    const CouponRenderer::Rendering r = bench->render(formatID, couponRows, relatedCoupons);
    QVERIFY(!r.ok);
    QVERIFY2(r.error.contains(reason), qPrintable(r.error));
    // A failed render must leave no partial print data.
    QVERIFY(r.printData.isEmpty());

    PrintRecorder printer;
    QVERIFY(!CouponRenderer::printCoupon(bench->app, formatID, couponRows, relatedCoupons, QString(),
                                         printer.function()));
    // The printer must never be called for data that failed to render.
    QVERIFY(printer.pectabs.isEmpty());
    QCOMPARE(bench->notifier.messages, QStringList{u"Bramholt is unable to print this ticket (Format: "_s +
                                                   formatID + u"). Please contact support."_s});
    // The failure's error text is expected in the last log line, next to the user's message naming
    // the format.
    QVERIFY(bench->log.lines.constLast().contains(r.error));
}

// The application's own entry point catches the failure as well; nothing
// reaches the printer driver.
void TestCouponRenderer::appPrintCouponReportsFailures()
{
    // Z99 has no format, so App::PrintCoupon must return false and show the same support message
    // as printCoupon.
    QVERIFY(!bench->app.PrintCoupon(u"Z99"_s, nullptr, nullptr, u"TEST"_s, u"1"_s, u"1"_s));
    QCOMPARE(
        bench->notifier.messages,
        QStringList{u"Bramholt is unable to print this ticket (Format: Z99). Please contact support."_s});
}

QTEST_GUILESS_MAIN(TestCouponRenderer)
#include "tst_couponrenderer.moc"
