/*
 * Tests how App and PectabBuilder turn parsed formats into definition lines of six characters plus
 * CRLF. Each line holds a row letter, four digits and the Newbury font code. initTestCase loads
 * the embedded data set with the same fifteen format IDs as the reader tests. The helpers build
 * lines for a whole format, for one placement copied out of a format, or for a hand-made FIELD
 * node. A placement whose row or column cannot be printed gives no line and is listed as format ID
 * plus placement ID; with Debug set it is also logged. The last slots check the lookups from row
 * number to letter and from format, field and class keys to names.
 */
#include "core/App.h"
#include "definitions/FormatTables.h"
#include "definitions/PectabBuilder.h"
#include "definitions/PectabLoader.h"
#include "support/TestSupport.h"

#include <QTest>

namespace {

// Later expectations follow this order: lineCountsPerFormat's counts line up with it index by
// index.
const QStringList kFormats = {"P02", "X01", "X02", "X03", "X04", "X05", "X06", "X07",
                              "X08", "X09", "X10", "X11", "B2",  "G",   "K1"};

// The definition lines of one supported format, literals first.
QString definitions(App &app, const QString &formatID)
{
    // find is dereferenced unchecked, so formatID must be one of kFormats.
    return PectabLoader::definitionsOf(app, formatID, *app.Formats->find(formatID));
}

// The lines a single placement of `formatID` gives, found by its ID.
QString placementLines(App &app, const QString &formatID, const QString &list, const QString &id)
{
    // Copies the matching placement into a fresh node named like its list, so CreateDefinitions
    // sees a list of one. The fallback text can never equal a CRLF-ended expectation, so a missing
    // ID fails the comparison.
    const XmlNode *parent = app.Formats->find(formatID)->firstChild(list);
    for (const XmlNode &placement : parent->children) {
        if (placement.attribute(QStringLiteral("ID")) == id) {
            XmlNode single;
            single.name = parent->name;
            single.children.push_back(placement);
            return app.CreateDefinitions(formatID, single);
        }
    }
    return QStringLiteral("<no placement>");
}

// A FIELD with ID 00999 and 16 children. Only the row, alignment, columns, font code and row count
// vary; the other children are fixed.
XmlNode placement(const QString &row, const QString &align, const QString &start, const QString &end,
                  const QString &font, const QString &rows)
{
    XmlNode node;
    node.name = QStringLiteral("FIELD");
    node.attributes = {{QStringLiteral("ID"), QStringLiteral("00999")}};
    const QList<QPair<QString, QString>> children = {
        {"X_TOP_LEFT", "1"},
        {"Y_TOP_LEFT", row},
        {"X_BOTTOM_RIGHT", "1"},
        {"Y_BOTTOM_RIGHT", "1"},
        {"FONT", "f"},
        {"SIZE", "8"},
        {"ALIGN", align},
        {"EMPHASIS", "0"},
        {"NUMBER_OF_ROWS", rows},
        {"HERITAGE_HEIGHT", "S"},
        {"HERITAGE_WIDTH", "S"},
        {"HERITAGE_COLUMN_START", start},
        {"HERITAGE_COLUMN_END", end},
        {"NEWBURY_ROW_START", "A"},
        {"NEWBURY_ROW_END", "A"},
        {"NEWBURY_FONT_CODE", font},
    };
    for (const auto &[name, text] : children) {
        XmlNode child;
        child.name = name;
        child.text = text;
        node.children.push_back(child);
    }
    return node;
}

QString crlfJoined(const QStringList &lines)
{
    // Every line ends with CRLF, including the last one.
    return lines.join(App::CRLF()) + App::CRLF();
}

} // namespace

class TestPectabBuilder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void p02InFull();
    void singlePlacements_data();
    void singlePlacements();
    void passedOverPlacementIsLoggedAndListed();
    void lineCountsPerFormat();
    void ignoredPlacementsAfterBuilds();
    void emptyLiteralLists();
    void unprintablePositions_data();
    void unprintablePositions();
    void toNewburyRow_data();
    void toNewburyRow();
    void lookupTables_data();
    void lookupTables();

private:
    // Shared by every slot. Slots that set Debug put it back to false, and IgnoreFields keeps
    // growing unless a slot clears it.
    App app;
};

void TestPectabBuilder::initTestCase()
{
    app.FormatNames = kFormats;
    app.ParseXML();
    QCOMPARE(app.Formats->size(), 15);
}

