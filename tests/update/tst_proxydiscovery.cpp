/*
 * Checks how UpdaterEngine::SetSocketProxy fills an HttpSocket's HTTP proxy address and port from
 * a network configuration. The helpers below build that configuration as nested QVariantMaps: a
 * current-set path leads to a set whose Network/Service entries each link, by path, to a service
 * holding proxy settings. walk puts each built root into a MemoryNetworkConfigStore, calls
 * SetSocketProxy on a socket preloaded with earlier values and compares the result. The other
 * tests cover a store that will not open and the production store, read from
 * NetworkConfiguration.json in the application folder.
 */
#include "platform/AppFolder.h"
#include "platform/NetworkConfigStore.h"
#include "support/UpdateSupport.h"
#include "update/HttpSocket.h"
#include "update/ProxyDiscovery.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Store = NetworkConfigStore;

// The proxy settings of one network service.
QVariantMap proxies(const QVariant &enable, const QVariant &port, const QVariant &host)
{
    QVariantMap settings;
    // An invalid QVariant leaves its key out altogether, which is how rows test a missing flag,
    // port or host as opposed to one of the wrong type.
    if (enable.isValid())
        settings.insert(Store::kHTTPEnable, enable);
    if (port.isValid())
        settings.insert(Store::kHTTPPort, port);
    if (host.isValid())
        settings.insert(Store::kHTTPProxy, host);
    return settings;
}

// One entry of the current set's service table: a map whose Store::kLink value is a path from the
// root to the service.
QVariantMap linkTo(const QString &path)
{
    return {{Store::kLink, path}};
}

// A configuration whose current set lists `entries` (enumerated in key
// order) and whose services are `services`, by id under /NetworkServices.
QVariantMap configuration(const QVariantMap &entries, const QVariantMap &services)
{
    // The set is stored under Sets/S1 and reached only through the kCurrentSet path below, so rows
    // can break the walk at each step by replacing or removing one level.
    QVariantMap set{{QStringLiteral("Network"), QVariantMap{{QStringLiteral("Service"), entries}}}};
    return {{Store::kCurrentSet, QStringLiteral("/Sets/S1")},
            {QStringLiteral("Sets"), QVariantMap{{QStringLiteral("S1"), set}}},
            {QStringLiteral("NetworkServices"), services}};
}

// Wraps proxy settings under Store::kProxies, the key a linked service must have for its settings
// to be read.
QVariantMap service(const QVariantMap &proxySettings)
{
    return {{Store::kProxies, proxySettings}};
}

// One enabled service "A" with `settings`.
QVariantMap oneService(const QVariantMap &settings)
{
    return configuration({{QStringLiteral("A"), linkTo(QStringLiteral("/NetworkServices/A"))}},
                         {{QStringLiteral("A"), service(settings)}});
}

} // namespace

// Each slot runs SetSocketProxy against a different source: a memory store with built roots, a
// memory store that fails to open, and the production file store.
class TestProxyDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walk_data();
    void walk();
    void configurationThatCannotBeOpened();
    void productionStoreReadsTheApplicationFolder();
};

