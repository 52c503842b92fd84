/*
 * A socket that handles its own replies. Each reply passes through RedirectStep first; only a
 * reply that is not a redirect, or a redirect without a Location, reaches UpdaterEngine::GotXML.
 * Errors are shown only during a manual check.
 */
#include "update/UpdateHTTPSocket.h"

#include "update/FeedReader.h"
#include "update/RedirectStep.h"
#include "update/UpdaterEngine.h"

UpdateHTTPSocket::UpdateHTTPSocket(QObject *parent) : HttpSocket(parent)
{
    // A feed larger than kFeedCap arrives cut off at kFeedCap + 1 bytes, and that is what goes to
    // GotXML.
    setBodyCap(UpdaterEngine::kFeedCap);
    connect(this, &HttpSocket::PageReceived, this, &UpdateHTTPSocket::onPageReceived);
    connect(this, &HttpSocket::Error, this, &UpdateHTTPSocket::onError);
}

void UpdateHTTPSocket::onPageReceived(const QString &url, int status, const InternetHeaders &headers,
                                      const QByteArray &body)
{
    switch (RedirectStep::take(*this, RedirectCount, url, status, headers)) {
    case RedirectStep::Outcome::Followed:
        return;
    case RedirectStep::Outcome::TooMany:
        UpdaterEngine::DisplayError(QStringLiteral("Too many redirects."));
        return;
    case RedirectStep::Outcome::NoLocation:
    // A 3xx reply without a Location falls through silently, and its body is passed to the feed
    // reader like any other.
    case RedirectStep::Outcome::NotARedirect:
        break;
    }
    UpdaterEngine::GotXML(body);
}

// A check the user asked for says why it failed; the start-up check stays quiet.
void UpdateHTTPSocket::onError(int)
{
    if (UpdaterEngine::state().Manually)
        UpdaterEngine::DisplayError(errorString());
}
