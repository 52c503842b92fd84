/*
 * Parses one HTTP/1.x request off the front of a byte buffer and writes reply heads, without
 * touching any socket. parseRequest finds the blank line that ends the head and splits the head
 * into CR LF lines. It hands the first line to parseRequestLine and the rest to parseHeaderLine,
 * then uses Content-Length to decide whether the whole body has arrived. The result is Incomplete,
 * Bad with a status to refuse with, or Complete with the number of bytes consumed, so a caller
 * keeps its buffer and calls again once more bytes arrive. Request's helpers read the header list
 * with letter case ignored, and statusLineAndHeaders with reasonPhrase builds the reply side.
 */
#include "peers/service/HttpWire.h"

#include <algorithm>

namespace StubHttp {

namespace {

// True only for a nonempty run of ASCII letters, digits and the listed punctuation; it checks
// methods and header names, so "Content-Type" passes while "" and "Bad Name" fail.
bool isToken(QByteArrayView word)
{
    if (word.isEmpty())
        return false;
    for (char c : word) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// A Bad result keeps a default request and used = 0, so the caller has no consumed byte count to
// act on.
ParseResult refuse(int status, const QString &reason)
{
    ParseResult r;
    r.state = ParseResult::State::Bad;
    r.status = status;
    r.reason = reason;
    return r;
}

bool parseRequestLine(QByteArrayView line, Request *request)
{
    // Splitting on single spaces turns a doubled space into an empty word, so "GET  / HTTP/1.1"
    // gives four words and is refused.
    const QList<QByteArray> words = line.toByteArray().split(' ');
    if (words.size() != 3 || !isToken(words.at(0)) || words.at(1).isEmpty())
        return false;
    // Only these two exact spellings pass; "HTTP/2" or "http/1.1" is refused.
    if (words.at(2) != "HTTP/1.1" && words.at(2) != "HTTP/1.0")
        return false;
    request->method = words.at(0);
    request->target = words.at(1);
    request->version = words.at(2);
    return true;
}

bool parseHeaderLine(QByteArrayView line, HeaderList *headers)
{
    const qsizetype colon = line.indexOf(':');
    // colon is -1 when there is no colon and 0 when the line starts with one, and both are
    // refused; a space before the colon makes the name fail isToken.
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    // The value is everything after the first colon, trimmed, so "Host:  a:8080 " stores "a:8080".
    headers->append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

} // namespace

// Returns the first match only; callers that must reject repeats use headerCount.
QByteArray Request::header(QByteArrayView name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

int Request::headerCount(QByteArrayView name) const
{
    int n = 0;
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

bool Request::keepAlive() const
{
    // The lowercased value is searched as a substring, so "Keep-Alive, Upgrade" counts. A 1.0
    // request without the header gives false, and a 1.1 request without it gives true.
    const QByteArray connection = header("Connection").toLower();
    if (version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

QByteArray Request::rawPath() const
{
    QByteArray path = target;
    // A target without a leading slash is either an absolute URL or something like a CONNECT
    // "host:443" or "*". The last two have no "://" and come back unchanged, query included.
    if (!path.startsWith('/')) {
        // Absolute form, as a client sends it to a proxy: drop scheme and authority.
        const qsizetype scheme = path.indexOf("://");
        if (scheme < 0)
            return path;
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    const qsizetype query = path.indexOf('?');
    return query < 0 ? path : path.left(query);
}

ParseResult parseRequest(QByteArrayView buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Without the blank line the request is Incomplete, unless the buffer has already grown
        // past maxHeaderBytes (65536), since more bytes cannot make the head fit.
        if (buffer.size() > maxHeaderBytes)
            return refuse(431, QStringLiteral("request header larger than %1 bytes").arg(maxHeaderBytes));
        return {};
    }
    // The limit counts the four terminating bytes too: a 65533-byte head plus CR LF CR LF is 65537
    // and is refused.
    if (headEnd + 4 > maxHeaderBytes)
        return refuse(431, QStringLiteral("request header larger than %1 bytes").arg(maxHeaderBytes));

    Request request;
    // Every line but the last must end in CR; the last line's CR LF is part of the terminator that
    // first() cut off.
    const QList<QByteArray> lines = buffer.first(headEnd).toByteArray().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArrayView line = lines.at(i);
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return refuse(400, QStringLiteral("a line not ended by CR LF"));
            line.chop(1);
        }
        // Runs after the trailing CR is chopped, so any CR still present sits inside the line.
        if (line.contains('\r'))
            return refuse(400, QStringLiteral("a bare CR in the header"));
        if (i == 0) {
            if (!parseRequestLine(line, &request))
                return refuse(400, QStringLiteral("bad request line"));
        } else if (line.startsWith(' ') || line.startsWith('\t')) {
            return refuse(400, QStringLiteral("folded header line"));
        } else if (!parseHeaderLine(line, &request.headers)) {
            return refuse(400, QStringLiteral("bad header line"));
        }
    }

    // Any Transfer-Encoding is refused before Content-Length is looked at, whatever its value.
    if (request.headerCount("Transfer-Encoding") > 0)
        return refuse(501, QStringLiteral("Transfer-Encoding is not supported"));
    qsizetype length = 0;
    if (request.headerCount("Content-Length") > 1)
        return refuse(400, QStringLiteral("more than one Content-Length"));
    if (request.headerCount("Content-Length") == 1) {
        const QByteArray text = request.header("Content-Length");
        // Only digits are accepted (values were trimmed already), so "-1" and "+5" are refused. A
        // value too big for toLongLong clears ok and is refused too.
        bool ok = !text.isEmpty() &&
                  std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        length = ok ? text.toLongLong(&ok) : 0;
        if (!ok)
            return refuse(400, QStringLiteral("bad Content-Length"));
        // maxBodyBytes is 16 MiB, 16777216 bytes.
        if (length > maxBodyBytes)
            return refuse(413, QStringLiteral("body larger than %1 bytes").arg(maxBodyBytes));
    }
    const qsizetype bodyStart = headEnd + 4;
    // Without Content-Length the length is 0, so any bytes after the head stay in the buffer for
    // the next request. With a partial body the result is Incomplete and the head is parsed again
    // on the next call.
    if (buffer.size() - bodyStart < length)
        return {};
    request.body = buffer.sliced(bodyStart, length).toByteArray();

    ParseResult r;
    r.state = ParseResult::State::Complete;
    r.request = std::move(request);
    // A 40-byte head with Content-Length 5 gives used = 40 + 4 + 5 = 49.
    r.used = bodyStart + length;
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Unknown";
    }
}

QByteArray statusLineAndHeaders(int status, const HeaderList &headers, const QByteArray &reason)
{
    // Always writes HTTP/1.1, whatever the request's version, and adds no Content-Length; an empty
    // reason falls back to reasonPhrase.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                     (reason.isEmpty() ? reasonPhrase(status) : reason) + "\r\n";
    for (const auto &h : headers)
        out += h.first + ": " + h.second + "\r\n";
    return out + "\r\n";
}

QString percentDecoded(QByteArrayView text)
{
    // %XX escapes are decoded to bytes first, and the result is read as UTF-8.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toByteArray()));
}

} // namespace StubHttp
