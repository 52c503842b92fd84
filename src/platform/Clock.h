#pragma once

#include <QDateTime>

// The current local date and time; tests pin it.
namespace Clock {

QDateTime now();
// Pins the clock to `fixed`; an invalid date-time releases it.
void pin(const QDateTime &fixed);

} // namespace Clock
