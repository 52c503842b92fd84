/*
 * Turns a stored PECTAB slot and a printed ticket into a picture, computed from the arguments
 * alone with nothing kept between calls. layout pairs each 8-byte definition line with the print
 * row at the same index and keeps only the lines whose row and column decode. render then widens
 * the face to the farthest text, draws each placement at the pixel position that its row, column,
 * alignment and font code give, and wraps the stripe's bits into a band below the face. fileName
 * and lastOrderIn name the preview files so that a new run numbers on after the highest number
 * already in a directory.
 */
#include "peers/printer/TicketPreview.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Definitions are cut into slices of exactly this many bytes, so a trailing remainder is ignored:
// 18 bytes give two lines and lose two.
constexpr qsizetype kLineLength = 8; // row letter, two column digits, flag, align, font, CR LF
constexpr int kStripeFontPx = 14;
constexpr int kStripePaddingPx = 8;
const QRgb kFace = qRgb(0xFF, 0xFD, 0xF4);
const QRgb kDesk = qRgb(0xC8, 0xC8, 0xC8);
const QRgb kInk = qRgb(0x10, 0x10, 0x10);
const QRgb kStripeBand = qRgb(0x3A, 0x2C, 0x1E);
const QRgb kStripeInk = qRgb(0xF0, 0xE0, 0xC0);

// Row letters run from "A" (row 1) to "u" (row 53).
int rowOfLetter(char letter)
{
    // The quint8 cast keeps bytes above 127 positive. 'A' (65) gives 1 and 'u' (117) gives 53;
    // anything outside 1 to kRows gives 0, which makes layout drop the line.
    const int row = int(quint8(letter)) - 64;
    return row >= 1 && row <= TicketPreview::kRows ? row : 0;
}

int columnOfDigits(char tens, char units)
{
    // Non-digits give 0, and so does "00", so a line that names column 0 is dropped the same way
    // as one with a bad column.
    if (tens < '0' || tens > '9' || units < '0' || units > '9')
        return 0;
    return (tens - '0') * 10 + (units - '0');
}

// How many rows a font's line stands high, and how far above its row it
// starts: the tall fonts' row is three rows below their top.
int heightRows(char code)
{
    // The default branch covers n, N and every unknown code, so an unrecognised font is drawn
    // normal height.
    switch (code) {
    case 'l':
    case 'L':
    case 's':
    case 'S':
        return 2;
    case 'h':
    case 'H':
        return 6;
    default:
        return 3;
    }
}

int rowsAbove(char code)
{
    return code == 'h' || code == 'H' ? 3 : 0;
}