void TestPectabBuilder::p02InFull()
{
    const QString lines = definitions(app, QStringLiteral("P02"));
    // Fourteen lines of 6 characters plus CRLF give 112 characters.
    QCOMPARE(lines, crlfJoined({"B0100n", "h0100n", "h0500n", "q0500n", "B4200n", "q4200n", "G0100n",
                                "J0100n", "M0100n", "P0100n", "S0100n", "V0100n", "Y0100n", "\\0100n"}));
    QCOMPARE(lines.size(), 112);
}

void TestPectabBuilder::singlePlacements_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("X01 00171, right-aligned, second line") << "X01"
                                                           << "FORMAT_FIELDS"
                                                           << "00171" << QStringList{"N4202n", "N4292n"};
    QTest::newRow("X10 00210, font l, two rows") << "X10"
                                                 << "FORMAT_FIELDS"
                                                 << "00210" << QStringList{"V0100l", "X0100l"};
    QTest::newRow("B2 00206, font H") << "B2"
                                      << "FORMAT_FIELDS"
                                      << "00206" << QStringList{"D0100H"};
    QTest::newRow("K1 literal 00116, font h") << "K1"
                                              << "FORMAT_LITERALS"
                                              << "00116" << QStringList{"h4102h"};
}

void TestPectabBuilder::singlePlacements()
{
    QFETCH(QString, format);
    QFETCH(QString, list);
    QFETCH(QString, id);
    QFETCH(QStringList, lines);
    QCOMPARE(placementLines(app, format, list, id), crlfJoined(lines));
}

void TestPectabBuilder::passedOverPlacementIsLoggedAndListed()
{
    // Collects log lines while in scope. Debug is set so that the skipped placement is logged.
    CapturingLogSink log;
    app.Debug = true;
    // Cleared so the list holds only this placement's entry.
    app.IgnoreFields.clear();
    QCOMPARE(
        placementLines(app, QStringLiteral("X01"), QStringLiteral("FORMAT_FIELDS"), QStringLiteral("00139")),
        QString());
    app.Debug = false;
    QCOMPARE(log.lines, QStringList(QStringLiteral(
                            "Ignoring this Field as the row or column contains an invalid value: 00139")));
    QCOMPARE(app.IgnoreFields, QStringList(QStringLiteral("X0100139")));
}

void TestPectabBuilder::lineCountsPerFormat()
{
    // Line counts in kFormats order. They sum to 375, and at 8 characters a line that makes 3000
    // characters.
    const QList<int> expected = {14, 27, 28, 25, 26, 27, 28, 25, 26, 26, 30, 19, 25, 21, 28};
    int total = 0;
    int characters = 0;
    // A default QChar is code 0, so the first std::max takes the first row letter.
    QChar highest;
    for (qsizetype i = 0; i < kFormats.size(); ++i) {
        const QString lines = definitions(app, kFormats.at(i));
        // A size that is a multiple of 8 and CRLF at offsets 6 and 7 of each line mean there are
        // no partial lines.
        QCOMPARE(lines.size() % 8, 0);
        QVERIFY2(lines.size() / 8 == expected.at(i), qPrintable(kFormats.at(i)));
        total += int(lines.size() / 8);
        characters += int(lines.size());
        for (qsizetype at = 0; at < lines.size(); at += 8) {
            QVERIFY(lines.mid(at + 6, 2) == App::CRLF());
            highest = std::max(highest, lines.at(at));
        }
    }
    QCOMPARE(total, 375);
    QCOMPARE(characters, 3000);
    // The highest row letter across all formats.
    QCOMPARE(highest, QChar(u'q'));
}

void TestPectabBuilder::ignoredPlacementsAfterBuilds()
{
    app.IgnoreFields.clear();
    QMap<QString, int> perFormat;
    for (const QString &format : kFormats)
        definitions(app, format);
    QCOMPARE(app.IgnoreFields.size(), 44);
    for (const QString &entry : std::as_const(app.IgnoreFields))
        ++perFormat[entry.left(entry.size() - 5)];
    // Ten formats with 2 each plus 7, 3, 9 and 5 give the 44 entries.
    const QMap<QString, int> expected = {{"X01", 2}, {"X02", 2}, {"X03", 2}, {"X04", 2}, {"X05", 2},
                                         {"X06", 2}, {"X07", 2}, {"X08", 2}, {"X09", 2}, {"X10", 2},
                                         {"X11", 7}, {"B2", 3},  {"G", 9},   {"K1", 5}};
    QCOMPARE(perFormat, expected);
    for (const char *entry : {"X0100139", "X0100155", "X1000155", "G00139", "G00155", "K100139", "K100155"})
        QVERIFY2(app.IgnoreFields.contains(QLatin1String(entry)), entry);
    // A second build lists each entry again.
    for (const QString &format : kFormats)
        definitions(app, format);
    // Entries are appended without a duplicate check, so a second build doubles the list to 88.
    QCOMPARE(app.IgnoreFields.size(), 88);
}

