#include "ui/DesktopFileLauncher.h"

#include <QDesktopServices>
#include <QUrl>

int DesktopFileLauncher::launch(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ? 0 : -1;
}
