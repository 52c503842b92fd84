/*
 * Tests UpdaterEngine through seams it reads in place of the system: memory preference and network
 * stores, a table resolver, a recording notifier and UI host, and a fake loader for an external
 * framework. Engine resets the engine on entry and exit and by default routes requests to a local
 * proxy that never answers, so a started check stays visible through requested(). Tests needing a
 * real reply use FeedPeer's shared https peer, which serves or scripts the feed reply and records
 * requests until cleanupTestCase disposes it. Cases run from Init's launch logic through domain
 * parsing, redirects, reply bodies, messages, translations and production stores.
 */
#include "FeedPeer.h"
#include "core/App.h"
#include "platform/AppFolder.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"
#include "update/UpdateHTTPSocket.h"
#include "update/UpdaterEngine.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

// The feed host feed.example is mapped to loopback by each Engine's resolver, and launches expects
// it to be the only name looked up.
const QString kFeed = QStringLiteral("https://feed.example/bramholt/Bramholt.xml");
const QString kNoConnection = QStringLiteral("No Internet connection available.");
// Start of every update-error message; the reason follows the two line breaks, as
// plainHttpFeedIsRefused spells out in full.
const QString kFailedToFind =
    QStringLiteral("An error occurred in retrieving update information. Please try again later.\n\n");

using Fault = QuorvaneStub::Fault;
using Location = Fault::Location;

// A network configuration whose one service names an enabled HTTP proxy.
QVariantMap proxyAt(const QString &host, int port)
{
    // The service sits under "Services" rather than "NetworkServices": only the link path locates
    // it, and feedThroughTheSystemProxy relies on that path being followed.
    const QVariantMap service{{"__LINK__", "/Services/A"}};
    const QVariantMap set{{"Network", QVariantMap{{"Service", QVariantMap{{"A", service}}}}}};
    const QVariantMap proxies{{"HTTPEnable", 1}, {"HTTPPort", port}, {"HTTPProxy", host}};
    return {{"CurrentSet", "/Sets/S"},
            {"Sets", QVariantMap{{"S", set}}},
            {"Services", QVariantMap{{"A", QVariantMap{{"Proxies", proxies}}}}}};
}

