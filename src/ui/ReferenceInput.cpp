#include "ui/ReferenceInput.h"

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
