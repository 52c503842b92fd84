/*
 * Reads the HTTP proxy of the current network set from the network configuration store and writes
 * it into a socket's proxy fields. SetSocketProxyMac walks a chain of maps: the current-set path,
 * that set's Network entry, its Service table, then each service's link to its own settings. A
 * value of the wrong type ends the walk and leaves the socket as it was. FindProxyInNetworkService
 * handles one table entry and tells the loop whether to go on. Every value is type-checked because
 * the store returns untyped QVariants.
 */
#include "update/ProxyDiscovery.h"

#include "platform/NetworkConfigStore.h"
#include "update/HttpSocket.h"

namespace UpdaterEngine {

namespace {

using Store = NetworkConfigStore;

bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isNumber(const QVariant &value)
{
    // A Bool is not a number here, and neither is a numeric string, so a port stored as text
    // counts as absent.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A number as a whole number; a fraction is cut off, as the platform converts.
qint64 wholeNumber(const QVariant &value)
{
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        // NaN fails both comparisons and gives 0, which leaves the port unset; for example, 8080.9
        // becomes 8080.
        if (!(number > -9.2e18 && number < 9.2e18))
            return 0;
        return qint64(number);
    }
    return value.toLongLong();
}

// A boolean counts as itself; a number counts as on when it is not 0.
bool httpEnabled(const QVariant &flag)
{
    bool enabled = false;
    if (flag.typeId() == QMetaType::Bool)
        enabled = flag.toBool();
    if (isNumber(flag))
        enabled = wholeNumber(flag) != 0;
    return enabled;
}

} // namespace

void SetSocketProxy(HttpSocket &socket)
{
    SetSocketProxyMac(socket);
}

void SetSocketProxyMac(HttpSocket &socket)
{
    Store &preferences = Store::instance();
    // If the store cannot be opened, the socket keeps whatever proxy it already had.
    if (!preferences.open(QStringLiteral("Bramholt")))
        return;
    const QVariant setPath = preferences.value(Store::kCurrentSet);
    if (!isText(setPath))
        return;
    const QVariant currentSet = preferences.pathValue(setPath.toString());
    if (!isMap(currentSet))
        return;
    const QVariant network = currentSet.toMap().value(QStringLiteral("Network"));
    if (!isMap(network))
        return;
    const QVariant services = network.toMap().value(QStringLiteral("Service"));
    if (!isMap(services))
        return;
    const QVariantMap table = services.toMap();
    // Every entry is visited in the map's key order, so a later enabled service overwrites the
    // address or port an earlier one wrote.
    for (const QVariant &service : table) {
        if (FindProxyInNetworkService(socket, service, preferences) == ServiceWalk::Stop)
            return;
    }
}

ServiceWalk FindProxyInNetworkService(HttpSocket &socket, const QVariant &service,
                                      const NetworkConfigStore &preferences)
{
    if (!isMap(service))
        return ServiceWalk::Next;
    const QVariant link = service.toMap().value(Store::kLink);
    if (!isText(link))
        return ServiceWalk::Next;
    const QVariant networkService = preferences.pathValue(link.toString());
    // A link that resolves to nothing, unlike a missing link, ends the walk.
    if (!isMap(networkService))
        return ServiceWalk::Stop;
    const QVariant proxies = networkService.toMap().value(Store::kProxies);
    if (!isMap(proxies))
        return ServiceWalk::Next;
    const QVariantMap settings = proxies.toMap();
    if (!httpEnabled(settings.value(Store::kHTTPEnable)))
        return ServiceWalk::Next;
    const QVariant portValue = settings.value(Store::kHTTPPort);
    // The port and the address are read and written independently, so an entry may set one without
    // the other.
    const qint64 port = isNumber(portValue) ? wholeNumber(portValue) : 0;
    const QVariant hostValue = settings.value(Store::kHTTPProxy);
    const QString host = isText(hostValue) ? hostValue.toString() : QString();
    if (!host.isEmpty())
        socket.HTTPProxyAddress = host;
    // A port of 0 or below is left as it was, so the socket's own default applies.
    if (port > 0)
        socket.HTTPProxyPort = port;
    return ServiceWalk::Next;
}

} // namespace UpdaterEngine
