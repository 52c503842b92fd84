/*
 * Decides whether a reply is a redirect to follow. If it is, RedirectStep sends the next request
 * on the same socket through UpdaterEngine::getHttps and counts the step in the caller's counter.
 */
#include "update/RedirectStep.h"

#include "update/HttpSocket.h"
#include "update/UpdaterEngine.h"

#include <QUrl>

namespace {
constexpr qint64 kRedirectLimit = 5;
}

RedirectStep::Outcome RedirectStep::take(HttpSocket &socket, qint64 &redirects, const QString &url,
                                         int status, const InternetHeaders &headers)
{
    if (status < 300 || status > 399)
        return Outcome::NotARedirect;
    // The step is counted before Location is read, so a 3xx reply without a Location still uses
    // one up.
    if (++redirects >= kRedirectLimit)
        return Outcome::TooMany;
    const QString location = headers.Value(QStringLiteral("Location"));
    if (location.isEmpty())
        return Outcome::NoLocation;
    // A relative location names a place on the server that answered.
    UpdaterEngine::getHttps(socket, QUrl(url).resolved(QUrl(location)).toString());
    return Outcome::Followed;
}
