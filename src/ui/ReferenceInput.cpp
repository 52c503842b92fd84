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
    // C0 (LF, CR, tab ...), DEL and C1 (NEL ...), and the Unicode line and
    // paragraph separators.
    const auto refused = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
    };
    if (text.size() > kLength)
        return false;
    return std::none_of(text.cbegin(), text.cend(), refused);
}
