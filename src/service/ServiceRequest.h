#pragma once

#include <QString>
#include <QUrl>

class ServiceConnection;

// The build switch between the live and the test ticketing service. The false
// side is built but never runs in this build.
constexpr bool kUseLiveService = BRAMHOLT_USE_LIVE_SERVICE;

// The set-up every request to the ticketing service shares: the service
// configuration, the URL of an operation for a booking, the three headers.
namespace ServiceRequest {

enum class Operation { FetchCoupons, PrintReport };
// The coupon reset sends the gateway key last; every other request first.
enum class HeaderOrder { GatewayKeyFirst, GatewayKeyLast };

// A base address with the gateway key that goes with it.
struct Endpoint {
    QString baseAddress;
    QString gatewayKey;
};

// The live configuration (QuorvaneURL, LiveGatewayKey) or the test one
// (QuorvaneURLDev, TestGatewayKey), from the installation's settings.
Endpoint endpoint(bool live);
// The configuration the fetch and the main window's reports use.
inline Endpoint current()
{
    return endpoint(kUseLiveService);
}

// base + "/coupons/" + reference [+ "/printReport"]. The reference is one path
// segment: everything but letters, digits and "-._~" is percent-encoded, so
// an ordinary reference goes on the wire unchanged and none can reach
// another path, a query or a fragment.
QUrl url(const Endpoint &endpoint, const QString &reference, Operation operation);

// x-api-key, Authorization (ApiKey as it is) and User-Agent ("Bramholt/" +
// ShortVersion), in the given order, replacing earlier values.
void setHeaders(ServiceConnection &connection, const Endpoint &endpoint, HeaderOrder order);

} // namespace ServiceRequest
