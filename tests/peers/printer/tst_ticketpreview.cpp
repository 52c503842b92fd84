/*
 * Tests the ticket preview in four ways: how definition lines and printed rows pair into
 * placements, how a stripe's hex becomes bits, where rendered text lands on the image, and that
 * both the in-process emulator and the emulator program write one numbered preview per accepted
 * ticket. The helpers frame a request with blockFrame, read back a fixed 12-byte reply and build
 * the exact reply expected on success. They also count ink inside grid cells, so pixel checks are
 * phrased in rows and columns rather than in pixels.
 */
#include "peers/printer/PrinterEmulator.h"
#include "peers/printer/RawLine.h"
#include "peers/printer/TicketPreview.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

using Placement = TicketPreview::Placement;

namespace {

// Leads each reply that ok() builds.
const QByteArray ackFrame("\x02\x1d\x06\x03", 4);
// How long a test waits for what must come: a loaded machine may be many
// times slower, and a wait ends as soon as its bytes are there.
constexpr int kWaitMs = 60000;

QByteArray ok(const QByteArray &body)
{
    // Four frame bytes, then 0x02, the first three body bytes, 0x06, status "00" and 0x03: 12
    // bytes in all, which is why exchange reads 12. For body "20P1B1..." the echoed part is "20P".
    return ackFrame + '\x02' + body.left(3) + '\x06' + "00" + '\x03';
}

QByteArray exchange(const RawLine &line, const QByteArray &body)
{
    line.write(blockFrame(body));
    // Reads exactly the length of one reply; a refused ticket's reply is checked only for a 0x15
    // byte, never compared whole.
    return line.read(12, kWaitMs);
}

Placement placed(int row, int column, char align, char font, const QString &text, bool second = false)
{
    Placement p;
    p.row = row;
    p.column = column;
    p.align = align;
    p.font = font;
    p.second = second;
    p.text = text;
    return p;
}

QString describe(const QList<Placement> &placements)
{
    QStringList parts;
    // Each placement becomes row/column/align font, then "/9" for a second line, then ":" and the
    // text; row 2, column 1, align '0', font 'n', text X gives "2/1/0n:X".
    for (const Placement &p : placements)
        parts << QStringLiteral("%1/%2/%3%4%5:%6")
                     .arg(p.row)
                     .arg(p.column)
                     .arg(QLatin1Char(p.align))
                     .arg(QLatin1Char(p.font))
                     .arg(p.second ? QStringLiteral("/9") : QString())
                     .arg(p.text);
    return parts.join(u", ");
}

// The cells `firstColumn` to `lastColumn` (inclusive) of a line that stands
// `heightRows` rows high from the top of row `row`.
QRect cells(int row, int firstColumn, int lastColumn, int heightRows = 3)
{
    using namespace TicketPreview;
    // Rows and columns count from 1 and rows sit below kHeadroomRows of headroom, so row 1, column
    // 1 starts at the margin plus the headroom's height.
    const int top = kMarginPx + (kHeadroomRows + row - 1) * kRowPx;
    const int left = kMarginPx + (firstColumn - 1) * kColumnPx;
    // Width spans the inclusive column range: columns 5 to 8 give 4 * kColumnPx.
    return QRect(left, top, (lastColumn - firstColumn + 1) * kColumnPx, heightRows * kRowPx);
}

int inkIn(const QImage &image, const QRect &box)
{
    int ink = 0;
    // QRect bottom() and right() are the last pixels inside, so the inclusive loops cover exactly
    // the box.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixel(x, y) != TicketPreview::background())
                ++ink;
    return ink;
}

} // namespace

class TestTicketPreview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutPairsRowsWithDefinitionLines_data();
    void layoutPairsRowsWithDefinitionLines();
    void stripeBits_data();
    void stripeBits();
    void rowsStandAtTheirRowAndColumn();
    void emulatorWritesOnePreviewPerPrintedTicket();
    void programWritesPreviewsAndRefusesTheScriptedTicket();
};