void TestProxyDiscovery::walk_data()
{
    // Each row gives a whole configuration root, the socket's values before the call and the
    // address and port expected after it.
    QTest::addColumn<QVariantMap>("root");
    QTest::addColumn<QString>("startAddress"); // what the socket held before
    QTest::addColumn<qint64>("startPort");
    QTest::addColumn<QString>("address");
    QTest::addColumn<qint64>("port");

    // none is an invalid QVariant, so proxies() omits that key for the row.
    const QVariant none;
    const QString host = QStringLiteral("proxy.example");
    auto one = [](const QVariant &enable, const QVariant &port, const QVariant &proxyHost) {
        return oneService(proxies(enable, port, proxyHost));
    };

    // Among these rows only the number 1, boolean true and the double 1.0 enable a service; the
    // text "1", a fraction, 0, false or no flag leave the socket as it was.
    QTest::newRow("enabled by number 1") << one(1, 3128, host) << "" << qint64(0) << host << qint64(3128);
    QTest::newRow("disabled by 0") << one(0, 3128, host) << "" << qint64(0) << "" << qint64(0);
    QTest::newRow("enabled by boolean") << one(true, 3128, host) << "" << qint64(0) << host << qint64(3128);
    QTest::newRow("boolean false") << one(false, 3128, host) << "" << qint64(0) << "" << qint64(0);
    QTest::newRow("flag as text") << one("1", 3128, host) << "" << qint64(0) << "" << qint64(0);
    QTest::newRow("flag missing") << one(none, 3128, host) << "" << qint64(0) << "" << qint64(0);
    QTest::newRow("flag a fraction") << one(0.5, 3128, host) << "" << qint64(0) << "" << qint64(0);
    QTest::newRow("flag as a double 1") << one(1.0, 3128, host) << "" << qint64(0) << host << qint64(3128);
    // The rows expect a port only as a positive number: a missing, 0, negative or text port leaves
    // the earlier port, here 0, while the host is still set.
    QTest::newRow("no port") << one(1, none, host) << "" << qint64(0) << host << qint64(0);
    QTest::newRow("port 0") << one(1, 0, host) << "" << qint64(0) << host << qint64(0);
    QTest::newRow("negative port") << one(1, -8080, host) << "" << qint64(0) << host << qint64(0);
    QTest::newRow("port as text") << one(1, "3128", host) << "" << qint64(0) << host << qint64(0);
    // Host and port are applied independently: an empty or non-text host is not used, yet port
    // 3128 still is.
    QTest::newRow("empty host, port") << one(1, 3128, "") << "" << qint64(0) << "" << qint64(3128);
    QTest::newRow("host not text") << one(1, 3128, 42) << "" << qint64(0) << "" << qint64(3128);
    // A configuration that enables nothing changes neither field, so values already on the socket
    // survive the call.
    QTest::newRow("earlier proxy kept, nothing enabled")
        << one(0, 3128, host) << "old.example" << qint64(81) << "old.example" << qint64(81);
    QTest::newRow("earlier port kept, only a host")
        << one(1, none, host) << "old.example" << qint64(81) << host << qint64(81);

    // A supplies both host and port, B only a host, so the outcome shows which fields each service
    // overrode.
    const QVariantMap servicesAB{{"A", service(proxies(1, 1111, "a.example"))},
                                 {"B", service(proxies(1, none, "b.example"))}};
    // Entries "1" and "2" are walked in key order: A sets a.example:1111, then B, also enabled,
    // replaces only the host, giving b.example:1111.
    QTest::newRow("last enabled wins, property by property")
        << configuration({{"1", linkTo("/NetworkServices/A")}, {"2", linkTo("/NetworkServices/B")}},
                         servicesAB)
        << "" << qint64(0) << "b.example" << qint64(1111);
    // Entries that are not maps, lack a link, have a non-text link or lead to a service without
    // proxies are passed over, and the walk goes on to A.
    QTest::newRow("entry not a map skipped")
        << configuration({{"1", QStringLiteral("junk")}, {"2", linkTo("/NetworkServices/A")}}, servicesAB)
        << "" << qint64(0) << "a.example" << qint64(1111);
    QTest::newRow("entry without link skipped")
        << configuration({{"1", QVariantMap{{"Name", "x"}}}, {"2", linkTo("/NetworkServices/A")}}, servicesAB)
        << "" << qint64(0) << "a.example" << qint64(1111);
    QTest::newRow("link not text skipped")
        << configuration({{"1", QVariantMap{{Store::kLink, 7}}}, {"2", linkTo("/NetworkServices/A")}},
                         servicesAB)
        << "" << qint64(0) << "a.example" << qint64(1111);
    QTest::newRow("service without proxies skipped")
        << configuration({{"1", linkTo("/NetworkServices/C")}, {"2", linkTo("/NetworkServices/A")}},
                         {{"A", service(proxies(1, 1111, "a.example"))}, {"C", QVariantMap{{"Name", "c"}}}})
        << "" << qint64(0) << "a.example" << qint64(1111);
    // A link to a missing service stops the walk: A, met first, still counts, while B after the
    // gap is never read.
    QTest::newRow("dead link ends the walk: before it counts")
        << configuration({{"1", linkTo("/NetworkServices/A")},
                          {"2", linkTo("/NetworkServices/Gone")},
                          {"3", linkTo("/NetworkServices/B")}},
                         servicesAB)
        << "" << qint64(0) << "a.example" << qint64(1111);
    QTest::newRow("dead link ends the walk: after it does not")
        << configuration({{"1", linkTo("/NetworkServices/Gone")}, {"2", linkTo("/NetworkServices/A")}},
                         servicesAB)
        << "" << qint64(0) << "" << qint64(0);
    // /Note exists but holds a text, added to every root by walk(), and a link to it stops the
    // walk as a missing service does.
    QTest::newRow("link to a text is dead")
        << configuration({{"1", linkTo("/Note")}, {"2", linkTo("/NetworkServices/A")}}, servicesAB) << ""
        << qint64(0) << "" << qint64(0);
    QTest::newRow("empty service table")
        << configuration({}, servicesAB) << "" << qint64(0) << "" << qint64(0);

    // The rows below damage one step of the path to the service table; each leaves the socket
    // untouched although service A is enabled.
    QVariantMap noService = oneService(proxies(1, 3128, host));
    noService[QStringLiteral("Sets")] = QVariantMap{{"S1", QVariantMap{{"Network", QVariantMap{}}}}};
    QTest::newRow("no Service entry") << noService << "" << qint64(0) << "" << qint64(0);
    QVariantMap noNetwork = oneService(proxies(1, 3128, host));
    noNetwork[QStringLiteral("Sets")] = QVariantMap{{"S1", QVariantMap{{"Network", "x"}}}};
    QTest::newRow("Network not a map") << noNetwork << "" << qint64(0) << "" << qint64(0);
    QVariantMap noSet = oneService(proxies(1, 3128, host));
    noSet.remove(Store::kCurrentSet);
    QTest::newRow("no current set") << noSet << "" << qint64(0) << "" << qint64(0);
    QVariantMap setNotText = oneService(proxies(1, 3128, host));
    setNotText[Store::kCurrentSet] = QVariantMap{};
    QTest::newRow("current set not text") << setNotText << "" << qint64(0) << "" << qint64(0);
    QVariantMap setGone = oneService(proxies(1, 3128, host));
    setGone[Store::kCurrentSet] = QStringLiteral("/Sets/Gone");
    QTest::newRow("current set's path leads nowhere") << setGone << "" << qint64(0) << "" << qint64(0);
}

