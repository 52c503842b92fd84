#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {
QString overridden;
QString made;
} // namespace

QString TempFolder::path()
{
    if (!overridden.isEmpty())
        return overridden;
    if (made.isEmpty()) {
        // mkdtemp makes the folder with mode 0700 under a name no one else holds.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/Bramholt-XXXXXX"));
        if (mkdtemp(pattern.data()))
            made = QFile::decodeName(pattern);
    }
    return made;
}

void TempFolder::set(const QString &folder)
{
    overridden = folder;
}
