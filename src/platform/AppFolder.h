#pragma once

#include <QString>

// The folder that holds the program, where Bramholt.conf and Bramholt.SQLITE3
// live. Tests point it elsewhere.
namespace AppFolder {

QString path();
void set(const QString &folder); // empty restores the program's folder
QString filePath(const QString &name);

} // namespace AppFolder