void TestTicketPreview::layoutPairsRowsWithDefinitionLines_data()
{
    QTest::addColumn<QByteArray>("definitions");
    QTest::addColumn<QList<QByteArray>>("rows");
    QTest::addColumn<QString>("expected");

    // The expectations read each definition line as a row character, two column digits, a digit
    // that is '9' on a field's second line, an align character and a font. The row is the
    // character's code minus 64, so 'B' is 2, 'h' is 40 and 'V' is 22.
    QTest::newRow("left, right and tall")
        << QByteArray("B0100n\r\nh4102h\r\nV0100l\r\n") << QList<QByteArray>{"X", "ADULT", "22-MAR-24"}
        << "2/1/0n:X, 40/41/2h:ADULT, 22/1/0l:22-MAR-24";
    QTest::newRow("second line of a field")
        << QByteArray("N4202n\r\nN4292n\r\n") << QList<QByteArray>{"07-JAN-22", ""}
        << "14/42/2n:07-JAN-22, 14/42/2n/9:";
    // '[' gives 27, '`' gives 32 and 'u' gives 53.
    QTest::newRow("rows past letter Z")
        << QByteArray("[0500N\r\n`0100n\r\nu4800n\r\n") << QList<QByteArray>{"a", "b", "c"}
        << "27/5/0N:a, 32/1/0n:b, 53/48/0n:c";
    // The row byte 0xA3 is expected back as the character U+00A3.
    QTest::newRow("pound sign as sent") << QByteArray("C1000n\r\n")
                                        << QList<QByteArray>{"\xa3"
                                                             "12.50"}
                                        << QString::fromUtf8("3/10/0n:\u00a312.50");
    // 'v' (54), '@' (0), column 00 and a non-digit column yield no placement, yet each still uses
    // up its row, so only the fifth line pairs with row "5".
    QTest::newRow("no place for a row letter or column")
        << QByteArray("v0100n\r\n@0100n\r\nA0000n\r\nAx100n\r\nB0200n\r\n")
        << QList<QByteArray>{"1", "2", "3", "4", "5"} << "2/2/0n:5";
    // Pairing stops at the shorter list, whichever side that is.
    QTest::newRow("rows beyond the lines")
        << QByteArray("A0100n\r\n") << QList<QByteArray>{"kept", "lost"} << "1/1/0n:kept";
    QTest::newRow("lines beyond the rows")
        << QByteArray("A0100n\r\nB0100n\r\n") << QList<QByteArray>{"only"} << "1/1/0n:only";
}

void TestTicketPreview::layoutPairsRowsWithDefinitionLines()
{
    QFETCH(QByteArray, definitions);
    QFETCH(QList<QByteArray>, rows);
    QFETCH(QString, expected);
    QCOMPARE(describe(TicketPreview::layout(definitions, rows)), expected);
}

void TestTicketPreview::stripeBits_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("bits");
    QTest::newRow("one byte") << QByteArray("A5") << "10100101";
    // Each hex digit gives four bits and a space follows each full byte: 0F3A1 gives two bytes and
    // a lone nibble.
    QTest::newRow("groups of eight") << QByteArray("0F3A1") << "00001111 00111010 0001";
    QTest::newRow("lower case") << QByteArray("b4") << "10110100";
    QTest::newRow("none") << QByteArray() << "";
}

void TestTicketPreview::stripeBits()
{
    QFETCH(QByteArray, hex);
    QFETCH(QString, bits);
    QCOMPARE(TicketPreview::stripeBits(hex), bits);
}

void TestTicketPreview::rowsStandAtTheirRowAndColumn()
{
    const QImage image =
        TicketPreview::render({placed(10, 5, '0', 'n', "WWWW"), placed(30, 40, '2', 'n', "MMMM"),
                               placed(45, 20, '0', 'l', "small"), placed(40, 1, '0', 'H', "TALL")},
                              "A5");
    QVERIFY(!image.isNull());

    // The left-aligned text fills its four cells from column 5 and nothing before.
    QVERIFY(inkIn(image, cells(10, 5, 8)) > 40);
    // adjusted trims two pixels on the side next to the text, so a glyph's slight overhang does
    // not count as ink in the neighbouring cells.
    QCOMPARE(inkIn(image, cells(10, 1, 4).adjusted(0, 0, -2, 0)), 0);
    QCOMPARE(inkIn(image, cells(10, 9, 30).adjusted(2, 0, 0, 0)), 0);
    // The right-aligned one ends with column 40.
    QVERIFY(inkIn(image, cells(30, 37, 40)) > 40);
    QCOMPARE(inkIn(image, cells(30, 41, 48).adjusted(2, 0, 0, 0)), 0);
    QCOMPARE(inkIn(image, cells(30, 1, 36).adjusted(0, 0, -2, 0)), 0);
    // Rows in between are empty, the small font's row is not.
    QCOMPARE(inkIn(image, cells(20, 1, 48, 6)), 0);
    // The 'l' font is expected two rows high, so only two rows are checked.
    QVERIFY(inkIn(image, cells(45, 20, 24, 2)) > 20);
    // A tall text stands six rows high from three rows above its own.
    QVERIFY(inkIn(image, cells(37, 1, 8, 6)) > 200);
    // Rows 33 to 36, just above the tall text's three-row rise, stay empty.
    QCOMPARE(inkIn(image, cells(33, 1, 8, 4)), 0);

    // The stripe's band lies under the face, the full width of it.
    const QRect face(TicketPreview::kMarginPx, TicketPreview::kMarginPx,
                     TicketPreview::kColumns * TicketPreview::kColumnPx,
                     (TicketPreview::kHeadroomRows + TicketPreview::kRows + 2) * TicketPreview::kRowPx);
    // The image is the face plus a margin on each side; its height must reach past the face,
    // leaving room for the stripe band.
    QCOMPARE(image.width(), face.width() + 2 * TicketPreview::kMarginPx);
    QVERIFY(image.height() > face.bottom() + 2 * TicketPreview::kMarginPx);
    // Sampled just inside the left edge, two pixels below a margin's gap under the face.
    const QRgb band = image.pixel(face.left() + 1, face.bottom() + TicketPreview::kMarginPx + 2);
    QVERIFY(qGray(band) < 100);
}