// The engine as a new process finds it, with every seam recorded.
struct Engine {
    // Held: every request goes to a local proxy that takes the connection
    // and never answers, so it stays under way and no feed host is looked
    // up by the client. Direct: requests reach the address as given.
    enum class Route { Held, Direct };
    // reset() comes first so Init starts from a fresh engine; the app folder is set to the
    // temporary folder, where addFramework puts the framework bundle.
    explicit Engine(Route route = Route::Held)
    {
        UpdaterEngine::reset();
        AppFolder::set(folder.path());
        if (route == Route::Held) {
            QVERIFY(holdingProxy.listen(QHostAddress::LocalHost));
            network.root = proxyAt(QStringLiteral("127.0.0.1"), holdingProxy.serverPort());
        }
    }
    // The destructor body runs before the members are destroyed, so the engine is reset while the
    // stores, resolver and proxy it may still refer to are alive.
    ~Engine()
    {
        UpdaterEngine::reset();
        AppFolder::set(QString());
    }
    // True only while a check is under way: a socket exists and is busy; a finished or
    // never-started check gives false.
    bool requested() const
    {
        const UpdateHTTPSocket *socket = UpdaterEngine::state().updatesocket;
        return socket && socket->isBusy();
    }
    // Puts an empty Sparkle.framework folder in the app folder; the framework tests expect the
    // loader to be asked to load exactly this path.
    void addFramework() const { QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Sparkle.framework"))); }

    QTemporaryDir folder;
    QTcpServer holdingProxy;
    MemoryPreferenceStore preferences;
    MemoryNetworkConfigStore network;
    TableHostResolver resolver{{{QStringLiteral("feed.example"), QStringLiteral("127.0.0.1")},
                                {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")}}};
    RecordingNotifier notifier;
    RecordingUiHost ui;
    App app;
};

} // namespace

class TestUpdaterEngine : public QObject {
    Q_OBJECT
    // The user's configuration folder of this run, shared with no other
    // program: the production preferences are written there.
    QTemporaryDir configHome;

private Q_SLOTS:
    void initTestCase();
    // Disposes the FeedPeer shared by the network tests once, after all of them have run.
    void cleanupTestCase() { FeedPeer::dispose(); }
    void launches_data();
    void launches();
    void firstLaunchThenSecond();
    void framework_data();
    void framework();
    void menuWithoutFrameworkDoesNothing();
    void manualCheckClearsTheOfferFirst_data();
    void manualCheckClearsTheOfferFirst();
    void domainName_data();
    void domainName();
    void onlyTheHostIsResolved();
    void appNameFromExecutable_data();
    void appNameFromExecutable();
    void plainHttpFeedIsRefused();
    void newCheckAbortsTheLastOne();
    void textsFollowTheTranslationInForce();
    void productionSeams();
    void secondLaunchFetchesTheFeed();
    void feedReplies_data();
    void feedReplies();
    void manualCheckShowsTransportErrors_data();
    void manualCheckShowsTransportErrors();
    void feedThroughTheSystemProxy();
};

void TestUpdaterEngine::initTestCase()
{
    QVERIFY(configHome.isValid());
    // QStandardPaths takes GenericConfigLocation from XDG_CONFIG_HOME, so production preferences
    // land in configHome; productionSeams checks that path.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
}

void TestUpdaterEngine::launches_data()
{
    QTest::addColumn<QVariant>("secondLaunch"); // invalid: absent
    QTest::addColumn<QVariant>("automatic");
    QTest::addColumn<bool>("requests");

    const QVariant absent;
    // Rows expect a request only when SecondLaunchFlag is the text "true" in any case; a boolean
    // true or a list does not count. automaticallyChecksForUpdates blocks it only as the text
    // "false" in any case; empty, other text, boolean false, 0 or a list still allow it.
    QTest::newRow("first launch") << absent << absent << false;
    QTest::newRow("second launch") << QVariant("true") << absent << true;
    QTest::newRow("flag in capitals") << QVariant("TRUE") << absent << true;
    QTest::newRow("flag false") << QVariant("false") << absent << false;
    QTest::newRow("flag other text") << QVariant("yes") << absent << false;
    QTest::newRow("flag a boolean") << QVariant(true) << absent << false;
    QTest::newRow("flag a list") << QVariant(QStringList{"true"}) << absent << false;
    QTest::newRow("automatic empty") << QVariant("true") << QVariant("") << true;
    QTest::newRow("automatic true") << QVariant("true") << QVariant("true") << true;
    QTest::newRow("automatic other text") << QVariant("true") << QVariant("no") << true;
    QTest::newRow("automatic false") << QVariant("true") << QVariant("false") << false;
    QTest::newRow("automatic FALSE") << QVariant("true") << QVariant("FALSE") << false;
    QTest::newRow("automatic a boolean false") << QVariant("true") << QVariant(false) << true;
    QTest::newRow("automatic a number 0") << QVariant("true") << QVariant(0) << true;
    QTest::newRow("automatic a list") << QVariant("true") << QVariant(QStringList{"false"}) << true;
}

void TestUpdaterEngine::launches()
{
    QFETCH(QVariant, secondLaunch);
    QFETCH(QVariant, automatic);
    QFETCH(bool, requests);

    Engine engine;
    if (secondLaunch.isValid())
        engine.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), secondLaunch);
    if (automatic.isValid())
        engine.preferences.values.insert(QStringLiteral("automaticallyChecksForUpdates"), automatic);
    UpdaterEngine::Init(kFeed, QStringLiteral("Bramholt"));

    QCOMPARE(engine.requested(), requests);
    // The resolver is asked for feed.example only in rows that request, and nothing is looked up
    // otherwise.
    QCOMPARE(engine.resolver.asked, requests ? QStringList{"feed.example"} : QStringList());
    // Init leaves SecondLaunchFlag as "true" whatever it held before, while the automatic
    // preference stays as given, absent included.
    QCOMPARE(engine.preferences.values.value(QStringLiteral("SecondLaunchFlag")), QVariant("true"));
    QCOMPARE(engine.preferences.values.value(QStringLiteral("automaticallyChecksForUpdates")), automatic);
    QVERIFY(engine.notifier.messages.isEmpty());
}

void TestUpdaterEngine::firstLaunchThenSecond()
{
    Engine engine;
    UpdaterEngine::Init(kFeed, QStringLiteral("Bramholt"));
    QVERIFY(!engine.requested());
    // The first launch's only write is the flag, with no request; the second Init finds it and
    // requests, as an automatic check with Manually false.
    QCOMPARE(engine.preferences.writes, QStringList{"SecondLaunchFlag=true"});
    UpdaterEngine::Init(kFeed, QStringLiteral("Bramholt"));
    QVERIFY(engine.requested());
    QVERIFY(!UpdaterEngine::state().Manually);
}

void TestUpdaterEngine::framework_data()
{
    QTest::addColumn<bool>("bundle");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QStringList>("startCalls"); // after "load:<bundle>"
    QTest::addColumn<QStringList>("menuCalls");

    // With the bundle loaded, the loader is asked to create, then for a background check only when
    // its own automatic setting is on; the menu then asks it for an interactive check. A bundle
    // that fails to load gets no further calls, and the engine requests the feed itself.
    QTest::newRow("loads, checks automatically")
        << true << true << true << QStringList{"create", "background"} << QStringList{"interactive"};
    QTest::newRow("loads, no automatic check")
        << true << true << false << QStringList{"create"} << QStringList{"interactive"};
    QTest::newRow("does not load") << true << false << true << QStringList() << QStringList();
}

// With the framework loaded the engine requests nothing and leaves every
// check to it; the launch is still recorded.
void TestUpdaterEngine::framework()
{
    QFETCH(bool, bundle);
    QFETCH(bool, loads);
    QFETCH(bool, automatic);
    QFETCH(QStringList, startCalls);
    QFETCH(QStringList, menuCalls);

    Engine engine;
    if (bundle)
        engine.addFramework();
    FakeExternalUpdaterLoader loader;
    loader.loads = loads;
    loader.automatic = automatic;
    // The flag is set so that without the framework Init would request, which lets requested()
    // show whether the framework took over.
    engine.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), QStringLiteral("true"));
    UpdaterEngine::Init(kFeed, QStringLiteral("Bramholt"));

    const QString load =
        QStringLiteral("load:") + engine.folder.filePath(QStringLiteral("Sparkle.framework"));
    QCOMPARE(loader.calls, QStringList{load} + startCalls);
    QCOMPARE(engine.requested(), !loads);
    QCOMPARE(engine.preferences.values.value(QStringLiteral("SecondLaunchFlag")), QVariant("true"));
    // The framework's own setting stands for the preference.
    if (loads)
        QCOMPARE(UpdaterEngine::automaticallyCheckForUpdates(), automatic);

    // Clears the start-up calls so only those made by the menu action are compared.
    loader.calls.clear();
    engine.app._HelpCheckForUpdates_Action();
    QCOMPARE(loader.calls, menuCalls);
    QVERIFY(engine.notifier.messages.isEmpty());
}

