#include "service/ServiceConnection.h"

#include "service/ServiceTls.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const char *const kJobProperty = "bramholtJobId";

// The reply came as a whole HTTP answer, whatever its status. Errors of the
// network layer (refused, dropped mid-body, TLS, time-out, cancelled) and a
// body whose framing broke mean the answer is not complete.
bool isWholeHttpReply(const QNetworkReply *reply)
{
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const QNetworkReply::NetworkError code = reply->error();
    const bool networkLayer =
        code >= QNetworkReply::ConnectionRefusedError && code <= QNetworkReply::UnknownNetworkError;
    return !networkLayer && code != QNetworkReply::ProtocolFailure;
}

} // namespace

ServiceConnection::ServiceConnection(QObject *parent)
    : QObject(parent), manager(new QNetworkAccessManager(this))
{
}

ServiceConnection::~ServiceConnection()
{
    abort();
}

void ServiceConnection::setRequestHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header = {name, value};
            return;
        }
    }
    headers.append({name, value});
}

void ServiceConnection::setRequestBody(const QByteArray &requestBody, const QByteArray &type)
{
    body = requestBody;
    contentType = type;
}

void ServiceConnection::send(const QByteArray &method, const QUrl &url, qint64 jobId)
{
    const QByteArray sendBody = std::exchange(body, {});
    const QByteArray sendType = std::exchange(contentType, {});
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        failLater(QStringLiteral("The service address %1 is not an https address.")
                      .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery)),
                  jobId);
        return;
    }
    QString tlsError;
    const std::optional<QSslConfiguration> tls = ServiceTls::configuration(&tlsError);
    if (!tls) {
        failLater(tlsError, jobId);
        return;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(*tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(transferTimeout.count()));
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);
    if (!sendType.isEmpty())
        request.setRawHeader("Content-Type", sendType);
    QNetworkReply *reply = sendBody.isEmpty() ? manager->sendCustomRequest(request, method)
                                              : manager->sendCustomRequest(request, method, sendBody);
    reply->setProperty(kJobProperty, jobId);
    inFlight.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void ServiceConnection::finish(QNetworkReply *reply)
{
    inFlight.removeOne(reply);
    reply->deleteLater();
    const qint64 jobId = reply->property(kJobProperty).toLongLong();
    if (isWholeHttpReply(reply)) {
        Q_EMIT pageReceived(this, reply->request().url(),
                            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                            reply->readAll(), jobId);
    } else {
        Q_EMIT error(this, reply->errorString(), jobId);
    }
}

// A send that cannot start still ends in the error signal, after send() has
// returned, as a network failure would.
void ServiceConnection::failLater(const QString &reason, qint64 jobId)
{
    QMetaObject::invokeMethod(
        this, [this, reason, jobId] { Q_EMIT error(this, reason, jobId); }, Qt::QueuedConnection);
}

void ServiceConnection::abort()
{
    const QList<QNetworkReply *> dropped = std::exchange(inFlight, {});
    for (QNetworkReply *reply : dropped) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

QList<qint64> ServiceConnection::jobsInFlight() const
{
    QList<qint64> jobs;
    for (const QNetworkReply *reply : inFlight)
        jobs << reply->property(kJobProperty).toLongLong();
    return jobs;
}
