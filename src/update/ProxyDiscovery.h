#pragma once

#include <QVariant>

class HttpSocket;
class NetworkConfigStore;

// The HTTP proxy of the computer's current network set, copied into a socket
// before its request. It only reads the network configuration, reports
// nothing, and leaves the socket as it was where the configuration says
// nothing; the request goes ahead in every case.
namespace UpdaterEngine {

void SetSocketProxy(HttpSocket &socket);
void SetSocketProxyMac(HttpSocket &socket);

enum class ServiceWalk { Next, Stop };
// One entry of the current set's service table. Stop: the entry's link leads
// nowhere, which ends the whole discovery.
ServiceWalk FindProxyInNetworkService(HttpSocket &socket, const QVariant &service,
                                      const NetworkConfigStore &preferences);

} // namespace UpdaterEngine