void TestUpdaterEngine::menuWithoutFrameworkDoesNothing()
{
    Engine engine;
    FakeExternalUpdaterLoader loader;
    engine.preferences.values.insert(QStringLiteral("LastUpdateVersion"), QStringLiteral("5.1.0"));
    UpdaterEngine::Init(kFeed, QStringLiteral("Bramholt"));
    QVERIFY(loader.calls.isEmpty()); // no bundle: the loader is not asked
    // Clearing writes first lets the check below see that the menu action stores nothing, so
    // LastUpdateVersion keeps 5.1.0.
    engine.preferences.writes.clear();
    // The action returns true, yet neither requests, writes nor notifies.
    QVERIFY(engine.app._HelpCheckForUpdates_Action());
    QVERIFY(!engine.requested());
    QVERIFY(engine.preferences.writes.isEmpty());
    QVERIFY(engine.notifier.messages.isEmpty());
}

void TestUpdaterEngine::manualCheckClearsTheOfferFirst_data()
{
    QTest::addColumn<bool>("resolves");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("lastVersion");

    // A manual check clears LastUpdateVersion before anything else, so it is empty even when the
    // host is unknown and only the no-connection message is shown; an automatic check with an
    // unknown host keeps 5.1.0 and stays silent.
    QTest::newRow("manual, host resolves") << true << true << QStringList() << "";
    QTest::newRow("manual, host unknown") << false << true << QStringList{kNoConnection} << "";
    QTest::newRow("automatic, host unknown") << false << false << QStringList() << "5.1.0";
}

