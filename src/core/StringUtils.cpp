/*
 * Helpers for repeating and left-padding text, case-insensitive prefix tests and reading the
 * number a text begins with.
 */
#include "core/StringUtils.h"

#include <cmath>

QString StringUtils::Repeat(const QString &text, qint64 count)
{
    if (count <= 0)
        return QString();
    if (count == 1)
        return text;
    const qint64 total = text.size() * count;
    // Doubling stops at the first length of at least half the total, and the head of the result
    // supplies the rest. For "ab" five times, 2 becomes 4 and then 8, and the last 2 characters
    // complete the 10.
    const qint64 target = (total + 1) / 2;
    QString result = text;
    result.reserve(total);
    qint64 length = text.size();
    while (length > 0 && length < target) {
        result.append(result);
        length *= 2;
    }
    result.append(result.left(total - length));
    return result;
}

QString StringUtils::PadLeft(const QString &text, qint64 width, const QString &pad)
{
    if (width <= text.size() || pad.isEmpty())
        return text;
    const qint64 need = width - text.size();
    // Enough whole copies to cover the gap, then cut to it: pad "ab" with a gap of 5 takes 3
    // copies, trimmed to "ababa".
    const auto copies = static_cast<qint64>(std::ceil(double(need) / double(pad.size())));
    return Repeat(pad, copies).left(need) + text;
}

bool StringUtils::StartsWith(const QString &text, const QString &prefix)
{
    // A text shorter than the prefix fails the compare, and an empty prefix always matches.
    return text.left(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

double StringUtils::Val(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    bool digits = false;
    // Only ASCII digits count, after leading spaces and tabs; a lone sign or point has no digits
    // and reads as 0.
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return 0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0;
}
