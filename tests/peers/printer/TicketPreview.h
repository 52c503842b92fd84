#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// A picture of a printed ticket's face, for a person to see what the printer
// was asked to print: each print row drawn where its PECTAB slot's definition
// line puts it, in a fixed-width font, and the stripe's bits in a band under
// the face. It is the emulator's view only; nothing it does reaches the line.
//
// Geometry: the printer's rows are kRowPx apart and its columns kColumnPx
// apart; row 1's top lies kMarginPx and kHeadroomRows rows below the image's
// top, column 1's left edge kMarginPx right of its left. A normal text (font n, N and others)
// stands three rows high from the top of its row, a small one (l, s) two; a
// tall one (h, H) six, starting three rows above its row. Column c is the cell
// from (c - 1) to c columns across: a left-aligned text starts at its
// column's cell, a right-aligned one ends with it. Upper-case codes are bold.
namespace TicketPreview {

constexpr int kRowPx = 8;
constexpr int kColumnPx = 15;
constexpr int kMarginPx = 16;
constexpr int kRows = 53;        // the highest row a definition line can name ("u")
constexpr int kColumns = 48;     // the face's width, wider when a text reaches beyond it
constexpr int kHeadroomRows = 3; // above row 1, where a tall text on row 1 to 3 begins

// One print row at the place its definition line gives it.
struct Placement {
    int row = 0;         // 1 to 53
    int column = 0;      // from 1
    char align = '0';    // '0' left, '2' right, '1' other (drawn from its column, as left)
    char font = 'n';     // the font code as the slot holds it
    bool second = false; // the '9' line that some fields get beside their '0' line
    QString text;        // the row, ISO-8859-1
};

// Pairs the print rows with the slot's definition lines, in order. Lines
// without a valid row letter or column, and rows beyond the last line, are
// left out.
QList<Placement> layout(const QByteArray &definitions, const QList<QByteArray> &rows);

// The face with its placements and the stripe (hexadecimal digits) under it.
QImage render(const QList<Placement> &placements, const QByteArray &stripeHex);

// The stripe's bits in groups of eight: "10110010 0110...".
QString stripeBits(const QByteArray &stripeHex);

// "0001-B1.png": the ticket's place in the printing order and its PECTAB.
QString fileName(int order, const QString &pectabId);
// The highest order number among the previews in `dir`; 0 when none.
int lastOrderIn(const QString &dir);

// The pixel colour of the face where nothing is printed.
QRgb background();

} // namespace TicketPreview
