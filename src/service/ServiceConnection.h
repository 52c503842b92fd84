#pragma once

#include <QByteArray>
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
// - pageReceived for every reply that carries an HTTP status, 4xx and 5xx too;
//   a redirect is such a reply, never followed, so the service's keys go
//   nowhere but the configured host;
// - error only when no HTTP reply came at all: TLS refused, connection refused
//   or dropped, the transfer time-out, or a send that could not start (the
//   base address is not https, the CACertificates file cannot be read).
//
// The peer is always verified against the system's CAs and CACertificates.
class ServiceConnection : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};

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

    void setTransferTimeout(std::chrono::milliseconds timeout) { transferTimeout = timeout; }
    std::chrono::milliseconds currentTransferTimeout() const { return transferTimeout; }

    // Drops every request in flight without a signal; their outcome is never known.
    void abort();
    // The jobs whose requests are still in flight, in the order they were sent.
    QList<qint64> jobsInFlight() const;

Q_SIGNALS:
    void pageReceived(ServiceConnection *connection, const QUrl &url, int status, const QByteArray &body,
                      qint64 jobId);
    void error(ServiceConnection *connection, const QString &reason, qint64 jobId);

private:
    void finish(QNetworkReply *reply);
    void failLater(const QString &reason, qint64 jobId);

    QNetworkAccessManager *manager;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray contentType;
    std::chrono::milliseconds transferTimeout = kDefaultTransferTimeout;
    QList<QNetworkReply *> inFlight;
};
