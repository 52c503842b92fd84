#pragma once

#include <QString>
#include <QtGlobal>

class HttpSocket;
class InternetHeaders;

// The one redirect step of the update's requests (the feed and the
// installer): a 3xx reply with a Location is followed on the same socket, at
// most four times in one request, a relative Location resolved against the
// address that answered. What the caller then says or does is its own.
namespace RedirectStep {

enum class Outcome {
    NotARedirect, // no 3xx: the reply is the answer
    Followed,     // the next request is out (or getHttps refused it and said why)
    TooMany,      // the fifth redirect: nothing followed
    NoLocation,   // a 3xx without a Location: nothing followed
};

// `redirects` counts the redirects met so far in this request.
Outcome take(HttpSocket &socket, qint64 &redirects, const QString &url, int status,
             const InternetHeaders &headers);

} // namespace RedirectStep
