// Placeholder until the renderer lands.
#include "render/DateTexts.h"

QString DateTexts::dateTimePrinted(const QDateTime &, const QString &, bool) { return QString(); }
std::optional<QString> DateTexts::timeDatePrinted(const QString &, bool, const QString &) { return std::nullopt; }
std::optional<QString> DateTexts::dateOrdinal(const QString &) { return std::nullopt; }
