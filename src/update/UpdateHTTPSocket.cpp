#include "update/UpdateHTTPSocket.h"

#include "update/FeedReader.h"
#include "update/UpdaterEngine.h"

#include <QUrl>

UpdateHTTPSocket::UpdateHTTPSocket(QObject *parent) : HttpSocket(parent)
{
    setBodyCap(UpdaterEngine::kFeedCap);
    connect(this, &HttpSocket::PageReceived, this, &UpdateHTTPSocket::onPageReceived);
    connect(this, &HttpSocket::Error, this, &UpdateHTTPSocket::onError);
}

void UpdateHTTPSocket::onPageReceived(const QString &url, int status, const InternetHeaders &headers,
                                      const QByteArray &body)
{
    if (status >= 300 && status <= 399) {
        ++RedirectCount;
        if (RedirectCount >= 5) {
            UpdaterEngine::DisplayError(QStringLiteral("Too many redirects."));
            return;
        }
        const QString location = headers.Value(QStringLiteral("Location"));
        if (!location.isEmpty()) {
            // A relative location names a place on the server that answered.
            UpdaterEngine::getHttps(*this, QUrl(url).resolved(QUrl(location)).toString());
            return;
        }
    }
    UpdaterEngine::GotXML(body);
}

// A check the user asked for says why it failed; the start-up check stays quiet.
void UpdateHTTPSocket::onError(int)
{
    if (UpdaterEngine::state().Manually)
        UpdaterEngine::DisplayError(errorString());
}
