/*
 * Returns the folder given to set() when that is non-empty, otherwise the executable's folder, and
 * resolves file names against whichever of the two is current.
 */
#include "platform/AppFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString overridden;
}

QString AppFolder::path()
{
    if (!overridden.isEmpty())
        return overridden;
    return QCoreApplication::applicationDirPath();
}

void AppFolder::set(const QString &folder)
{
    overridden = folder;
}

QString AppFolder::filePath(const QString &name)
{
    return QDir(path()).absoluteFilePath(name);
}