void TestPectabBuilder::emptyLiteralLists()
{
    for (const char *format : {"G", "X11"}) {
        const XmlNode *literals = app.Formats->find(QLatin1String(format))->firstChild(u"FORMAT_LITERALS");
        // An empty literal list gives an empty string, not a lone CRLF.
        QCOMPARE(app.CreateDefinitions(QLatin1String(format), *literals), QString());
    }
}

void TestPectabBuilder::unprintablePositions_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("align");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("font");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("lines"); // "" when the placement is passed over

    // Row 0 or column 0 has no printable position.
    QTest::newRow("row 0") << "0"
                           << "L"
                           << "0"
                           << "0"
                           << "n"
                           << "1"
                           << "";
    QTest::newRow("column 0") << "5"
                              << "L"
                              << "0"
                              << "9"
                              << "n"
                              << "1"
                              << "";
    QTest::newRow("right column 0") << "5"
                                    << "R"
                                    << "9"
                                    << "0"
                                    << "n"
                                    << "1"
                                    << "";
    // A start column of 100 does not fit the two-digit column.
    QTest::newRow("three-digit column") << "5"
                                        << "L"
                                        << "100"
                                        << "0"
                                        << "n"
                                        << "1"
                                        << "";
    // Font H moves row 51 past the last row, and font l moves row 1 before the first.
    QTest::newRow("shifted past the last row") << "51"
                                               << "L"
                                               << "1"
                                               << "2"
                                               << "H"
                                               << "1"
                                               << "";
    QTest::newRow("later rows past the last") << "51"
                                              << "L"
                                              << "1"
                                              << "2"
                                              << "n"
                                              << "2"
                                              << "";
    QTest::newRow("shifted before the first row") << "1"
                                                  << "L"
                                                  << "1"
                                                  << "2"
                                                  << "l"
                                                  << "1"
                                                  << "";
    // Row 50 with font h gives row letter u. ToNewburyRow gives u for 53, its highest letter.
    QTest::newRow("last row reached") << "50"
                                      << "R"
                                      << "1"
                                      << "7"
                                      << "h"
                                      << "1"
                                      << "u0702h";
    QTest::newRow("other alignment") << "3"
                                     << "C"
                                     << "4"
                                     << "9"
                                     << "n"
                                     << "1"
                                     << "C0401n";
    // A row count of 0 gives no line yet is neither listed nor logged; passedOver below leaves
    // this case out.
    QTest::newRow("no rows") << "3"
                             << "L"
                             << "4"
                             << "9"
                             << "n"
                             << "0"
                             << "";
    QTest::newRow("more rows than the printer has") << "5"
                                                    << "L"
                                                    << "1"
                                                    << "2"
                                                    << "h"
                                                    << "1000"
                                                    << "";
    // Numbers beyond any int: converted unclamped they wrap to a negative row
    // count (no line, not listed) or overflow the row arithmetic.
    QTest::newRow("row count beyond any int") << "5"
                                              << "L"
                                              << "1"
                                              << "2"
                                              << "n"
                                              << "99999999999"
                                              << "";
    // At the int limit, the row must be passed over rather than wrap when the font moves it.
    QTest::newRow("row at the int limit") << "2147483647"
                                          << "L"
                                          << "1"
                                          << "2"
                                          << "h"
                                          << "1"
                                          << "";
    QTest::newRow("row beyond any int") << "99999999999"
                                        << "L"
                                        << "1"
                                        << "2"
                                        << "n"
                                        << "3"
                                        << "";
    QTest::newRow("negative row beyond any int") << "-99999999999"
                                                 << "L"
                                                 << "1"
                                                 << "2"
                                                 << "l"
                                                 << "1"
                                                 << "";
}