void TestProxyDiscovery::walk()
{
    QFETCH(QVariantMap, root);
    QFETCH(QString, startAddress);
    QFETCH(qint64, startPort);
    QFETCH(QString, address);
    QFETCH(qint64, port);

    // SetSocketProxy is given only the socket, so the configuration it reads is the one held by
    // this store while it is in scope.
    MemoryNetworkConfigStore store;
    store.root = root;
    // Added to every root so the "link to a text is dead" row has a path that leads to a value
    // that is not a map.
    store.root.insert(QStringLiteral("Note"), QStringLiteral("a text, not a map"));
    HttpSocket socket;
    socket.HTTPProxyAddress = startAddress;
    socket.HTTPProxyPort = startPort;
    UpdaterEngine::SetSocketProxy(socket);
    QCOMPARE(socket.HTTPProxyAddress, address);
    QCOMPARE(socket.HTTPProxyPort, port);
}

void TestProxyDiscovery::configurationThatCannotBeOpened()
{
    MemoryNetworkConfigStore store;
    store.root = oneService(proxies(1, 3128, QStringLiteral("proxy.example")));
    // Even with an enabled proxy in root, a store that fails to open yields no proxy.
    store.opens = false;
    HttpSocket socket;
    UpdaterEngine::SetSocketProxy(socket);
    QCOMPARE(socket.HTTPProxyAddress, QString());
    QCOMPARE(socket.HTTPProxyPort, qint64(0));
}

// The production store is NetworkConfiguration.json in the application folder.
void TestProxyDiscovery::productionStoreReadsTheApplicationFolder()
{
    QTemporaryDir folder;
    // The production store looks for its file in the application folder, here an empty temporary
    // one, so the first call below finds no file.
    AppFolder::set(folder.path());
    HttpSocket socket;
    UpdaterEngine::SetSocketProxy(socket);
    QCOMPARE(socket.HTTPProxyAddress, QString()); // no file: no proxy

    QFile file(folder.filePath(QStringLiteral("NetworkConfiguration.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The JSON spells the keys out as the production file has them: CurrentSet, the __LINK__ entry
    // and the Proxies settings.
    file.write(R"({"CurrentSet": "/Sets/S1",
                   "Sets": {"S1": {"Network": {"Service": {"A": {"__LINK__": "/NetworkServices/A"}}}}},
                   "NetworkServices": {"A": {"Proxies": {"HTTPEnable": 1, "HTTPPort": 3128,
                                                         "HTTPProxy": "proxy.example"}}}})");
    file.close();
    UpdaterEngine::SetSocketProxy(socket);
    QCOMPARE(socket.HTTPProxyAddress, QStringLiteral("proxy.example"));
    QCOMPARE(socket.HTTPProxyPort, qint64(3128));

    // A fresh socket: the first one still holds proxy.example, and since a read that finds nothing
    // leaves earlier values in place, reusing it could not show that text which is not JSON gives
    // no proxy.
    HttpSocket another;
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not json");
    file.close();
    UpdaterEngine::SetSocketProxy(another);
    QCOMPARE(another.HTTPProxyAddress, QString());
    // Clears the folder again so later tests do not read this temporary one.
    AppFolder::set(QString());
}

QTEST_GUILESS_MAIN(TestProxyDiscovery)
#include "tst_proxydiscovery.moc"