void TestUpdaterEngine::manualCheckClearsTheOfferFirst()
{
    QFETCH(bool, resolves);
    QFETCH(bool, manual);
    QFETCH(QStringList, messages);
    QFETCH(QString, lastVersion);

    Engine engine;
    if (!resolves)
        engine.resolver.table.clear();
    engine.preferences.values.insert(QStringLiteral("LastUpdateVersion"), QStringLiteral("5.1.0"));
    // SecondLaunchFlag is absent, so Init itself starts no request and the check below is the only
    // one.
    UpdaterEngine::Init(kFeed, QStringLiteral("Bramholt"));
    UpdaterEngine::state().TestWindowsOnMac = true;
    if (manual)
        UpdaterEngine::CheckForUpdates();
    else
        UpdaterEngine::SearchUpdate(false);

    QCOMPARE(engine.notifier.messages, messages);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), lastVersion);
    QCOMPARE(engine.requested(), resolves);
    // Manually records which of the two entry points started the check.
    QCOMPARE(UpdaterEngine::state().Manually, manual);
}

void TestUpdaterEngine::domainName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("domain");
    QTest::newRow("no slashes") << "feed.example/bramholt"
                                << "";
    QTest::newRow("ends after the host") << "https://feed.example"
                                         << "feed.example";
    QTest::newRow("with a path") << kFeed << "feed.example";
    QTest::newRow("with a port") << "https://feed.example:8443/x"
                                 << "feed.example:8443";
    QTest::newRow("with a user") << "https://u@feed.example/x"
                                 << "u@feed.example";
    QTest::newRow("nothing after //") << "https://"
                                      << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUpdaterEngine::domainName()
{
    QFETCH(QString, url);
    QFETCH(QString, domain);
    QCOMPARE(UpdaterEngine::findDomainName(url), domain);
}

// A feed URL with a port is reachable: the look-up asks for the host alone.
void TestUpdaterEngine::onlyTheHostIsResolved()
{
    Engine engine;
    engine.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), QStringLiteral("true"));
    UpdaterEngine::Init(QStringLiteral("https://feed.example:8443/bramholt/Bramholt.xml"),
                        QString("Bramholt"));
    // domainName keeps the port, but the resolver is asked only for feed.example, and the request
    // still starts.
    QCOMPARE(UpdaterEngine::state().domainName, QStringLiteral("feed.example:8443"));
    QCOMPARE(engine.resolver.asked, QStringList{"feed.example"});
    QVERIFY(engine.requested());
}

void TestUpdaterEngine::appNameFromExecutable_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    // The rows expect the first occurrence of an ending to be cut wherever it stands: "a.app.app"
    // keeps its second ".app" and "my.exemplar" loses ".exe" from its middle.
    QTest::newRow(".debug.app") << "Bramholt.debug.app"
                                << "Bramholt";
    QTest::newRow(".exe") << "Bramholt.exe"
                          << "Bramholt";
    QTest::newRow("plain") << "Bramholt"
                           << "Bramholt";
    QTest::newRow("first occurrence only") << "a.app.app"
                                           << "a.app";
    QTest::newRow("inside the name") << "my.exemplar"
                                     << "mymplar";
}

void TestUpdaterEngine::appNameFromExecutable()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QCOMPARE(UpdaterEngine::appNameFromExecutable(file), name);
}

void TestUpdaterEngine::plainHttpFeedIsRefused()
{
    Engine engine;
    engine.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), QStringLiteral("true"));
    UpdaterEngine::Init(QStringLiteral("http://feed.example/bramholt/Bramholt.xml"),
                        QStringLiteral("Bramholt"));
    // An http feed URL is refused before any request, with the https-only reason after the common
    // error text.
    QVERIFY(!engine.requested());
    QCOMPARE(engine.notifier.messages,
             QStringList{"An error occurred in retrieving update information. Please try again later.\n\n"
                         "Only https addresses are accepted."});
}

