#pragma once

#include <QString>

namespace StringUtils {

// `count` copies of `text`, built by doubling.
QString Repeat(const QString &text, qint64 count);
// `text` preceded by as much of the repeated `pad` as makes it `width`
// characters long; never cuts `text`.
QString PadLeft(const QString &text, qint64 width, const QString &pad);
// True when `text` begins with `prefix`, ignoring letter case.
bool StartsWith(const QString &text, const QString &prefix);

// The decimal number at the start of `text` (sign and fraction allowed), 0
// when it begins with none: how a coupon column is read as a number.
double Val(const QString &text);

} // namespace StringUtils
