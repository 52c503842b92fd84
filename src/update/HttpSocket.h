#pragma once

#include "service/ServiceTls.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The header lines of one reply, read by name ignoring letter case.
class InternetHeaders {
public:
    InternetHeaders() = default;
    explicit InternetHeaders(QList<QPair<QByteArray, QByteArray>> lines) : lines(std::move(lines)) {}
    // The first header of that name; "" when the reply has none.
    QString Value(const QString &name) const;

private:
    QList<QPair<QByteArray, QByteArray>> lines;
};

// The classic HTTP client of the software update: one GET at a time, reported
// through events on the event loop. Redirects are not followed: a 3xx reply
// reaches PageReceived like any other. TLS peers are always verified; after
// the CACertificates file's contents changed, no connection kept from before
// carries the next request.
// Get returns at once; the request itself leaves from the event loop, behind
// the work already waiting there.
//
// A request ends in exactly one of:
//  - PageReceived, once the reply's header has arrived, with whatever body
//    came before the transfer ended (also when the connection broke, or when
//    the body passed the cap: then it holds cap + 1 bytes);
//  - Error, when no reply header arrived: 103 host not found; 102 refused,
//    closed or timed out; 107 bad port; otherwise 1000 + QNetworkReply's code.
// Close ends a request silently: no further event comes from it.
class HttpSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectionLost = 102;
    static constexpr int kHostNotFound = 103;
    static constexpr int kBadPort = 107;
    static constexpr int kOtherErrorBase = 1000;
    static constexpr std::chrono::milliseconds kIdleWaitLimit{200};

    explicit HttpSocket(QObject *parent = nullptr);
    ~HttpSocket() override;

    // The HTTP proxy for the following requests: empty address means none;
    // port 0 means 80.
    QString HTTPProxyAddress;
    qint64 HTTPProxyPort = 0;

    // Largest body that is read; a longer one ends the transfer. -1: no cap.
    void setBodyCap(qint64 bytes) { cap = bytes; }

    // Starts a GET and returns at once; a request still running is closed first.
    void Get(const QString &url);
    // The Get under way leaves only once the event loop has nothing else to
    // do (the windows painted, the input handled), or after kIdleWaitLimit
    // when the loop never goes idle.
    void startWhenIdle();
    void Close();
    bool isBusy() const;
    // Why the last Error came, in words.
    QString errorString() const { return lastError; }

Q_SIGNALS:
    void PageReceived(const QString &url, int status, const InternetHeaders &headers, const QByteArray &body);
    // Body bytes received so far, and the length the reply announced (0: none).
    void ReceiveProgress(qint64 received, qint64 total);
    void Error(int code);

protected:
    void customEvent(QEvent *event) override;

private:
    void readHeader();
    void readBody();
    void finish();
    void deliverPage();
    void failLater(int code, const QString &why);
    void postStart();
    bool setProxy();

    QNetworkAccessManager *manager;
    ServiceTls::TrustWatch trust;
    QPointer<QNetworkReply> reply;
    QTimer *pendingFailure;
    int pendingCode = 0;
    QString requested;
    bool startPending = false;
    bool waitForIdle = false;
    QTimer *idleWaitLimit;
    QByteArray body;
    qint64 announcedLength = 0;
    qint64 cap = -1;
    QString lastError;
};
