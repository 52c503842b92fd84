#pragma once

#include "service/ServiceTls.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

// One connection to the ticketing service: the headers and body of the next
// request, and every request sent on it in flight at once. Each send makes one
// reply of its own, tagged with the job it reports (-1 for none), so replies
// that arrive out of order still name their job.
//
// Outcomes arrive later on the main thread, never inside send():
// - pageReceived for every whole reply within its cap that carries an HTTP
//   status, 4xx and 5xx too; a redirect is such a reply, never followed, so
//   the service's keys go nowhere but the configured host;
// - error when no usable HTTP reply came, with its Failure: NoReply (TLS
//   refused, connection refused or dropped, or a send that could not start:
//   the base address is not https, the CACertificates file cannot be read),
//   TimedOut, or TooLarge.
//
// Every exchange is bounded. Its deadline runs from the send to the last byte,
// so a service that trickles its answer is cut off like one that is silent;
// an exchange that had to wait before it could be sent may bring a deadline
// that began earlier, and one whose deadline has passed is never sent.
// Its body is capped by what it can be (replyCap): a body announced or grown
// past the cap is abandoned as soon as that shows, never read whole.
//
// Requests go to the service directly, through no proxy.
//
// The peer is always verified against the system's CAs and CACertificates;
// when the file's contents change, the next request goes out on new
// connections, none kept or resumed from before.
class ServiceConnection : public QObject {
    Q_OBJECT
public:
    // Why a request got no usable reply.
    enum class Failure {
        NoReply,  // no HTTP reply: refused, dropped, TLS refused, or the send could not start
        TimedOut, // the deadline passed before the reply's last byte
        TooLarge, // the body is larger than its cap
    };
    Q_ENUM(Failure)

    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};
    // A fetch's reply holds a whole booking; the answer to a report holds one element.
    static constexpr qint64 kFetchReplyCap = 4 * 1024 * 1024;
    static constexpr qint64 kAnswerCap = 64 * 1024;
    // The cap for the reply to a request of `method`: the service is fetched
    // from by GET and reported to by POST.
    static qint64 replyCap(const QByteArray &method);

    explicit ServiceConnection(QObject *parent = nullptr);
    ~ServiceConnection() override;

    // Setting a name again replaces its value where it first stood, so a
    // connection reused for many requests carries each header once.
    void setRequestHeader(const QByteArray &name, const QByteArray &value);
    QList<QPair<QByteArray, QByteArray>> requestHeaders() const { return headers; }
    // The body and its content type go with the next send only.
    void setRequestBody(const QByteArray &body, const QByteArray &contentType);
    // Returns at once; the outcome is one pageReceived or one error.
    void send(const QByteArray &method, const QUrl &url, qint64 jobId = -1);
    // The same, ended at `deadline` (see deadlineFromNow()) instead of a whole
    // deadline from the send; a deadline already passed sends nothing and ends
    // in TimedOut.
    void send(const QByteArray &method, const QUrl &url, const QDeadlineTimer &deadline, qint64 jobId = -1);
    // A deadline of this connection's length, starting now.
    QDeadlineTimer deadlineFromNow() const { return QDeadlineTimer(transferTimeout); }

    // The deadline of each exchange sent from now on, from the send to the last byte.
    void setTransferTimeout(std::chrono::milliseconds timeout) { transferTimeout = timeout; }
    std::chrono::milliseconds currentTransferTimeout() const { return transferTimeout; }

    // Drops every request in flight without a signal; their outcome is never known.
    void abort();
    // The jobs whose requests are still in flight, in the order they were sent.
    QList<qint64> jobsInFlight() const;

Q_SIGNALS:
    void pageReceived(ServiceConnection *connection, const QUrl &url, int status, const QByteArray &body,
                      qint64 jobId);
    void error(ServiceConnection *connection, const QString &reason, qint64 jobId,
               ServiceConnection::Failure failure);

private:
    void bound(QNetworkReply *reply, qint64 cap, const QDeadlineTimer &deadline);
    void finish(QNetworkReply *reply);
    void failLater(const QString &reason, qint64 jobId, Failure failure = Failure::NoReply);
    void renewManager();
    void dropRetired();

    QNetworkAccessManager *manager;
    // Managers made before the trust changed, kept until their requests end.
    QList<QNetworkAccessManager *> retired;
    ServiceTls::TrustWatch trust;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray contentType;
    std::chrono::milliseconds transferTimeout = kDefaultTransferTimeout;
    QList<QNetworkReply *> inFlight;
};
