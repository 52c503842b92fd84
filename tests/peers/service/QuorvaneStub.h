#pragma once

#include "peers/service/HttpWire.h"
#include "peers/service/StubBookings.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

// A local HTTPS stand-in for the Quorvane ticketing service and the update
// feed, for tests: QTcpServer on 127.0.0.1, HTTP/1.1 with keep-alive, a test
// CA and server certificate made at start (kept in its certificate folder). It serves bookings (GET
// /coupons/REF), takes print reports (POST /coupons/REF/printReport) and
// remembers, like the service, which coupons a report gave as printed (see
// StubBookings); a report whose reply a fault replaces or withholds changes
// nothing, as a service that failed would. With a files folder it serves every
// other path from that folder (feed, release notes, installers). A plain-HTTP
// listener beside it records what reaches it, serves the same paths and
// tunnels CONNECT to loopback, as an HTTP proxy would. Faults are scripted per
// request and every request is recorded. It lives in the thread that makes it
// and answers while that thread runs its event loop (QSignalSpy::wait,
// QTRY_VERIFY, waitForRecords); never wait for it with a blocking call.
//
// Clients retry an unanswered GET on a new connection: a Drop meant to reach a
// fetch is scripted for every request (nth 0), or the retry gets the usual reply.
//
// In a test:
//   QuorvaneStub stub;
//   stub.addBooking({"ABCDE12345", {coupon}});        // or stub.loadBookings(path, &error)
//   QVERIFY(stub.start());
//   stub.url();     // https://127.0.0.1:PORT, for QuorvaneURL
//   stub.caPath();  // the test CA's PEM file, for CACertificates
//   auto f = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Status, "GET", "/coupons/ABCDE12345");
//   f.status = 500;
//   stub.scriptFault(f);                               // the first such request gets a 500
//   auto h = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Normal, "POST", "*/printReport");
//   h.hold = true;                                     // the report's reply waits ...
//   stub.scriptFault(h);
//   QVERIFY(stub.waitForRecords(2, 5s));
//   stub.release(1);                                   // ... until released
//   stub.records().at(1).body;                         // the report as posted
//   stub.printedCoupons("ABCDE12345");
// A service that answers too slowly or too much: a Trickle or Oversize fault.
// For the feed: stub.setFilesDir(dir) before start(), then GET url()/bramholt/Bramholt.xml;
// a Redirect, CutBody, SlowBody or NoContentLength fault on that path; setPlainListener(true)
// and plainUrl() as the HTTP proxy (CONNECT) or the target of an http:// hop.
class QuorvaneStub : public QObject {
    Q_OBJECT
public:
    using Coupon = StubBookings::Coupon;
    using Booking = StubBookings::Booking;

    // A scripted deviation for the requests it matches.
    struct Fault {
        enum class Kind {
            Normal,               // the usual reply (with `delayMs` or `hold`)
            Status,               // the usual reply with `status`, `headers` added (replacing their
                                  // names), `body` instead of the usual one when given
            ErrorReply,           // status 200, the service's error reply with `text`
            MalformedXml,         // the usual body cut before its last "</": not well-formed
            InvalidUtf8,          // the usual body with the comment <!--\xC3\x28--> after it
            Drop,                 // the connection closed with no reply
            UntrustedCertificate, // see below
            Redirect,             // `hops` redirect replies (`status`, 0: 302), then the usual reply
            CutBody,              // the full Content-Length announced, `bytes` of the body sent, then closed
            SlowBody,             // all of the body but its last byte, `pauseMs`, then the last byte
            NoContentLength,      // no Content-Length; the body (padded to `bytes` when given) ends when
                                  // the connection closes
            Trickle,  // the whole Content-Length announced, the body a byte at a time, `pauseMs` apart
            Oversize, // the usual reply, its body padded with blanks after the document to `bytes`
        };
        // Where each redirect hop points: https://127.0.0.1:PORT/..., /... alone, http:// to
        // the plain listener, an empty Location or none; the last two end the chain.
        enum class Location { Absolute, Relative, PlainHttp, Empty, Missing };

        // Matching: `method` ("GET", "POST", "CONNECT" or "*") and `path`, a pattern in
        // which "*" stands for any run of characters, compared with the raw path and
        // with the percent-decoded path (no query). Each fault counts the requests it
        // matches and fires on the `nth` (from 1), or on every one when `nth` is 0.
        // When several fire, the first scripted wins. Redirect hops are never matched.
        QByteArray method = "*";
        QString path = QStringLiteral("*");
        int nth = 1;
        Kind kind = Kind::Normal;

        int delayMs = 0;   // any kind: wait this long before replying
        bool hold = false; // any kind: wait for release() (after `delayMs`)
        // Any kind: whether the service acts on the request (a report changes the
        // printed set); none: it acts when the client is to get the usual reply
        // (Normal, CutBody, SlowBody, NoContentLength, UntrustedCertificate afterReply).
        std::optional<bool> acts;