void TestUpdaterEngine::newCheckAbortsTheLastOne()
{
    Engine engine;
    UpdaterEngine::Init(kFeed, QStringLiteral("Bramholt"));
    UpdaterEngine::SearchUpdate(true);
    // QPointer turns null once the first socket is deleted, which the last line waits for.
    QPointer<UpdateHTTPSocket> first = UpdaterEngine::state().updatesocket;
    QVERIFY(first && first->isBusy());
    // A second check replaces the socket: the first stops being busy and the new one is under way.
    UpdaterEngine::SearchUpdate(true);
    QVERIFY(UpdaterEngine::state().updatesocket != first);
    QVERIFY(engine.requested());
    QVERIFY(!first || !first->isBusy());
    // Waiting lets the event loop run, so a deletion posted to it can take place;
    // FeedPeer::kWaitMs bounds the wait.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), FeedPeer::kWaitMs);
}

namespace {

// A translation of one text, as a language pack would give it.
class OneText final : public QTranslator {
public:
    // Answers only the no-connection text in the UpdaterEngine context; a null QString for
    // anything else makes Qt fall back to the source text.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "UpdaterEngine") == 0 && qstrcmp(source, "kNoInternetConnection") == 0)
            return QStringLiteral("Keine Internetverbindung.");
        return {};
    }
    // installTranslator returns false for a translator that reports itself empty, which the test's
    // QVERIFY would reject.
    bool isEmpty() const override { return false; }
};

} // namespace

// Each use looks the text up again: a translation installed or removed later
// is followed, and a text without one stays English.
void TestUpdaterEngine::textsFollowTheTranslationInForce()
{
    OneText german;
    QVERIFY(QCoreApplication::installTranslator(&german));
    QCOMPARE(UpdaterEngine::kNoInternetConnection(), QStringLiteral("Keine Internetverbindung."));
    QCOMPARE(UpdaterEngine::kLanguage(), QStringLiteral("?"));
    QVERIFY(QCoreApplication::removeTranslator(&german));
    QCOMPARE(UpdaterEngine::kNoInternetConnection(), kNoConnection);
}

// Without test seams: preferences in Bramholt/Preferences.conf of the user's
// configuration folder, written through; the system's resolver.
void TestUpdaterEngine::productionSeams()
{
    // With XDG_CONFIG_HOME set in initTestCase, this path must lie inside configHome, as the next
    // line checks.
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Bramholt/Preferences.conf");
    QCOMPARE(file, configHome.filePath(QStringLiteral("Bramholt/Preferences.conf")));
    UpdaterEngine::reset();
    // The value is in the INI file as soon as the setter returns, as an independent QSettings
    // reading the file shows.
    UpdaterEngine::setLastUpdateVersion(QStringLiteral("5.1.0"));
    QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("LastUpdateVersion")),
             QVariant(QStringLiteral("5.1.0")));
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QStringLiteral("5.1.0"));
    // The same value again is not written again (the file, taken away, stays away).
    QVERIFY(QFile::remove(file));
    UpdaterEngine::setLastUpdateVersion(QStringLiteral("5.1.0"));
    QVERIFY(!QFile::exists(file));
    // An empty value differs from 5.1.0, so it is written and the file reappears.
    UpdaterEngine::setLastUpdateVersion(QString());
    QVERIFY(QFile::exists(file));
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QString());
    // Removed so no preferences file is left in configHome for later tests.
    QVERIFY(QFile::remove(file));

    // The system resolver returns a literal address unchanged and an empty name as empty.
    QCOMPARE(HostResolver::instance().resolve(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    QCOMPARE(HostResolver::instance().resolve(QString()), QString());
}

void TestUpdaterEngine::secondLaunchFetchesTheFeed()
{
    FeedPeer &feed = FeedPeer::shared();
    // Direct: no holding proxy, so requests reach the peer; the first Init records the launch, the
    // second fetches.
    Engine engine(Engine::Route::Direct);
    UpdaterEngine::Init(feed.feedURL(), QStringLiteral("Bramholt"));
    UpdaterEngine::Init(feed.feedURL(), QStringLiteral("Bramholt"));
    // The offer arrives asynchronously; one GET was made for the feed path, version and download
    // link come from the peer's feed, and the version is stored as LastUpdateVersion.
    QTRY_COMPARE_WITH_TIMEOUT(engine.ui.offers.size(), 1, FeedPeer::kWaitMs);
    QCOMPARE(feed.requests(), QStringList{"GET /bramholt/Bramholt.xml"});
    QCOMPARE(engine.ui.offers.first().version, QStringLiteral("5.1.0"));
    QCOMPARE(engine.ui.offers.first().downloadURL, feed.url(QStringLiteral("/install.exe")));
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QStringLiteral("5.1.0"));
    // The request carries nothing of the engine's own.
    const QuorvaneStub::Record request = feed.records().first();
    QVERIFY(request.header("Authorization").isEmpty());
    QVERIFY(request.header("x-api-key").isEmpty());
}

