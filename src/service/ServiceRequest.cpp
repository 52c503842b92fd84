/*
 * Gives every ticketing-service request its shared set-up: it picks the live or test base address
 * and gateway key from the current settings, builds a booking's coupons URL (with or without the
 * print-report suffix), and sets the gateway key, authorization and user-agent headers on a
 * connection in the order the caller asks for.
 */
#include "service/ServiceRequest.h"

#include "core/App.h"
#include "platform/Config.h"
#include "service/ServiceConnection.h"

namespace ServiceRequest {

Endpoint endpoint(bool live)
{
    const Config &config = Config::current();
    return live ? Endpoint{config.QuorvaneURL, config.LiveGatewayKey}
                : Endpoint{config.QuorvaneURLDev, config.TestGatewayKey};
}

QUrl url(const Endpoint &endpoint, const QString &reference, Operation operation)
{
    // The default percent-encoding leaves only letters, digits and "-._~" as they are, so a
    // reference such as "AB/12" becomes the single segment "AB%2F12".
    QByteArray address = endpoint.baseAddress.toUtf8() + "/coupons/" + QUrl::toPercentEncoding(reference);
    if (operation == Operation::PrintReport)
        address += "/printReport";
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

void setHeaders(ServiceConnection &connection, const Endpoint &endpoint, HeaderOrder order)
{
    const App &app = App::instance();
    // Headers keep the position they first took on a connection, so the chosen order only takes
    // effect the first time each header is set on it.
    if (order == HeaderOrder::GatewayKeyFirst)
        connection.setRequestHeader("x-api-key", endpoint.gatewayKey.toUtf8());
    connection.setRequestHeader("Authorization", app.ApiKey.toUtf8());
    connection.setRequestHeader("User-Agent", "Bramholt/" + app.ShortVersion.toUtf8());
    if (order == HeaderOrder::GatewayKeyLast)
        connection.setRequestHeader("x-api-key", endpoint.gatewayKey.toUtf8());
}

} // namespace ServiceRequest