        int status = 0;                 // Status; Redirect
        StubHttp::HeaderList headers;   // Status, Redirect: added to the reply
        std::optional<QByteArray> body; // Status: replaces the usual body; Redirect: the first hop's body
        QString text;                   // ErrorReply
        // UntrustedCertificate: the certificate is chosen at the TLS handshake, before any
        // request, so the fault acts on the next connection: the matched request's
        // connection is closed (with no reply, or after the usual one when `afterReply`),
        // so are the idle ones, and the next new connection is served the untrusted
        // authority's certificate.
        // A client retries an unanswered GET on a new connection, so a fetch meets the
        // untrusted certificate; script `afterReply` on the fetch for the report to meet it.
        bool afterReply = false;
        int hops = 1;                           // Redirect
        Location location = Location::Absolute; // Redirect
        qint64 bytes = 0;                       // CutBody: sent; Oversize, NoContentLength: the body's size
        int pauseMs = 0;                        // SlowBody, Trickle

        static Fault make(Kind kind, const QByteArray &method = "*",
                          const QString &path = QStringLiteral("*"), int nth = 1);
    };

    // One request as it reached the stub and what became of it.
    struct Record {
        int index = 0;
        QString listener; // "https"
        QByteArray method;
        QByteArray rawPath; // the request target as sent ("/coupons/AB%20C", "127.0.0.1:443" for CONNECT)
        QString path;       // percent-decoded, without the query
        StubHttp::HeaderList headers;
        QByteArray body;
        QString fault;                  // the fault that fired ("status", "drop" ...), empty for none
        int status = 0;                 // the status replied, 0 when no reply was started
        bool replied = false;           // the whole reply was written
        bool closedBeforeReply = false; // the client closed the connection first
        bool settled = false;           // replied, dropped or closed: nothing more will change

        QByteArray header(QByteArrayView name) const; // first value, letter case ignored
        int headerCount(QByteArrayView name) const;
    };

    explicit QuorvaneStub(QObject *parent = nullptr);
    ~QuorvaneStub() override;

    // Before start(): where ca.pem and untrusted-ca.pem go with the server identities
    // they signed (default: a temporary folder removed with the stub; a stub started
    // again in a folder keeps the identities it finds there), the port (0: any free one), the plain listener
    // and its port, the files folder, the record file (one JSON line per settled request, appended).
    void setCertificateDir(const QString &dir);
    void setPort(quint16 port);
    void setPlainListener(bool on, quint16 port = 0);
    void setFilesDir(const QString &dir);
    void setRecordFile(const QString &path);

    // Makes the certificates and listens. False with a reason.
    bool start(QString *error = nullptr);
    // Closes every connection and settles what is pending; start() may follow.
    void stop();

    QUrl url() const;      // https://127.0.0.1:PORT
    QUrl plainUrl() const; // http://127.0.0.1:PORT, empty without the plain listener
    QString caPath() const;
    QString untrustedCaPath() const;

    // How a report of type OK or PARTIAL changes what the stub holds printed
    // (see StubBookings); adding up unless set. Any time, for the reports after.
    void setReportReading(StubBookings::ReportReading reading);

    void addBooking(const Booking &booking);
    void addRawReply(const QString &reference, const QByteArray &document);
    bool loadBookings(const QString &path, QString *error = nullptr);
    // Served bookings replaced by those of a file, keeping what was reported printed.
    bool amendBookings(const QString &path, QString *error = nullptr);
    QStringList printedCoupons(const QString &reference) const;

    void scriptFault(const Fault &fault);
    // The faults of a faults file's text (JSON lines); false with "line N: reason", nothing added then.
    // A hold is taken only with `holdAllowed`, where something will release it.
    bool scriptFaults(const QByteArray &jsonLines, QString *error = nullptr, bool holdAllowed = false);
    void clearFaults();
    // Every new connection from now on (true) is served the untrusted authority's
    // certificate; idle connections are closed so the next request must reconnect.
    void setUntrustedCertificate(bool on);
    // The next new connection alone is served the untrusted authority's
    // certificate; idle connections are closed first, so it is the next
    // request's, whichever client sends it.
    void serveNextConnectionUntrusted();

    // Requests whose reply waits for release(), by record index.
    QList<int> heldRequests() const;
    bool release(int index);
    void releaseAll();
    // Releases every held request, and holds none from now on: a request
    // still on its way is not held either, whenever it arrives.
    void liftHolds();

    QList<Record> records() const;
    // Runs the event loop until `count` requests have been received; false at the deadline.
    bool waitForRecords(int count, std::chrono::milliseconds timeout);
    // Connections whose TLS handshake failed (a client refusing the certificate).
    int refusedHandshakes() const;

    // The faults file's format and the bookings' formats, for --help.
    static QString formats();

    struct Private; // opaque; public so the connections inside can reach it

Q_SIGNALS:
    void requestReceived(int index);
    void requestHeld(int index);
    void clientClosedBeforeReply(int index);

private:
    std::unique_ptr<Private> d;
};
