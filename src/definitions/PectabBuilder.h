#pragma once

#include "definitions/XmlNode.h"

#include <QString>
#include <QStringList>

// Turns the placements of one FORMAT_LITERALS or FORMAT_FIELDS element into
// PECTAB definition lines: row letter, two-digit column, "0" (or "9"), align
// digit, font code, CR LF; one line per printer row of a placement.
namespace PectabBuilder {

// Placements without a printable position are logged and appended to
// `ignoreFields` as formatID + placement ID.
QString createDefinitions(const QString &formatID, const XmlNode &placements, QStringList &ignoreFields);
// Row "1" to "53" -> the character of code 64 + row; anything else "".
QString toNewburyRow(const QString &row);

} // namespace PectabBuilder
