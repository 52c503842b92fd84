#include "ui/ReferenceInput.h"

#include <QList>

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
    if (text.size() > kLength)
        return false;
    // Control characters (C0, DEL, C1) and format characters (zero-width
    // ones, byte order marks, direction marks and overrides) by the
    // character's category, with the line and paragraph separators.
    const auto refused = [](char32_t c) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
        }
    };
    const QList<uint> characters = text.toUcs4();
    return std::none_of(characters.cbegin(), characters.cend(), refused);
}
