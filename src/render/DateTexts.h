#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The date and time texts printed on tickets. Day, month and year come from
// the date's own numbers, never cut from the locale's short date text.
namespace DateTexts {

// Print-time text of `now`: long form "Printed HH:MM on DD-MON-YY", short form
// "HHMM:DDMMYY" with "A" when `advance` is "TRUE".
QString dateTimePrinted(const QDateTime &now, const QString &advance, bool longForm);
// The same forms for a local date-time written "YYYY-MM-DD HH:MM:SS"; no value
// when it cannot be read.
std::optional<QString> timeDatePrinted(const QString &advance, bool longForm, const QString &dateTime);
// "07-JAN-22" -> "07th January"; no value for a negative day.
std::optional<QString> dateOrdinal(const QString &dateText);

} // namespace DateTexts