void TestPectabBuilder::unprintablePositions()
{
    QFETCH(QString, row);
    QFETCH(QString, align);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, font);
    QFETCH(QString, rows);
    QFETCH(QString, lines);
    XmlNode list;
    list.name = QStringLiteral("FORMAT_FIELDS");
    list.children.push_back(placement(row, align, start, end, font, rows));
    QStringList ignored;
    CapturingLogSink log;
    app.Debug = true;
    // Unlike App::CreateDefinitions, which adds to app.IgnoreFields, this call fills the list it
    // is given.
    const QString built = PectabBuilder::createDefinitions(QStringLiteral("X01"), list, ignored);
    app.Debug = false;
    // Only an unprintable placement with a non-zero row count is listed and logged.
    const bool passedOver = lines.isEmpty() && rows != u"0";
    // One expected line, so its CRLF is appended here; an empty expectation means no output at
    // all.
    QCOMPARE(built, lines.isEmpty() ? QString() : lines + App::CRLF());
    QCOMPARE(ignored, passedOver ? QStringList(QStringLiteral("X0100999")) : QStringList());
    QCOMPARE(log.lines,
             passedOver ? QStringList(QStringLiteral(
                              "Ignoring this Field as the row or column contains an invalid value: 00999"))
                        : QStringList());
}

void TestPectabBuilder::toNewburyRow_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("letter");
    // Row letters count up in ASCII from A: 27 gives '[' and 33 gives 'a', up to 53, which gives
    // 'u'. Row 54 and beyond give nothing.
    QTest::newRow("1") << "1"
                       << "A";
    QTest::newRow("26") << "26"
                        << "Z";
    QTest::newRow("27") << "27"
                        << "[";
    QTest::newRow("28") << "28"
                        << "\\";
    QTest::newRow("32") << "32"
                        << "`";
    QTest::newRow("33") << "33"
                        << "a";
    QTest::newRow("49") << "49"
                        << "q";
    QTest::newRow("53") << "53"
                        << "u";
    QTest::newRow("54") << "54"
                        << "";
    QTest::newRow("0") << "0"
                       << "";
    // A leading zero, a leading blank or an empty string gives no letter, so only plain decimal
    // text maps to a letter.
    QTest::newRow("07") << "07"
                        << "";
    QTest::newRow("blank 1") << " 1"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPectabBuilder::toNewburyRow()
{
    QFETCH(QString, row);
    QFETCH(QString, letter);
    QCOMPARE(App::ToNewburyRow(row), letter);
}

void TestPectabBuilder::lookupTables_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("K1 in O1") << "pectab"
                              << "K1"
                              << "O1";
    QTest::newRow("X10 in K1") << "pectab"
                               << "X10"
                               << "K1";
    QTest::newRow("P02 in A1") << "pectab"
                               << "P02"
                               << "A1";
    QTest::newRow("G in N1") << "pectab"
                             << "G"
                             << "N1";
    QTest::newRow("lower case x11") << "pectab"
                                    << "x11"
                                    << "L1";
    QTest::newRow("unsupported P01") << "pectab"
                                     << "P01"
                                     << "";
    QTest::newRow("k_d") << "field"
                         << "k_d"
                         << "DirectionCode";
    QTest::newRow("00210") << "field"
                           << "00210"
                           << "StatusDescription";
    QTest::newRow("00172") << "field"
                           << "00172"
                           << "StatusDescription";
    QTest::newRow("00243") << "field"
                           << "00243"
                           << "ValidityDescription";
    QTest::newRow("no entry") << "field"
                              << "00102"
                              << "";
    QTest::newRow("std") << "class"
                         << "std"
                         << "Standard Class";
    QTest::newRow("1st") << "class"
                         << "1st"
                         << "1st Class";
    QTest::newRow("spelled out") << "class"
                                 << "FIRST"
                                 << "";
    QTest::newRow("empty class") << "class"
                                 << ""
                                 << "";
}

void TestPectabBuilder::lookupTables()
{
    QFETCH(QString, table);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Any table name other than pectab or field goes to the class lookup.
    const QString found = table == u"pectab"  ? App::FormatToPECTAB(key)
                          : table == u"field" ? App::FieldToCouponField(key)
                                              : App::GetClassDescription(key);
    QCOMPARE(found, value);
}

QTEST_GUILESS_MAIN(TestPectabBuilder)
#include "tst_pectabbuilder.moc"
