#pragma once

#include <QString>

// Software update. For now it keeps what start-up gives it and records the
// launch; the feed check arrives with the update subsystem.
namespace UpdaterEngine {

void Init(const QString &feedURL, const QString &appName);
void CheckForUpdates();

QString feedURL();
QString feedHost();
QString appName();

} // namespace UpdaterEngine
