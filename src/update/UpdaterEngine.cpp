// The update engine: one set of state per process, driven by start-up, the
// Help menu and the feed socket's events.
//
// Routes, chosen once in Init:
//   framework - a "Sparkle.framework" bundle beside the program loaded: the
//               framework's updater does every check (its own background
//               check at start-up, its own window from the menu). The engine
//               requests nothing.
//   own feed  - otherwise. From the second launch on, while automatic checks
//               are on, Init requests the feed; the menu command does nothing
//               unless TestWindowsOnMac is set.
// A check (SearchUpdate) makes a new feed socket, which replaces and aborts
// the previous one; the redirect count belongs to that socket. Its final body
// goes to the feed reader, which may offer an update in the update window.
//
// On disc: only the three preferences. SecondLaunchFlag becomes "true" at the
// end of every Init; LastUpdateVersion is emptied by a manual check, set by an
// offer, emptied by "Remind Me Later" and by a failed download; nothing here
// writes automaticallyChecksForUpdates. A process that ends mid-check leaves
// them as they were, and the next start simply checks again.
#include "update/UpdaterEngine.h"

#include "platform/AppFolder.h"
#include "platform/HostResolver.h"
#include "platform/Localised.h"
#include "platform/Notifier.h"
#include "platform/PreferenceStore.h"
#include "update/ProxyDiscovery.h"
#include "update/UpdateHTTPSocket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

namespace UpdaterEngine {

namespace {

const QString kLastUpdateVersionKey = QStringLiteral("LastUpdateVersion");
const QString kSecondLaunchFlagKey = QStringLiteral("SecondLaunchFlag");
const QString kAutomaticallyChecksKey = QStringLiteral("automaticallyChecksForUpdates");

bool equalsIgnoringCase(const QString &text, QLatin1StringView expected)
{
    return text.compare(expected, Qt::CaseInsensitive) == 0;
}

void replaceFeedSocket(UpdateHTTPSocket *next)
{
    // The old socket may be the one whose event is running; it goes later.
    if (UpdateHTTPSocket *old = state().updatesocket) {
        old->Close();
        old->deleteLater();
    }
    state().updatesocket = next;
}

} // namespace

State &state()
{
    static State s;
    return s;
}

void reset()
{
    // Called outside the socket's own events, so it goes at once, and its
    // network objects with it, while the application object is still there.
    delete state().updatesocket.data();
    state() = State();
}

void Init(const QString &feedURL, const QString &appName)
{
    State &s = state();
    s.URL = feedURL;
    s.domainName = findDomainName(feedURL);
    s.appname = appName.isEmpty()
                    ? appNameFromExecutable(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                    : appName;
    CheckUpdateMac();
    if (SecondLaunchFlag() && !s.updaterRef && automaticallyCheckForUpdates()) {
        SearchUpdate(false);
        // Its TLS set-up holds the event loop for a while: the start's first
        // message box paints and can be answered before it.
        if (s.updatesocket)
            s.updatesocket->startWhenIdle();
    }
    setSecondLaunchFlag(true);
}

QString appNameFromExecutable(QString fileName)
{
    for (const QLatin1StringView suffix :
         {QLatin1StringView(".exe"), QLatin1StringView(".app"), QLatin1StringView(".debug")}) {
        const qsizetype at = fileName.indexOf(suffix);
        if (at >= 0)
            fileName.remove(at, suffix.size());
    }
    return fileName;
}

void CheckUpdateMac()
{
    const QString bundle = AppFolder::filePath(QStringLiteral("Sparkle.framework"));
    if (!QFileInfo::exists(bundle))
        return;
    ExternalUpdaterLoader &loader = ExternalUpdaterLoader::instance();
    if (!loader.load(bundle))
        return;
    state().updaterRef = loader.createUpdater();
    if (state().updaterRef && state().updaterRef->automaticallyChecksForUpdates())
        state().updaterRef->checkForUpdatesInBackground();
}

void CheckForUpdates()
{
    if (state().updaterRef) {
        state().updaterRef->checkForUpdates();
        return;
    }
    if (state().TestWindowsOnMac)
        SearchUpdate(true);
}

void SearchUpdate(bool manually)
{
    state().Manually = manually;
    if (manually)
        setLastUpdateVersion(QString());
    if (!HasInternetConnection()) {
        if (manually)
            Notifier::instance().showMessage(kNoInternetConnection());
        return;
    }
    auto *socket = new UpdateHTTPSocket(QCoreApplication::instance());
    replaceFeedSocket(socket);
    SetSocketProxy(*socket);
    getHttps(*socket, state().URL);
}

QString findDomainName(const QString &url)
{
    const qsizetype p = url.indexOf(QLatin1StringView("//"));
    if (p < 0)
        return {};
    const qsizetype q = url.indexOf(u'/', p + 2);
    return q < 0 ? url.mid(p + 2) : url.mid(p + 2, q - p - 2);
}

// Only the host is looked up: domainName keeps a port or a user part, which
// no resolver knows.
bool HasInternetConnection()
{
    return !HostResolver::instance().resolve(QUrl(state().URL).host()).isEmpty();
}

void DisplayError(const QString &detail)
{
    Notifier::instance().showMessage(kFailedToFindUpdate() + QStringLiteral("\n\n") + detail);
}

bool getHttps(HttpSocket &socket, const QString &url)
{
    if (!url.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive)) {
        DisplayError(QStringLiteral("Only https addresses are accepted."));
        return false;
    }
    socket.Get(url);
    return true;
}

QString fillFirst(QString text, QStringView placeholder, const QString &value)
{
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
    return text;
}

QString LoadPrefValue(const QString &key)
{
    const QVariant value = PreferenceStore::instance().value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void SavePrefValue(const QString &key, const QString &value)
{
    PreferenceStore::instance().setString(key, value);
}

bool SecondLaunchFlag()
{
    return equalsIgnoringCase(LoadPrefValue(kSecondLaunchFlagKey), QLatin1StringView("true"));
}

void setSecondLaunchFlag(bool value)
{
    SavePrefValue(kSecondLaunchFlagKey, value ? QStringLiteral("true") : QStringLiteral("false"));
}

bool automaticallyCheckForUpdates()
{
    if (state().updaterRef)
        return state().updaterRef->automaticallyChecksForUpdates();
    return !equalsIgnoringCase(LoadPrefValue(kAutomaticallyChecksKey), QLatin1StringView("false"));
}

QString LastUpdateVersion()
{
    return LoadPrefValue(kLastUpdateVersionKey);
}

void setLastUpdateVersion(const QString &version)
{
    SavePrefValue(kLastUpdateVersionKey, version);
}

QString kNoInternetConnection()
{
    return Localised::text("UpdaterEngine", "kNoInternetConnection",
                           QStringLiteral("No Internet connection available."));
}

QString kYouhavethecurrentversion()
{
    return Localised::text("UpdaterEngine", "kYouhavethecurrentversion",
                           QStringLiteral("You have the current version of %."));
}

QString kFailedToFindUpdate()
{
    return Localised::text(
        "UpdaterEngine", "kFailedToFindUpdate",
        QStringLiteral("An error occurred in retrieving update information. Please try again later."));
}

QString kLanguage()
{
    return Localised::text("UpdaterEngine", "kLanguage", QStringLiteral("?"));
}

QString feedURL()
{
    return state().URL;
}

QString appName()
{
    return state().appname;
}

} // namespace UpdaterEngine
