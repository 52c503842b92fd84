#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

// Saves what `window` shows to build/screenshots/<name>, for a person to look at.
inline bool saveScreenshot(QWidget *window, const QString &name)
{
    const QString folder = QStringLiteral(BRAMHOLT_SCREENSHOT_DIR);
    return QDir().mkpath(folder) && window->grab().save(QDir(folder).filePath(name), "PNG");
}