void TestTicketPreview::emulatorWritesOnePreviewPerPrintedTicket()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("tickets");
    QVERIFY(QDir().mkpath(folder));
    // A preview of an earlier run: numbering goes on after it.
    QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(QDir(folder).filePath("0007-A1.png")));

    PrinterEmulator emulator;
    QString error;
    QVERIFY2(emulator.setPreviewDir(folder, &error), qPrintable(error));
    // Setting the same folder a second time is expected to fail.
    QVERIFY(!emulator.setPreviewDir(folder, &error));
    PrinterEmulator::Fault refuse;
    refuse.code = "05";
    refuse.nak = true;
    refuse.stripe = "0002";
    // Only the D request whose stripe is 0002 is expected to be refused; the other D requests get
    // ok().
    emulator.scriptFault("D", refuse);
    QVERIFY2(emulator.start(&error), qPrintable(error));
    {
        RawLine line(emulator.devicePath());
        // Per the checks below, slot B1 places row C at column 5 and row F right-aligned to end at
        // column 40, and slot C1 places row J at column 10.
        QCOMPARE(exchange(line, "20P1B1C0500n\r\nF4002n\r\nv"), ok("20P"));
        QCOMPARE(exchange(line, "21P1C1J1000n\r\nv"), ok("21P"));
        QCOMPARE(exchange(line, "22D0B1LEFT\r\nRIGHT\r\n0001"), ok("22D"));
        // The refused ticket writes no preview, so numbering goes from 0008 straight to 0009 for
        // the next accepted one.
        QVERIFY(exchange(line, "23D0C1REFUSED\r\n0002").contains('\x15'));
        QCOMPARE(exchange(line, "24D0C1THIRD\r\n0003"), ok("24D"));
    }
    emulator.stop();

    QCOMPARE(QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name),
             QStringList({"0007-A1.png", "0008-B1.png", "0009-C1.png"}));
    const QImage first(QDir(folder).filePath("0008-B1.png"));
    QVERIFY(inkIn(first, cells(3, 5, 8)) > 40);     // "LEFT" at row 3 ("C"), column 5
    QVERIFY(inkIn(first, cells(6, 36, 40)) > 40);   // "RIGHT" ends at row 6 ("F"), column 40
    QCOMPARE(inkIn(first, cells(10, 1, 48, 3)), 0); // where the other slot's row would be
    const QImage third(QDir(folder).filePath("0009-C1.png"));
    // "THIRD" is the text on slot C1's row 10, at column 10.
    QVERIFY(inkIn(third, cells(10, 10, 14)) > 40);
}

void TestTicketPreview::programWritesPreviewsAndRefusesTheScriptedTicket()
{
    QTemporaryDir dir;
    const QString faults = dir.filePath("faults.txt");
    // Same fault in file form: D, status 05, nak, stripe 00AB.
    QVERIFY(writeFaultFile(faults, "D status 05 nak stripe=00AB   # the second ticket jams\n"));

    QProcess program;
    const QString path = startEmulatorProgram(program, NEWBURY_EMULATOR_PROGRAM,
                                              {"--preview", dir.filePath("tickets"), "--faults", faults});
    // An empty device path means the program did not start, and its stderr becomes the failure
    // message.
    QVERIFY2(!path.isEmpty(), program.readAllStandardError().constData());
    {
        RawLine line(path);
        QCOMPARE(exchange(line, "30P1K1B0100n\r\nv"), ok("30P"));
        QCOMPARE(exchange(line, "31D0K1FIRST\r\n00AA"), ok("31D"));
        QVERIFY(exchange(line, "32D0K1SECOND\r\n00AB").contains('\x15'));
    }
    program.terminate();
    // terminate must end the program within the wait and with exit code 0.
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitCode(), 0);
    // In a fresh folder numbering starts at 0001, and the refused 00AB ticket adds no file.
    QCOMPARE(QDir(dir.filePath("tickets")).entryList({"*.png"}, QDir::Files), QStringList({"0001-K1.png"}));
}

QTEST_MAIN(TestTicketPreview)
#include "tst_ticketpreview.moc"
