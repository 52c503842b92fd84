#include "definitions/PectabBuilder.h"

#include "core/App.h"
#include "core/StringUtils.h"

#include <algorithm>

namespace {

constexpr int kLastRow = 53;

// A number of the data set as an int. Beyond this distance a row or a row count
// is unprintable whatever the font's shift, so the clamp changes no verdict
// while no huge text can overflow the conversion or the row arithmetic.
int rowNumber(const QString &text)
{
    constexpr double kFarOutside = 1000;
    return int(std::clamp(StringUtils::Val(text), -kFarOutside, kFarOutside));
}

struct Placement {
    QString row;
    QString column;
    QString align;
    QString font;
    QString rowCount;
};

Placement readPlacement(const XmlNode &node)
{
    Placement p;
    for (const XmlNode &child : node.children) {
        if (child.is(u"ALIGN")) {
            p.align = child.text.compare(u"L", Qt::CaseInsensitive) == 0   ? QStringLiteral("0")
                      : child.text.compare(u"R", Qt::CaseInsensitive) == 0 ? QStringLiteral("2")
                                                                           : QStringLiteral("1");
        } else if (child.is(u"HERITAGE_COLUMN_START")) {
            if (p.align == u"0" || p.align == u"1")
                p.column = StringUtils::PadLeft(child.text, 2, QStringLiteral("0"));
        } else if (child.is(u"HERITAGE_COLUMN_END")) {
            if (p.align == u"2")
                p.column = StringUtils::PadLeft(child.text, 2, QStringLiteral("0"));
        } else if (child.is(u"Y_TOP_LEFT")) {
            p.row = child.text;
        } else if (child.is(u"NEWBURY_FONT_CODE")) {
            p.font = child.text;
        } else if (child.is(u"NUMBER_OF_ROWS")) {
            p.rowCount = child.text;
        }
    }
    return p;
}

bool fontIs(const QString &font, QStringView letters)
{
    return font.size() == 1 && letters.contains(font.at(0).toLower());
}

// The first row moves by the font's height; later rows step by the font's pitch.
int firstRow(const Placement &p)
{
    const int row = rowNumber(p.row);
    if (fontIs(p.font, u"h"))
        return row + 3;
    if (fontIs(p.font, u"ls"))
        return row - 1;
    return row;
}

int rowStep(const QString &font)
{
    if (fontIs(font, u"ls"))
        return 2;
    if (fontIs(font, u"nbw"))
        return 3;
    return 0;
}

// A row outside the printer's rows, or a column of three digits, cannot be
// written as a definition line; such a placement has no printable position.
bool printable(const Placement &p, int rowCount)
{
    if (p.row == u"0" || p.column == u"00" || p.column.size() != 2 || rowCount > kLastRow)
        return false;
    const int first = firstRow(p);
    const int last = first + rowStep(p.font) * std::max(rowCount - 1, 0);
    return first >= 1 && last <= kLastRow;
}

} // namespace

QString PectabBuilder::toNewburyRow(const QString &row)
{
    bool ok = false;
    const int value = row.toInt(&ok);
    // Only the plain decimal texts "1" to "53" name a row.
    if (!ok || value < 1 || value > kLastRow || row != QString::number(value))
        return QString();
    return QString(QChar(64 + value));
}

QString PectabBuilder::createDefinitions(const QString &formatID, const XmlNode &placements,
                                         QStringList &ignoreFields)
{
    QString lines;
    for (const XmlNode &node : placements.children) {
        const Placement p = readPlacement(node);
        const QString id = node.attribute(QStringLiteral("ID"));
        const int rowCount = rowNumber(p.rowCount);
        if (!printable(p, rowCount)) {
            if (App::exists())
                App::instance().Log(
                    QStringLiteral("Ignoring this Field as the row or column contains an invalid value: ") +
                    id);
            ignoreFields << formatID + id;
            continue;
        }
        const bool secondLine = node.is(u"FIELD") && (id == u"00171" || id == u"00172");
        const int first = firstRow(p);
        for (int r = 0; r < rowCount; ++r) {
            const QString line = toNewburyRow(QString::number(first + rowStep(p.font) * r)) + p.column +
                                 QStringLiteral("0") + p.align + p.font + App::CRLF();
            lines += line;
            if (secondLine)
                lines += line.left(3) + QStringLiteral("9") + line.mid(4);
        }
    }
    return lines;
}
