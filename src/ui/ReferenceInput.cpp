#include "ui/ReferenceInput.h"

#include <algorithm>

std::optional<quint32> ReferenceInput::referenceColour(const QString &text)
{
    const qsizetype length = text.trimmed().size();
    if (length == 0)
        return kWhite;
    if (length < kLength)
        return kLightRed;
    if (length == kLength)
        return kLightGreen;
    return std::nullopt;
}

std::optional<QString> ReferenceInput::withKeyAppended(const QString &text, const QString &caption)
{
    if (text.size() >= kLength)
        return std::nullopt;
    return text + caption;
}

QString ReferenceInput::withLastRemoved(const QString &text)
{
    return text.left(text.size() - 1);
}

QString ReferenceInput::pasted(const QString &clipboard)
{
    return clipboard.trimmed();
}

bool ReferenceInput::acceptsEntered(const QString &text)
{
    // LF, VT, FF, CR, NEL and the Unicode line and paragraph separators.
    static const QString lineEnds = QStringLiteral("\n\v\f\r\u0085\u2028\u2029");
    if (text.size() > kLength)
        return false;
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return lineEnds.contains(c); });
}