void TestUpdaterEngine::feedReplies_data()
{
    // The reply is scripted on the shared peer; httpsRequests counts the requests the peer
    // received over https.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("offered"); // the version, empty: none
    QTest::addColumn<int>("httpsRequests");

    const QString feedPath = QStringLiteral("/bramholt/Bramholt.xml");
    auto feedOf = [](const char *version) {
        return QByteArray("<rss><channel><item><enclosure sparkle:version=\"") + version +
               "\"/></item></channel></rss>";
    };
    // Four redirects take five requests; a fifth redirect is refused after the fifth request, and
    // its message is shown although the check is not manual. Relative hops count the same way: two
    // hops, three requests.
    QTest::newRow("four redirects followed")
        << FeedPeer::redirect(feedPath, 4, Location::Absolute) << QStringList() << "5.1.0" << 5;
    QTest::newRow("the fifth refused, also at start-up")
        << FeedPeer::redirect(feedPath, 5, Location::Absolute)
        << QStringList{kFailedToFind + "Too many redirects."} << "" << 5;
    QTest::newRow("relative hops resolved")
        << FeedPeer::redirect(feedPath, 2, Location::Relative) << QStringList() << "5.1.0" << 3;
    // A hop to plain http is refused without being followed: one request, and none made over http.
    QTest::newRow("hop to http refused")
        << FeedPeer::redirect(feedPath, 1, Location::PlainHttp)
        << QStringList{kFailedToFind + "Only https addresses are accepted."} << "" << 1;
    // A redirect with an empty or missing Location, or a 404, is not treated as a failure: its
    // body is read as the feed and its version offered.
    Fault empty = FeedPeer::redirect(feedPath, 1, Location::Empty);
    empty.body = feedOf("5.2.0");
    QTest::newRow("empty Location: its body is read") << empty << QStringList() << "5.2.0" << 1;
    Fault missing = FeedPeer::redirect(feedPath, 1, Location::Missing);
    missing.status = 301;
    missing.body = feedOf("5.3.0");
    QTest::newRow("no Location: its body is read") << missing << QStringList() << "5.3.0" << 1;
    Fault notFound = Fault::make(Fault::Kind::Status, "GET", feedPath);
    notFound.status = 404;
    notFound.body = feedOf("5.4.0");
    QTest::newRow("404: its body is read") << notFound << QStringList() << "5.4.0" << 1;
    // A body cut off after 100 bytes does not parse, so nothing is offered and no message is
    // shown.
    Fault cut = Fault::make(Fault::Kind::CutBody, "GET", feedPath);
    cut.bytes = 100;
    QTest::newRow("cut feed: nothing offered") << cut << QStringList() << "" << 1;
    // Read only up to 1 MiB: the comment after the feed is cut, so it does not parse.
    Fault huge = Fault::make(Fault::Kind::Status, "GET", feedPath);
    huge.status = 200;
    // The kFeedCap bytes of filler alone exceed the cap, so the closing "-->" lies beyond what is
    // read and even the 5.5.0 item before it is not offered.
    huge.body = feedOf("5.5.0") + "<!--" + QByteArray(UpdaterEngine::kFeedCap, 'x') + "-->";
    QTest::newRow("feed past 1 MiB: not read") << huge << QStringList() << "" << 1;
}