QFont fontFor(char code)
{
    QFont font(QStringLiteral("Liberation Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    // The pixel size is the height in rows times kRowPx: 24 px for a normal font, 16 for a small
    // one and 48 for a tall one.
    font.setPixelSize(heightRows(code) * TicketPreview::kRowPx);
    font.setBold(code >= 'A' && code <= 'Z');
    return font;
}

int rowTopY(int row)
{
    // Row 1 lands at 16 + 3 * 8 = 40. A tall text on row 1 is drawn from row -2, which gives 16:
    // the headroom keeps it inside the face.
    return TicketPreview::kMarginPx + (TicketPreview::kHeadroomRows + row - 1) * TicketPreview::kRowPx;
}

int cellStartX(int column)
{
    // Column 1 starts at the margin (16) and column 10 at 16 + 9 * 15 = 151.
    return TicketPreview::kMarginPx + (column - 1) * TicketPreview::kColumnPx;
}

// Where the text's left end goes.
int textX(const TicketPreview::Placement &p, const QFontMetrics &metrics)
{
    // A right-aligned text ends where the next cell begins, that is, at its own cell's right edge.
    // Align '1' and any other value fall through to the left-aligned case.
    if (p.align == '2')
        return cellStartX(p.column + 1) - metrics.horizontalAdvance(p.text);
    return cellStartX(p.column);
}

// The stripe's bits wrapped to lines of whole groups that fit `width`.
QStringList stripeLines(const QString &bits, const QFontMetrics &metrics, int width)
{
    // A placeholder line keeps the band at least one line high, even for a ticket with no stripe.
    if (bits.isEmpty())
        return {QStringLiteral("(no stripe data)")};
    const int groupPx = metrics.horizontalAdvance(QStringLiteral("00000000 "));
    // Both max calls keep the count at one or more, so a zero-width font or a narrow face cannot
    // divide by zero or stall the loop.
    const int groupsPerLine = std::max(1, width / std::max(1, groupPx));
    const QStringList groups = bits.split(u' ');
    QStringList lines;
    for (qsizetype i = 0; i < groups.size(); i += groupsPerLine)
        lines << groups.mid(i, groupsPerLine).join(u' ');
    return lines;
}

} // namespace

QList<TicketPreview::Placement> TicketPreview::layout(const QByteArray &definitions,
                                                      const QList<QByteArray> &rows)
{
    QList<Placement> placements;
    const qsizetype lines = definitions.size() / kLineLength;
    // The loop stops at whichever runs out first, the definition lines or the rows.
    for (qsizetype i = 0; i < lines && i < rows.size(); ++i) {
        const QByteArrayView line = QByteArrayView(definitions).sliced(i * kLineLength, kLineLength);
        Placement p;
        p.row = rowOfLetter(line[0]);
        p.column = columnOfDigits(line[1], line[2]);
        p.second = line[3] == '9';
        p.align = line[4];
        p.font = line[5];
        p.text = QString::fromLatin1(rows.at(i));
        // A rejected line still uses up index i, so the rows after it stay paired with their own
        // lines.
        if (p.row > 0 && p.column > 0)
            placements << p;
    }
    return placements;
}

QString TicketPreview::stripeBits(const QByteArray &stripeHex)
{
    QString bits;
    for (char digit : stripeHex) {
        bool ok = false;
        // Characters that are not hexadecimal digits are skipped. Each digit gives four bits, high
        // bit first: "3A" becomes 0011 and 1010.
        const int value = QByteArray(1, digit).toInt(&ok, 16);
        if (!ok)
            continue;
        for (int bit = 3; bit >= 0; --bit)
            bits += (value >> bit) & 1 ? u'1' : u'0';
    }
    QString grouped;
    for (qsizetype i = 0; i < bits.size(); ++i) {
        // A blank goes before every eighth bit, which gives the groups that stripeLines splits on.
        if (i > 0 && i % 8 == 0)
            grouped += u' ';
        grouped += bits.at(i);
    }
    return grouped;
}

QImage TicketPreview::render(const QList<Placement> &placements, const QByteArray &stripeHex)
{
    // The minimum width is 48 * 15 = 720 px. kMarginPx is subtracted because textX already
    // includes the left margin.
    int faceWidth = kColumns * kColumnPx;
    for (const Placement &p : placements) {
        const QFontMetrics metrics(fontFor(p.font));
        faceWidth = std::max(faceWidth, textX(p, metrics) + metrics.horizontalAdvance(p.text) - kMarginPx);
    }
    // (3 + 53 + 2) * 8 = 464 px. The two spare rows let a normal three-row text on row 53 fit.
    const int faceHeight = (kHeadroomRows + kRows + 2) * kRowPx;

    QFont stripeFont = fontFor('n');
    stripeFont.setPixelSize(kStripeFontPx);
    const QFontMetrics stripeMetrics(stripeFont);
    const QStringList lines =
        stripeLines(stripeBits(stripeHex), stripeMetrics, faceWidth - 2 * kStripePaddingPx);
    const int bandHeight = int(lines.size()) * stripeMetrics.lineSpacing() + 2 * kStripePaddingPx;

    // Vertically there are three margins: above the face, between the face and the band, and below
    // the band.
    QImage image(faceWidth + 2 * kMarginPx, faceHeight + bandHeight + 3 * kMarginPx, QImage::Format_RGB32);
    image.fill(kDesk);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(kMarginPx, kMarginPx, faceWidth, faceHeight, QColor(kFace));

    painter.setPen(QColor(kInk));
    for (const Placement &p : placements) {
        const QFont font = fontFor(p.font);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // Tall fonts start rowsAbove rows higher. The baseline goes one ascent below the row's
        // top, so the glyphs hang down from that top.
        const int top = rowTopY(p.row - rowsAbove(p.font));
        painter.drawText(QPoint(textX(p, metrics), top + metrics.ascent()), p.text);
    }

    const int bandTop = 2 * kMarginPx + faceHeight;
    painter.fillRect(kMarginPx, bandTop, faceWidth, bandHeight, QColor(kStripeBand));
    painter.setPen(QColor(kStripeInk));
    painter.setFont(stripeFont);
    int y = bandTop + kStripePaddingPx + stripeMetrics.ascent();
    for (const QString &line : lines) {
        painter.drawText(QPoint(kMarginPx + kStripePaddingPx, y), line);
        y += stripeMetrics.lineSpacing();
    }
    // Painting is ended before the image is returned, so the painter no longer uses the image once
    // it leaves.
    painter.end();
    return image;
}

QString TicketPreview::fileName(int order, const QString &pectabId)
{
    // The order is padded to four digits (7 gives "0007-B1.png") and simply grows past 9999.
    return QStringLiteral("%1-%2.png").arg(order, 4, 10, QLatin1Char('0')).arg(pectabId);
}

int TicketPreview::lastOrderIn(const QString &dir)
{
    // Only names of four or more digits, a dash, one capital letter, one digit and ".png" are
    // counted; other PNG files are ignored.
    static const QRegularExpression name(QStringLiteral("^(\\d{4,})-[A-Z][0-9]\\.png$"));
    int last = 0;
    for (const QString &file : QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch())
            last = std::max(last, match.captured(1).toInt());
    }
    return last;
}

QRgb TicketPreview::background()
{
    return kFace;
}
