#include "service/ServiceConnection.h"

#include "service/ServiceTls.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

const char *const kJobProperty = "bramholtJobId";
const char *const kCapProperty = "bramholtReplyCap";
const char *const kDeadlineProperty = "bramholtDeadlineMs";
// Set on a reply that we abandoned, with the Failure that made us.
const char *const kCutOffProperty = "bramholtCutOff";

// Ends `reply` for `failure`; its finished signal then reports that failure.
// Only the first reason counts.
void cutOff(QNetworkReply *reply, ServiceConnection::Failure failure)
{
    if (reply->isFinished() || reply->property(kCutOffProperty).isValid())
        return;
    reply->setProperty(kCutOffProperty, QVariant::fromValue(failure));
    reply->abort();
}

// From inside the reply's own signals the cut-off waits for the event loop,
// so that no handler of ours runs inside the network layer's.
void cutOffSoon(QNetworkReply *reply, ServiceConnection::Failure failure)
{
    QMetaObject::invokeMethod(
        reply, [reply, failure] { cutOff(reply, failure); }, Qt::QueuedConnection);
}

// Our own reasons, in place of the network layer's "Operation canceled".
QString timedOutReason(std::chrono::milliseconds deadline)
{
    const QString limit = deadline == std::chrono::seconds(1)
                              ? QStringLiteral("1 second")
                              : QStringLiteral("%1 seconds").arg(double(deadline.count()) / 1000.0);
    return QStringLiteral("The service did not answer within %1.").arg(limit);
}

QString tooLargeReason(qint64 cap)
{
    return QStringLiteral("The reply is larger than %1 bytes.").arg(cap);
}

// The service is reached directly. Left to itself, Qt would send these
// requests through a proxy named in the environment (https_proxy): the
// program takes nothing from there, and only the software update has a
// proxy, from its own file.
QNetworkAccessManager *directManager(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    return manager;
}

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

ServiceConnection::ServiceConnection(QObject *parent) : QObject(parent), manager(directManager(this))
{
}

ServiceConnection::~ServiceConnection()
{
    abort();
}

qint64 ServiceConnection::replyCap(const QByteArray &method)
{
    return method == "GET" ? kFetchReplyCap : kAnswerCap;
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
    send(method, url, deadlineFromNow(), jobId);
}

void ServiceConnection::send(const QByteArray &method, const QUrl &url, const QDeadlineTimer &deadline,
                             qint64 jobId)
{
    const QByteArray sendBody = std::exchange(body, {});
    const QByteArray sendType = std::exchange(contentType, {});
    if (deadline.hasExpired()) {
        failLater(timedOutReason(transferTimeout), jobId, Failure::TimedOut);
        return;
    }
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
    if (trust.changed())
        renewManager();
    QNetworkRequest request(url);
    request.setSslConfiguration(*tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);
    if (!sendType.isEmpty())
        request.setRawHeader("Content-Type", sendType);
    QNetworkReply *reply = sendBody.isEmpty() ? manager->sendCustomRequest(request, method)
                                              : manager->sendCustomRequest(request, method, sendBody);
    reply->setProperty(kJobProperty, jobId);
    inFlight.append(reply);
    bound(reply, replyCap(method), deadline);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

// The deadline and the cap of one exchange. The timer lives and dies with the
// reply; the body is looked at as it arrives, so an oversize one is dropped
// after at most a cap and a chunk.
void ServiceConnection::bound(QNetworkReply *reply, qint64 cap, const QDeadlineTimer &deadline)
{
    reply->setProperty(kCapProperty, cap);
    reply->setProperty(kDeadlineProperty, qint64(transferTimeout.count()));
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, reply, [reply] { cutOff(reply, Failure::TimedOut); });
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    timer->start(std::max(left, std::chrono::milliseconds(1)));
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap)
            cutOffSoon(reply, Failure::TooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, cap] {
        if (reply->bytesAvailable() > cap)
            cutOffSoon(reply, Failure::TooLarge);
    });
}

void ServiceConnection::finish(QNetworkReply *reply)
{
    inFlight.removeOne(reply);
    reply->deleteLater();
    dropRetired();
    const qint64 jobId = reply->property(kJobProperty).toLongLong();
    const qint64 cap = reply->property(kCapProperty).toLongLong();
    const QVariant cut = reply->property(kCutOffProperty);
    if (cut.isValid() && cut.value<Failure>() == Failure::TimedOut) {
        const std::chrono::milliseconds deadline{reply->property(kDeadlineProperty).toLongLong()};
        Q_EMIT error(this, timedOutReason(deadline), jobId, Failure::TimedOut);
    } else if (cut.isValid() || (isWholeHttpReply(reply) && reply->bytesAvailable() > cap)) {
        Q_EMIT error(this, tooLargeReason(cap), jobId, Failure::TooLarge);
    } else if (!isWholeHttpReply(reply)) {
        Q_EMIT error(this, reply->errorString(), jobId, Failure::NoReply);
    } else {
        Q_EMIT pageReceived(this, reply->request().url(),
                            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                            reply->readAll(), jobId);
    }
}

// A send that cannot start still ends in the error signal, after send() has
// returned, as a network failure would.
void ServiceConnection::failLater(const QString &reason, qint64 jobId, Failure failure)
{
    QMetaObject::invokeMethod(
        this, [this, reason, jobId, failure] { Q_EMIT error(this, reason, jobId, failure); },
        Qt::QueuedConnection);
}

void ServiceConnection::abort()
{
    const QList<QNetworkReply *> dropped = std::exchange(inFlight, {});
    for (QNetworkReply *reply : dropped) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    dropRetired();
}

// A manager keeps its connections, and the TLS sessions they carry, past the
// request that opened them; they were verified against the trust of then.
// Requests from now on go through a new manager; the old one goes once its
// requests in flight have ended.
void ServiceConnection::renewManager()
{
    retired << std::exchange(manager, directManager(this));
    dropRetired();
}

void ServiceConnection::dropRetired()
{
    for (auto old = retired.begin(); old != retired.end();) {
        const bool busy = std::any_of(inFlight.cbegin(), inFlight.cend(),
                                      [old](const QNetworkReply *reply) { return reply->manager() == *old; });
        if (busy) {
            ++old;
            continue;
        }
        (*old)->deleteLater();
        old = retired.erase(old);
    }
}

QList<qint64> ServiceConnection::jobsInFlight() const
{
    QList<qint64> jobs;
    for (const QNetworkReply *reply : inFlight)
        jobs << reply->property(kJobProperty).toLongLong();
    return jobs;
}
