#include "update/UpdaterEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace {
QString keptFeedURL;
QString keptFeedHost;
QString keptAppName;
} // namespace

void UpdaterEngine::Init(const QString &feedURL, const QString &appName)
{
    keptFeedURL = feedURL;
    keptFeedHost = QUrl(feedURL).host();
    keptAppName = appName;
    if (keptAppName.isEmpty()) {
        QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        for (const char *suffix : {".exe", ".app", ".debug"}) {
            const qsizetype at = name.indexOf(QLatin1String(suffix));
            if (at >= 0)
                name.remove(at, qsizetype(qstrlen(suffix)));
        }
        keptAppName = name;
    }
    QSettings preferences;
    preferences.setValue(QStringLiteral("SecondLaunchFlag"), true);
}

void UpdaterEngine::CheckForUpdates()
{
}

QString UpdaterEngine::feedURL()
{
    return keptFeedURL;
}

QString UpdaterEngine::feedHost()
{
    return keptFeedHost;
}

QString UpdaterEngine::appName()
{
    return keptAppName;
}
