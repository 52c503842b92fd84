#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What the reference field and the on-screen keys do to the reference, as
// values: the window applies them to its field.
namespace ReferenceInput {

// A booking reference has exactly this many characters.
inline constexpr qsizetype kLength = 10;

inline constexpr quint32 kWhite = 0xFFFFFF;
inline constexpr quint32 kLightRed = 0xFF9999;
inline constexpr quint32 kLightGreen = 0xCCFFCC;

// The field's background (0xRRGGBB) for its text, by the trimmed length: none
// above ten characters, where the field keeps the colour it had.
std::optional<quint32> referenceColour(const QString &text);

// The text after a character key: the caption at the end, or none while the
// text, blanks included, already holds ten characters.
std::optional<QString> withKeyAppended(const QString &text, const QString &caption);

// A pasted text as it goes into the field: without the white space and line
// ends around it, which a copied reference often carries.
QString pasted(const QString &clipboard);

// Whether the field takes `text` as it would stand after typing, pasting or
// dropping: at most ten characters, none of them a line end, another control
// character or an invisible format character. One inside a paste would be
// sent with the reference unseen (a direction override even shows another
// reference), so such a paste is refused whole, as an overlong one is.
bool acceptsEntered(const QString &text);

// The text after the Del key: its last character gone, wherever the caret was.
QString withLastRemoved(const QString &text);

} // namespace ReferenceInput