// At start-up (no manual check) the reply decides what is offered; redirects
// are followed four times, over https only.
void TestUpdaterEngine::feedReplies()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, messages);
    QFETCH(QString, offered);
    QFETCH(int, httpsRequests);

    FeedPeer &feed = FeedPeer::shared();
    // Scripted before Init so the engine's first request meets this reply.
    feed.stub.scriptFault(fault);
    Engine engine(Engine::Route::Direct);
    engine.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), QStringLiteral("true"));
    UpdaterEngine::Init(feed.feedURL(), QStringLiteral("Bramholt"));
    // The check is over once the socket stops being busy; only then are offers and messages
    // compared.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.requested(), FeedPeer::kWaitMs);
    QCOMPARE(engine.ui.offers.size(), offered.isEmpty() ? 0 : 1);
    if (!offered.isEmpty())
        QCOMPARE(engine.ui.offers.first().version, offered);
    QCOMPARE(engine.notifier.messages, messages);
    QCOMPARE(feed.requests().size(), httpsRequests);
    // No request ever reaches the peer over plain http, the refused-hop row included.
    QVERIFY(feed.requests(QStringLiteral("http")).isEmpty());
}

void TestUpdaterEngine::manualCheckShowsTransportErrors_data()
{
    QTest::addColumn<Fault>("fault");
    // Two transport failures: the connection dropped, and a certificate the client does not trust.
    QTest::newRow("dropped") << Fault::make(Fault::Kind::Drop, "GET", "/bramholt/Bramholt.xml", 0);
    QTest::newRow("untrusted certificate")
        << Fault::make(Fault::Kind::UntrustedCertificate, "GET", "/bramholt/Bramholt.xml", 0);
}

// A check the user asked for says why it failed; the start-up check does not.
void TestUpdaterEngine::manualCheckShowsTransportErrors()
{
    QFETCH(Fault, fault);
    FeedPeer &feed = FeedPeer::shared();
    feed.stub.scriptFault(fault);
    Engine engine(Engine::Route::Direct);
    engine.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), QStringLiteral("true"));
    UpdaterEngine::Init(feed.feedURL(), QStringLiteral("Bramholt"));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.requested(), FeedPeer::kWaitMs);
    // The start-up check meeting the same failure ends without a message.
    QVERIFY(engine.notifier.messages.isEmpty());

    UpdaterEngine::state().TestWindowsOnMac = true;
    UpdaterEngine::CheckForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(!engine.requested(), FeedPeer::kWaitMs);
    QCOMPARE(engine.notifier.messages.size(), 1);
    const QString message = engine.notifier.messages.first();
    // One message: the common error text followed by some reason, whose wording the test leaves
    // open.
    QVERIFY2(message.startsWith(kFailedToFind) && message.size() > kFailedToFind.size(), qPrintable(message));
    QVERIFY(engine.ui.offers.isEmpty());
}

// The configured HTTP proxy carries the feed request as a CONNECT tunnel.
void TestUpdaterEngine::feedThroughTheSystemProxy()
{
    FeedPeer &feed = FeedPeer::shared();
    Engine engine(Engine::Route::Direct);
    // The proxy is the peer's plain http port, so the https feed request must arrive there as a
    // CONNECT.
    engine.network.root = proxyAt(QStringLiteral("127.0.0.1"), feed.stub.plainUrl().port());
    engine.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), QStringLiteral("true"));
    UpdaterEngine::Init(feed.feedURL(), QStringLiteral("Bramholt"));
    QTRY_COMPARE_WITH_TIMEOUT(engine.ui.offers.size(), 1, FeedPeer::kWaitMs);
    // One CONNECT names the peer's https port, and the feed GET then arrives through the tunnel as
    // the only https request.
    QCOMPARE(feed.requests(QStringLiteral("http")),
             QStringList{QStringLiteral("CONNECT 127.0.0.1:%1").arg(feed.stub.url().port())});
    QCOMPARE(feed.requests(), QStringList{"GET /bramholt/Bramholt.xml"});
}

QTEST_GUILESS_MAIN(TestUpdaterEngine)
#include "tst_updaterengine.moc"
