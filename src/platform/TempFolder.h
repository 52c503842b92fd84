#pragma once

#include <QString>

// A private folder (mode 0700) for files the program hands to other programs,
// one per process under the system's temporary folder. It is kept when the
// program ends, since what it holds (the installer) outlives the program.
namespace TempFolder {

// The folder, made on first use; "" when it cannot be made.
QString path();
// Tests use their own folder; empty restores the private one.
void set(const QString &folder);

} // namespace TempFolder
