#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// HTTP/1.1 as the stub reads and writes it: requests with a Content-Length
// body (or none), replies written whole. Pure byte work, no sockets.
namespace StubHttp {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Bounds on what a client may send; past them the request is refused.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
constexpr qsizetype maxBodyBytes = 16 * 1024 * 1024;

struct Request {
    QByteArray method;
    QByteArray target;  // as on the request line: "/coupons/AB%20C", or "host:443" for CONNECT
    QByteArray version; // "HTTP/1.1"
    HeaderList headers; // in order, repeats kept, names as sent, values trimmed
    QByteArray body;

    // First value of `name` (letter case ignored); empty when absent.
    QByteArray header(QByteArrayView name) const;
    int headerCount(QByteArrayView name) const;
    // HTTP/1.1 keeps the connection unless the client said "close"; 1.0 only with "keep-alive".
    bool keepAlive() const;
    // The target's path: no query, no scheme and authority of an absolute form.
    QByteArray rawPath() const;
};

struct ParseResult {
    enum class State { Incomplete, Complete, Bad };
    State state = State::Incomplete;
    Request request;    // when Complete
    qsizetype used = 0; // bytes of the buffer that made the request
    int status = 0;     // when Bad: the status to refuse it with
    QString reason;     // when Bad
};

// Reads one request from the front of `buffer`.
ParseResult parseRequest(QByteArrayView buffer);

// "HTTP/1.1 <status> <reason>", the headers in order, a blank line. No header is added.
QByteArray statusLineAndHeaders(int status, const HeaderList &headers, const QByteArray &reason = {});
// The standard reason phrase, "Unknown" for a status without one.
QByteArray reasonPhrase(int status);

// Percent-decoded as UTF-8 ("/coupons/AB%2FCD" gives "/coupons/AB/CD"); invalid UTF-8
// becomes replacement characters. Decode a path's segments one by one to keep an encoded "/".
QString percentDecoded(QByteArrayView text);

} // namespace StubHttp
