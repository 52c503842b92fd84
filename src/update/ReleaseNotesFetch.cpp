/*
 * Ties a private socket to the notes view. load checks the scheme, sets the proxy and starts the
 * GET. The reply handler decodes a 2xx body and emits loaded; a failure emits nothing.
 */
#include "update/ReleaseNotesFetch.h"

#include "update/ProxyDiscovery.h"

#include <QStringDecoder>

ReleaseNotesFetch::ReleaseNotesFetch(QObject *parent) : QObject(parent), socket(new HttpSocket(this))
{
    socket->setObjectName(QStringLiteral("notesSock"));
    socket->setBodyCap(kCap);
    connect(socket, &HttpSocket::PageReceived, this,
            [this](const QString &, int status, const InternetHeaders &, const QByteArray &body) {
                // A body cut at the cap arrives with kCap + 1 bytes, so this test drops a
                // truncated page instead of showing part of it.
                if (status < 200 || status > 299 || body.size() > kCap)
                    return;
                // Takes the charset from a byte order mark or the page's meta declaration, and
                // falls back to UTF-8.
                QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
                if (!decoder.isValid())
                    decoder = QStringDecoder(QStringDecoder::Utf8);
                Q_EMIT loaded(decoder.decode(body));
            });
}

bool ReleaseNotesFetch::load(const QString &url)
{
    // Closing first means an earlier fetch cannot emit loaded after an address is refused.
    socket->Close();
    if (!url.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive))
        return false;
    UpdaterEngine::SetSocketProxy(*socket);
    socket->Get(url);
    return true;
}
