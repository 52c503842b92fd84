#include "update/HttpSocket.h"

#include "service/ServiceTls.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <utility>

QString InternetHeaders::Value(const QString &name) const
{
    const QByteArray wanted = name.toLatin1();
    for (const auto &[key, value] : lines) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    }
    return {};
}

namespace {

int errorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return HttpSocket::kHostNotFound;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
        return HttpSocket::kConnectionLost;
    default:
        return HttpSocket::kOtherErrorBase + int(error);
    }
}

// Each Get's start, posted to the socket itself.
const QEvent::Type kStartEvent = QEvent::Type(QEvent::registerEventType());

bool hasBadPort(const QUrl &url)
{
    // QUrl refuses a port that is not a number of 0 to 65535; 0 names no port.
    return url.port() == 0 || (!url.isValid() && url.errorString().startsWith(u"Invalid port"));
}

} // namespace

HttpSocket::HttpSocket(QObject *parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)), pendingFailure(new QTimer(this)),
      idleWaitLimit(new QTimer(this))
{
    idleWaitLimit->setSingleShot(true);
    idleWaitLimit->setInterval(kIdleWaitLimit);
    connect(idleWaitLimit, &QTimer::timeout, this, &HttpSocket::postStart);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    pendingFailure->setSingleShot(true);
    pendingFailure->setInterval(0);
    connect(pendingFailure, &QTimer::timeout, this, [this] { Q_EMIT Error(pendingCode); });
}

HttpSocket::~HttpSocket()
{
    Close();
}

bool HttpSocket::isBusy() const
{
    return startPending || !reply.isNull() || pendingFailure->isActive();
}

void HttpSocket::Get(const QString &url)
{
    Close();
    requested = url;
    body.clear();
    announcedLength = 0;
    lastError.clear();
    const QUrl target(url);
    if (hasBadPort(target)) {
        failLater(kBadPort, QStringLiteral("The port of %1 is not valid.").arg(url));
        return;
    }
    if (!setProxy()) {
        failLater(kBadPort, QStringLiteral("The proxy port %1 is not valid.").arg(HTTPProxyPort));
        return;
    }
    // The request leaves from the event loop, after the work already waiting
    // there, so building the TLS set-up on first use never holds the caller.
    startPending = true;
    waitForIdle = false;
    postStart();
}

void HttpSocket::startWhenIdle()
{
    waitForIdle = startPending;
}

void HttpSocket::postStart()
{
    QCoreApplication::postEvent(this, new QEvent(kStartEvent), Qt::LowEventPriority);
}

void HttpSocket::customEvent(QEvent *event)
{
    // A Close or a newer Get may have come first; each Get starts once.
    if (event->type() != kStartEvent || !startPending)
        return;
    if (std::exchange(waitForIdle, false)) {
        // Work posted now would still run before the windows paint; the
        // dispatcher is about to sleep only once they have.
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                &HttpSocket::postStart, Qt::SingleShotConnection);
        idleWaitLimit->start();
        return;
    }
    startPending = false;
    idleWaitLimit->stop();
    QString tlsError;
    const std::optional<QSslConfiguration> tls = ServiceTls::configuration(&tlsError);
    if (!tls) {
        failLater(kOtherErrorBase + QNetworkReply::SslHandshakeFailedError, tlsError);
        return;
    }
    // Kept connections were verified against the trust of before; none is
    // in use here, as the previous request has been closed.
    if (trust.changed())
        manager->clearConnectionCache();
    QNetworkRequest request{QUrl(requested)};
    request.setSslConfiguration(*tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    reply = manager->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpSocket::readHeader);
    connect(reply, &QNetworkReply::readyRead, this, &HttpSocket::readBody);
    connect(reply, &QNetworkReply::finished, this, &HttpSocket::finish);
}

bool HttpSocket::setProxy()
{
    if (HTTPProxyAddress.isEmpty()) {
        manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return true;
    }
    const qint64 port = HTTPProxyPort == 0 ? 80 : HTTPProxyPort;
    if (port < 1 || port > 65535)
        return false;
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, HTTPProxyAddress, quint16(port)));
    return true;
}

void HttpSocket::Close()
{
    startPending = false;
    waitForIdle = false;
    idleWaitLimit->stop();
    pendingFailure->stop();
    if (!reply)
        return;
    QNetworkReply *ending = reply;
    reply = nullptr;
    disconnect(ending, nullptr, this, nullptr);
    ending->abort();
    ending->deleteLater();
}

// Reported from the event loop, like every other outcome of Get; a Close or a
// new Get before then cancels it.
void HttpSocket::failLater(int code, const QString &why)
{
    pendingCode = code;
    lastError = why;
    pendingFailure->start();
}

// The length as the server announced it, taken with the header: once the body
// has ended Qt fills in a length of its own.
void HttpSocket::readHeader()
{
    bool announced = false;
    const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&announced);
    announcedLength = announced && length > 0 ? length : 0;
}

void HttpSocket::readBody()
{
    if (!reply)
        return;
    const QByteArray arrived = reply->readAll();
    if (arrived.isEmpty())
        return;
    body += arrived;
    const bool pastCap = cap >= 0 && body.size() > cap;
    if (pastCap)
        body.truncate(cap + 1);
    const QNetworkReply *reading = reply;
    Q_EMIT ReceiveProgress(body.size(), announcedLength);
    if (reply != reading)
        return; // the handler closed this request or started another
    if (pastCap)
        deliverPage();
}

void HttpSocket::finish()
{
    const QNetworkReply *finishing = reply;
    if (!finishing)
        return;
    readBody();
    if (reply != finishing)
        return; // delivered at the cap, or the progress handler ended it
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        deliverPage();
        return;
    }
    const int code = errorCode(reply->error());
    lastError = reply->errorString();
    Close();
    Q_EMIT Error(code);
}

// Ends the request and hands over what arrived. The handler may start the next
// request on this socket, so nothing of this one is touched after the event.
void HttpSocket::deliverPage()
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const InternetHeaders headers(reply->rawHeaderPairs());
    const QByteArray received = std::exchange(body, QByteArray());
    const QString url = requested;
    Close();
    Q_EMIT PageReceived(url, status, headers, received);
}
