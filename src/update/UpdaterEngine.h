#pragma once

#include "platform/ExternalUpdater.h"

#include <QPointer>
#include <QString>

#include <memory>

class HttpSocket;
class UpdateHTTPSocket;

// The software update: start-up and menu entry points, the update
// preferences, the feed request. The feed reader (FeedReader.h) and the proxy
// discovery (ProxyDiscovery.h) belong to this module too.
namespace UpdaterEngine {

// The module's state, one set per process.
struct State {
    QString URL;
    QString domainName;
    QString appname;
    bool Manually = false;
    bool FoundUpdate = false;
    bool FoundCurrentVersion = false;
    bool TestWindowsOnMac = false;
    std::unique_ptr<ExternalUpdater> updaterRef;
    QPointer<UpdateHTTPSocket> updatesocket;
};
State &state();
// Back to the state a new process starts with; tests only.
void reset();

// Entry points.
void Init(const QString &feedURL, const QString &appName);
void CheckForUpdates();

void CheckUpdateMac();
void SearchUpdate(bool manually);
QString findDomainName(const QString &url);
bool HasInternetConnection();
void DisplayError(const QString &detail);

// Preferences, each written through at once.
QString LoadPrefValue(const QString &key);
void SavePrefValue(const QString &key, const QString &value);
bool SecondLaunchFlag();
void setSecondLaunchFlag(bool value);
bool automaticallyCheckForUpdates();
QString LastUpdateVersion();
void setLastUpdateVersion(const QString &version);

// Texts, looked up on every use.
QString kNoInternetConnection();
QString kYouhavethecurrentversion();
QString kFailedToFindUpdate();
QString kLanguage();

// The largest feed that is read.
constexpr qint64 kFeedCap = 1024 * 1024;

// Starts `socket`'s GET of `url` when it is an https address; otherwise
// requests nothing, shows why through DisplayError and returns false. Every
// hop of every update request passes here.
bool getHttps(HttpSocket &socket, const QString &url);
// `text` with the first occurrence of `placeholder` replaced by `value`.
QString fillFirst(QString text, QStringView placeholder, const QString &value);
// The application's name from its executable file's name.
QString appNameFromExecutable(QString fileName);

// What Init was given.
QString feedURL();
QString appName();

} // namespace UpdaterEngine
