/*
 * A loopback HTTPS server for tests, with an optional plain HTTP listener, that serves booking
 * documents under /coupons/, files from a folder, chains of redirect hops and loopback CONNECT
 * tunnels, and can bend any reply by a scripted fault. Each Listener hands its sockets to
 * Private::accept, which wraps them in a Connection. The Connection parses requests with StubHttp
 * and calls Private::beginExchange, which writes a Record, picks the firing fault, routes the
 * request and applies the fault to produce a Plan. The Connection then carries the Plan out and
 * calls Private::settle, which finalises the Record and appends its JSON line. Private holds the
 * shared state: records indexed by position, faults with their match counters, the
 * untrusted-certificate counters and the open connections. start must succeed before url() or
 * plainUrl() return anything.
 */
#include "peers/service/QuorvaneStub.h"

// Design note.
// Each accepted connection is a `Connection` that reads one request at a
// time: the stub turns it into an exchange (record made, fault chosen, reply
// planned), the connection carries the plan out (wait, hold, write at once
// or a byte at a time, or close) and only then reads the next request, so
// keep-alive clients get their replies in order. The plan is made when the
// request arrives: the booking state a reply shows is the state at that
// moment, and a report changes the printed set then, but only when the
// client is to get the usual reply (a reply that a fault replaces or
// withholds means the service did not act). An exchange settles once: the
// whole reply written, the connection dropped by the stub, the client gone
// first, or the stub stopped; then its record is final and its JSON line
// written. Signals go out through the event loop, so a test's slot may call
// back into the stub safely.

#include "peers/service/StubAuthority.h"
#include "peers/service/StubFaultFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <utility>

namespace {

using Fault = QuorvaneStub::Fault;
using Kind = Fault::Kind;
using Record = QuorvaneStub::Record;
using StubHttp::HeaderList;

// Redirect hops live under this path; faults never match them.
const QString hopPrefix = QStringLiteral("/_hop/");

// On a /coupons request each of these must appear exactly once; otherwise the reply is an error
// document, still with status 200.
const QStringList serviceHeaders = {QStringLiteral("x-api-key"), QStringLiteral("Authorization"),
                                    QStringLiteral("User-Agent")};

// A reply before it is written; Content-Length is added on the way out.
struct Reply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
};

// Service replies always carry status 200; a service error is expressed inside the document, not
// in the status.
Reply xmlReply(const QByteArray &body)
{
    return {200, {{"Content-Type", "application/xml; charset=utf-8"}}, body};
}

// The body is the reason phrase plus a newline, so 404 gives "Not Found\n". Content-Type comes
// first, before extra headers such as Allow.
Reply statusReply(int status, HeaderList extra = {})
{
    extra.prepend({"Content-Type", "text/plain; charset=utf-8"});
    return {status, extra, StubHttp::reasonPhrase(status) + '\n'};
}

// `pattern` with '*' for any run of characters, against the whole of `text`.
bool globMatch(QStringView pattern, QStringView text)
{
    // Backtracks only to the last star seen. For "a*c" against "abc": 'a' matches, the star is
    // noted with resume = 1, 'c' fails against 'b', so p returns to 2 with t = 2, and 'c' then
    // matches. A pattern without a star must equal the text, and an empty pattern matches only
    // empty text.
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars may match nothing, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Tells whether the whole body decodes as UTF-8 with no error, which decides how recordLine stores
// it.
bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes); // decode() is lazy: only a QString runs it
    return !utf8.hasError();
}

// One compact JSON object per record, ending in a newline. Header names and values go through
// Latin-1, so every byte maps to one character.
QByteArray recordLine(const Record &r)
{
    QJsonArray headers;
    for (const auto &h : r.headers)
        headers.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
    QJsonObject o{
        {QStringLiteral("index"), r.index},
        {QStringLiteral("listener"), r.listener},
        {QStringLiteral("method"), QString::fromLatin1(r.method)},
        {QStringLiteral("rawPath"), QString::fromLatin1(r.rawPath)},
        {QStringLiteral("path"), r.path},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("fault"), r.fault},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("replied"), r.replied},
        {QStringLiteral("closedBeforeReply"), r.closedBeforeReply},
    };
    // A body that is not UTF-8 is written as base64 under bodyBase64, with "body" left empty.
    if (isUtf8(r.body)) {
        o.insert(QStringLiteral("body"), QString::fromUtf8(r.body));
    } else {
        o.insert(QStringLiteral("body"), QString());
        o.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(r.body.toBase64()));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Hands each accepted descriptor to onIncoming instead of queuing a socket; start sets onIncoming
// before calling listen.
class Listener final : public QTcpServer {
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// A reply the client is to get as the service made it: only then does a report act.
bool actsFor(Kind kind, bool afterReply)
{
    // Normal and the kinds that still deliver the usual reply, even cut short, slowed, unframed or
    // padded, act. UntrustedCertificate acts only when the reply is written before the close.
    // Kinds in the default branch, such as Drop, Status, ErrorReply, MalformedXml, InvalidUtf8 and
    // Redirect, do not act.
    switch (kind) {
    case Kind::Normal:
    case Kind::CutBody:
    case Kind::SlowBody:
    case Kind::NoContentLength:
    case Kind::Trickle:
    case Kind::Oversize:
        return true;
    case Kind::UntrustedCertificate:
        return afterReply;
    default:
        return false;
    }
}

// What the stub decided for one request.
struct Plan {
    // The record's index; connections and the public API find an exchange by it.
    int index = 0;
    Kind kind = Kind::Normal;
    int delayMs = 0;
    bool hold = false;
    bool afterReply = false;
    bool closeAfter = false;
    Reply reply;
    // For CutBody, the number of body bytes written after the head.
    qint64 bytes = 0;
    // For SlowBody, the wait before the last byte; for Trickle, the wait between bytes.
    int pauseMs = 0;
    QString tunnelHost; // CONNECT: where to tunnel once answered 200
    quint16 tunnelPort = 0;
};

class Connection;

} // namespace

// Shared state behind QuorvaneStub; every Connection holds a pointer to it and calls back into it
// for each exchange.
struct QuorvaneStub::Private {
    struct ScriptedFault {
        Fault fault;
        // Counts every request this fault matched, even when an earlier fault fired instead, so
        // nth counts this fault's own matches.
        int matched = 0;
    };

    QuorvaneStub *owner = nullptr;
    QString certificateDir;
    std::unique_ptr<QTemporaryDir> temporaryCertificates;
    quint16 port = 0;
    QString recordPath;
    std::unique_ptr<QFile> recordFile;

    StubBookings bookings;
    QList<ScriptedFault> faults;
    // A record's index equals its position here, and records are never removed, so records[index]
    // stays valid.
    QList<Record> records;
    QSslConfiguration trusted;
    QSslConfiguration untrusted;
    bool untrustedForAll = false;
    // How many of the next TLS connections get the untrusted configuration; accept uses one up per
    // connection.
    int untrustedConnectionsPending = 0;
    // Counts connections that went away before their TLS handshake finished.
    int refusedHandshakes = 0;

    QString filesDir;
    bool plainWanted = false;
    quint16 plainPort = 0;

    std::unique_ptr<Listener> listener;
    std::unique_ptr<Listener> plainListener;
    // QPointer so a Connection that deleted itself reads as null; accept prunes the nulls.
    QList<QPointer<Connection>> connections;

    void accept(qintptr descriptor, bool tls);
    Plan beginExchange(const StubHttp::Request &request, bool tls);
    std::optional<Fault> firingFault(const StubHttp::Request &request, const QString &decodedPath);
    void applyFault(const Fault &fault, Plan *plan, const StubHttp::Request &request);
    Reply route(const StubHttp::Request &request, bool acts);
    Reply serviceReply(const StubHttp::Request &request, const QList<QByteArray> &segments, bool acts);
    Reply fileReply(const StubHttp::Request &request);
    Reply hopReply(const StubHttp::Request &request, bool acts);
    Reply redirectReply(int status, const QByteArray &location, Fault::Location form, const Fault &fault);
    QByteArray hopLocation(Fault::Location form, int hopsLeft, int status, const QByteArray &target) const;
    void planTunnel(const StubHttp::Request &request, bool tls, Plan *plan);
    void setStatus(int index, int status) { records[index].status = status; }
    // The next new connection is served the untrusted certificate; idle ones
    // but `keep` are closed first, so it is the next request's, whichever
    // client sends it.
    void armUntrusted(const Connection *keep);
    void settle(int index, bool replied, bool closedByClient);
    void announce(void (QuorvaneStub::*signal)(int), int index);
};

namespace {

// One client connection, TLS or plain; on the plain listener a CONNECT turns it into a tunnel.
class Connection final : public QObject {
public:
    // encrypted starts true for a plain socket, so a plain connection never counts as a refused
    // handshake. Parenting the socket to this ties its lifetime to the Connection.
    Connection(QuorvaneStub::Private *stub, QTcpSocket *socket, bool tls)
        : stub(stub), socket(socket), tls(tls), encrypted(!tls)
    {
        socket->setParent(this);
        if (auto *ssl = qobject_cast<QSslSocket *>(socket))
            connect(ssl, &QSslSocket::encrypted, this, [this] { encrypted = true; });
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readIncoming);
        connect(socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    }

    // Idle means no exchange in progress and no tunnel; only idle connections are closed to make
    // room for an untrusted one.
    bool isIdle() const { return !current && !upstream; }
    bool release(int index)
    {
        // Acts only when this connection's current exchange is `index` and is waiting; the false
        // return lets QuorvaneStub::release try the next connection.
        if (!current || current->index != index || !waitingForRelease)
            return false;
        waitingForRelease = false;
        carryOut();
        return true;
    }
    bool isHolding(int index) const { return current && current->index == index && waitingForRelease; }
    // Its request is held no longer: answered now if it waits, or after its delay.
    void liftHold()
    {
        if (!current)
            return;
        current->hold = false;
        // std::exchange both reads and clears the flag, so carryOut runs only if the request was
        // already waiting; a request whose delay is still running finds hold false in afterDelay.
        if (std::exchange(waitingForRelease, false))
            carryOut();
    }
    // Closes the connection; an exchange in progress settles unanswered.
    void shutDown()
    {
        // The exchange is settled as unanswered and not closed by the client, and current is
        // cleared first, so the disconnect that follows finds nothing left to settle.
        if (current) {
            stub->settle(current->index, false, false);
            current.reset();
        }
        closeByUs(true);
    }

private:
    void readIncoming()
    {
        // Once a tunnel exists, client bytes are passed straight to the far end and no longer
        // parsed.
        if (upstream) {
            upstream->write(socket->readAll());
            return;
        }
        buffer += socket->readAll();
        processNext();
    }

    void processNext()
    {
        // One request at a time: later requests wait in buffer until finishReply calls back in, so
        // pipelined replies keep their order.
        if (current || closing)
            return;
        StubHttp::ParseResult parsed = StubHttp::parseRequest(buffer);
        if (parsed.state == StubHttp::ParseResult::State::Incomplete)
            return;
        if (parsed.state == StubHttp::ParseResult::State::Bad) {
            // A request that cannot be parsed gets no record: the refusal is written with
            // Connection: close and the socket is closed once the write is done.
            writeWhole(statusReply(parsed.status), true);
            closeByUs(false);
            return;
        }
        // The consumed bytes go before the exchange starts, so whatever follows stays for the next
        // request.
        buffer.remove(0, parsed.used);
        current = stub->beginExchange(parsed.request, tls);
        // The timer is bound to this, so it does not fire once the Connection is gone; afterDelay
        // still checks current, because the client may have left during the wait.
        if (current->delayMs > 0)
            QTimer::singleShot(current->delayMs, this, &Connection::afterDelay);
        else
            afterDelay();
    }

    void afterDelay()
    {
        if (!current)
            return;
        // A held request announces requestHeld and waits for release or liftHold, which call
        // carryOut.
        if (current->hold) {
            waitingForRelease = true;
            stub->announce(&QuorvaneStub::requestHeld, current->index);
            return;
        }
        carryOut();
    }

    void carryOut()
    {
        const Plan &plan = *current;
        // Fault kinds that change how the reply is written are handled here; the rest fall through
        // to a tunnel or a whole reply.
        switch (plan.kind) {
        case Kind::Drop:
            // Drop: no reply at all, and the socket is aborted.
            closeUnanswered();
            return;
        case Kind::UntrustedCertificate:
            // The next connection gets the untrusted certificate. Without afterReply this request
            // goes unanswered; with it the usual reply is written, and beginExchange has already
            // forced closeAfter.
            stub->armUntrusted(this);
            if (!plan.afterReply) {
                closeUnanswered();
                return;
            }
            break;
        case Kind::CutBody:
            stub->setStatus(plan.index, plan.reply.status);
            // Content-Length declares the full body but only the first `bytes` bytes follow. A
            // body of 100 with bytes 10 sends 10, and the exchange settles as not replied.
            socket->write(head(plan.reply, plan.reply.body.size(), false) +
                          plan.reply.body.left(qMin(plan.bytes, plan.reply.body.size())));
            settle(false);
            closeByUs(false);
            return;
        case Kind::SlowBody:
            stub->setStatus(plan.index, plan.reply.status);
            // The head declares the full length but the last byte waits pauseMs; the timer checks
            // current in case the client left first.
            socket->write(head(plan.reply, plan.reply.body.size(), plan.closeAfter) +
                          plan.reply.body.chopped(1));
            QTimer::singleShot(plan.pauseMs, this, [this] {
                if (!current)
                    return;
                socket->write(current->reply.body.right(1));
                finishReply();
            });
            return;
        case Kind::Trickle:
            stub->setStatus(plan.index, plan.reply.status);
            socket->write(head(plan.reply, plan.reply.body.size(), plan.closeAfter));
            trickleFrom(0);
            return;
        case Kind::NoContentLength: {
            stub->setStatus(plan.index, plan.reply.status);
            // No Content-Length and Connection: close, so only the close marks the end of the
            // body.
            socket->write(head(plan.reply, -1, true) + plan.reply.body);
            settle(true);
            closeByUs(false);
            return;
        }
        default:
            break;
        }
        // tunnelHost is set only for an accepted CONNECT; applyFault clears it when a fault
        // answers the CONNECT otherwise.
        if (!plan.tunnelHost.isEmpty()) {
            openTunnel();
            return;
        }
        stub->setStatus(plan.index, plan.reply.status);
        writeWhole(plan.reply, plan.closeAfter);
        finishReply();
    }

    void finishReply()
    {
        // Read before settle, which clears current.
        const bool closeAfter = current->closeAfter;
        settle(true);
        if (closeAfter)
            closeByUs(false);
        else
            processNext();
    }

    // One byte of the body now and the next `pauseMs` later; settled with the last.
    void trickleFrom(qsizetype sent)
    {
        if (!current)
            return; // the client left
        const QByteArray &body = current->reply.body;
        if (sent < body.size())
            socket->write(body.mid(sent, 1));
        if (sent + 1 >= body.size()) {
            finishReply();
            return;
        }
        QTimer::singleShot(current->pauseMs, this, [this, sent] { trickleFrom(sent + 1); });
    }

    void closeUnanswered()
    {
        settle(false);
        closeByUs(true);
    }

    // current is cleared before the stub settles, so processNext and the timers see no exchange
    // from here on.
    void settle(bool replied)
    {
        const int index = current->index;
        current.reset();
        stub->settle(index, replied, false);
    }

    // The tunnel answers 200 only once the far end has taken the connection.
    void openTunnel()
    {
        upstream = new QTcpSocket(this);
        // The 200 is written, and the exchange settled, only when the far end accepts. Bytes the
        // client sent after the CONNECT head are then forwarded from buffer.
        connect(upstream, &QTcpSocket::connected, this, [this] {
            if (!current)
                return;
            stub->setStatus(current->index, 200);
            socket->write("HTTP/1.1 200 Connection Established\r\n\r\n");
            settle(true);
            upstream->write(buffer);
            buffer.clear();
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this] { socket->write(upstream->readAll()); });
        // A failure before the connect answers 502 with a close; after the exchange has settled,
        // it only closes both sides.
        connect(upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (current) {
                stub->setStatus(current->index, 502);
                writeWhole(statusReply(502), true);
                settle(true);
            }
            closeByUs(false);
        });
        upstream->connectToHost(current->tunnelHost, current->tunnelPort);
    }

    // Status line and headers; `length` < 0 leaves Content-Length out.
    static QByteArray head(const Reply &reply, qsizetype length, bool close)
    {
        // For example, status 200 with one Content-Type, length 5 and close gives the status line,
        // Content-Type, "Content-Length: 5", "Connection: close" and a blank line.
        HeaderList headers = reply.headers;
        if (length >= 0)
            headers.append({QByteArray("Content-Length"), QByteArray::number(length)});
        if (close)
            headers.append({QByteArray("Connection"), QByteArray("close")});
        return StubHttp::statusLineAndHeaders(reply.status, headers);
    }

    void writeWhole(const Reply &reply, bool close)
    {
        socket->write(head(reply, reply.body.size(), close) + reply.body);
    }

    // `abort`: at once, nothing pending written; otherwise after the written bytes.
    void closeByUs(bool abort)
    {
        // Set first, so onDisconnected counts an unsettled exchange as closed by the stub rather
        // than by the client, and processNext reads no more.
        closing = true;
        if (upstream)
            upstream->abort();
        if (abort)
            socket->abort();
        else
            socket->disconnectFromHost();
    }

    void onDisconnected()
    {
        // A TLS client that hangs up before the encrypted signal, for example after rejecting the
        // certificate, is counted here.
        if (!encrypted)
            ++stub->refusedHandshakes;
        if (current) {
            const int index = current->index;
            current.reset();
            // An exchange still open at this point was ended by the client unless the stub was
            // closing.
            stub->settle(index, false, !closing);
        }
        if (upstream)
            upstream->disconnectFromHost();
        closing = true;
        // The Connection removes itself later; its QPointer in connections then reads null.
        deleteLater();
    }

    QuorvaneStub::Private *stub;
    QTcpSocket *socket;
    QTcpSocket *upstream = nullptr;
    bool tls;
    // Bytes read but not yet consumed by a request.
    QByteArray buffer;
    // The exchange in progress; empty between requests.
    std::optional<Plan> current;
    bool waitingForRelease = false;
    bool encrypted;
    bool closing = false;
};

} // namespace

void QuorvaneStub::Private::accept(qintptr descriptor, bool tls)
{
    QTcpSocket *socket = tls ? new QSslSocket : new QTcpSocket;
    // A descriptor that cannot be adopted is dropped without a Connection or a record.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connections.removeAll(nullptr);
    // The Connection is built before encryption starts, so its handler for the encrypted signal is
    // already connected when the handshake runs.
    connections.append(QPointer<Connection>(new Connection(this, socket, tls)));
    if (!tls)
        return;
    // untrustedForAll does not use up the pending count; a pending count serves exactly one
    // connection.
    const bool useUntrusted = untrustedForAll || untrustedConnectionsPending > 0;
    if (!untrustedForAll && untrustedConnectionsPending > 0)
        --untrustedConnectionsPending;
    auto *ssl = static_cast<QSslSocket *>(socket);
    ssl->setSslConfiguration(useUntrusted ? untrusted : trusted);
    ssl->startServerEncryption();
}

std::optional<Fault> QuorvaneStub::Private::firingFault(const StubHttp::Request &request,
                                                        const QString &decodedPath)
{
    const QString rawPath = QString::fromLatin1(request.rawPath());
    // Hop paths are never matched, so a redirect chain cannot fault its own hops.
    if (rawPath.startsWith(hopPrefix))
        return std::nullopt;
    std::optional<Fault> firing;
    // Every matching fault's counter advances, and the first in script order with nth 0 or nth
    // equal to its count fires. Two faults on one path with nth 1 and nth 2 fire on the first and
    // second request.
    for (ScriptedFault &s : faults) {
        if (s.fault.method != "*" && s.fault.method != request.method)
            continue;
        // Either the raw or the decoded path may match the pattern.
        if (!globMatch(s.fault.path, rawPath) && !globMatch(s.fault.path, decodedPath))
            continue;
        ++s.matched;
        if (!firing && (s.fault.nth == 0 || s.fault.nth == s.matched))
            firing = s.fault;
    }
    return firing;
}

Plan QuorvaneStub::Private::beginExchange(const StubHttp::Request &request, bool tls)
{
    Record record;
    // The record is appended before routing, so its index is the current size.
    record.index = int(records.size());
    record.listener = tls ? QStringLiteral("https") : QStringLiteral("http");
    record.method = request.method;
    // The full target, query included; path is the decoded path without query.
    record.rawPath = request.target;
    record.path = request.method == "CONNECT" ? QString::fromLatin1(request.target)
                                              : StubHttp::percentDecoded(request.rawPath());
    record.headers = request.headers;
    record.body = request.body;

    const std::optional<Fault> fault = firingFault(request, record.path);
    Plan plan;
    plan.index = record.index;
    plan.closeAfter = !request.keepAlive();
    if (fault) {
        record.fault = StubFaultFile::name(*fault);
        plan.kind = fault->kind;
        plan.delayMs = fault->delayMs;
        plan.hold = fault->hold;
        plan.afterReply = fault->afterReply;
        plan.bytes = fault->bytes;
        plan.pauseMs = fault->pauseMs;
        // Closing after an untrusted afterReply makes the client's next request open a new
        // connection, which gets the untrusted certificate.
        plan.closeAfter = plan.closeAfter || (plan.kind == Kind::UntrustedCertificate && plan.afterReply);
    }
    records.append(record);

    if (request.method == "CONNECT")
        planTunnel(request, tls, &plan);
    else
        plan.reply =
            route(request, fault && fault->acts ? *fault->acts : actsFor(plan.kind, plan.afterReply));
    if (fault)
        applyFault(*fault, &plan, request);
    // Queued, so the signal arrives after the Connection has taken the plan.
    announce(&QuorvaneStub::requestReceived, plan.index);
    return plan;
}

// Rewrites the routed reply for content faults; timing and framing kinds leave it unchanged here
// and return before the tunnel is cleared.
void QuorvaneStub::Private::applyFault(const Fault &fault, Plan *plan, const StubHttp::Request &request)
{
    Reply &reply = plan->reply;
    switch (fault.kind) {
    case Kind::Status:
        reply.status = fault.status;
        // Each fault header first removes same-named headers, letter case ignored, so a fault
        // Content-Type replaces the routed one.
        for (const auto &h : fault.headers)
            reply.headers.removeIf(
                [&](const auto &old) { return old.first.compare(h.first, Qt::CaseInsensitive) == 0; });
        reply.headers += fault.headers;
        if (fault.body)
            reply.body = *fault.body;
        break;
    case Kind::ErrorReply:
        reply = xmlReply(StubBookings::errorDocument(fault.text));
        break;
    case Kind::MalformedXml: {
        const qsizetype lastClose = reply.body.lastIndexOf("</");
        // "<a><b/></a>" has its last "</" at 7 and becomes "<a><b/>". With no "</", or one at 0,
        // half the body is kept.
        reply.body.truncate(lastClose > 0 ? lastClose : reply.body.size() / 2);
        break;
    }
    case Kind::InvalidUtf8:
        reply.body += QByteArray("<!--\xC3\x28-->");
        break;
    case Kind::Oversize:
    case Kind::NoContentLength:
        // Blanks after the document leave it the same document: only its size is wrong.
        if (fault.bytes > reply.body.size())
            reply.body += QByteArray(fault.bytes - reply.body.size(), ' ');
        break;
    case Kind::Redirect: {
        const int status = fault.status == 0 ? 302 : fault.status;
        reply =
            redirectReply(status, hopLocation(fault.location, fault.hops - 1, status, request.target.mid(1)),
                          fault.location, fault);
        break;
    }
    default:
        return;
    }
    plan->tunnelHost.clear(); // a CONNECT answered otherwise opens no tunnel
}

Reply QuorvaneStub::Private::route(const StubHttp::Request &request, bool acts)
{
    const QByteArray path = request.rawPath();
    // "/coupons/AB" splits into "", "coupons" and "AB". "/coupons/" leaves an empty third segment
    // and goes on to the files or a 404.
    const QList<QByteArray> segments = path.split('/');
    if (segments.size() >= 3 && segments.at(0).isEmpty() && segments.at(1) == "coupons" &&
        !segments.at(2).isEmpty())
        return serviceReply(request, segments, acts);
    if (path.startsWith(hopPrefix.toLatin1()))
        return hopReply(request, acts);
    if (!filesDir.isEmpty())
        return fileReply(request);
    return statusReply(404);
}

Reply QuorvaneStub::Private::fileReply(const StubHttp::Request &request)
{
    QStringList parts;
    // Each segment is decoded on its own, so an encoded "/" inside a segment is refused instead of
    // becoming a separator.
    for (const QByteArray &segment : request.rawPath().split('/').mid(1)) {
        const QString part = StubHttp::percentDecoded(segment);
        // Nothing outside the folder: no climbing, no hidden separators.
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(u'/') || part.contains(QChar(0)))
            return statusReply(404);
        parts << part;
    }
    QFile file(QDir(filesDir).filePath(parts.join(u'/')));
    // The root path leaves parts empty and gives 404. The file is checked before the method, so a
    // missing file is 404 even for POST, while an existing one answers POST with 405.
    if (parts.isEmpty() || !QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return statusReply(404);
    if (request.method != "GET")
        return statusReply(405, {{"Allow", "GET"}});
    const QString suffix = QFileInfo(file).suffix().toLower();
    const QByteArray type = suffix == u"xml"                        ? "application/xml"
                            : suffix == u"html" || suffix == u"htm" ? "text/html; charset=utf-8"
                            : suffix == u"txt"                      ? "text/plain; charset=utf-8"
                                                                    : "application/octet-stream";
    return {200, {{"Content-Type", type}}, file.readAll()};
}

// /_hop/K/FORM/STATUS/TARGET: K more redirects in FORM with STATUS, then TARGET as if asked for.
Reply QuorvaneStub::Private::hopReply(const StubHttp::Request &request, bool acts)
{
    // target is used, not rawPath, so a query travels along to the final target, and route strips
    // it there.
    const QList<QByteArray> parts = request.target.mid(hopPrefix.size()).split('/');
    bool countOk = false, statusOk = false;
    const int left = parts.value(0).toInt(&countOk);
    const int status = parts.value(2).toInt(&statusOk);
    const std::optional<Fault::Location> form =
        StubFaultFile::locationFromWord(QString::fromLatin1(parts.value(1)));
    if (parts.size() < 4 || !countOk || !statusOk || !form || left < 0)
        return statusReply(404);
    const QByteArray target = parts.mid(3).join('/');
    // With K = 2 the reply redirects to the same chain with K = 1; at 0 the target is routed as a
    // new request with the original headers and body.
    if (left > 0)
        return redirectReply(status, hopLocation(*form, left - 1, status, target), *form, Fault{});
    StubHttp::Request unwound = request;
    unwound.target = '/' + target;
    return route(unwound, acts);
}

Reply QuorvaneStub::Private::redirectReply(int status, const QByteArray &location, Fault::Location form,
                                           const Fault &fault)
{
    // Location is left out for Missing and sent empty for Empty. The fault's headers are appended
    // after it, not merged.
    Reply reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, fault.body.value_or(QByteArray())};
    if (form != Fault::Location::Missing)
        reply.headers.append({"Location", form == Fault::Location::Empty ? QByteArray() : location});
    reply.headers += fault.headers;
    return reply;
}

QByteArray QuorvaneStub::Private::hopLocation(Fault::Location form, int hopsLeft, int status,
                                              const QByteArray &target) const
{
    // hopsLeft 1, status 302 and target "coupons/AB" give "/_hop/1/<form word>/302/coupons/AB".
    const QByteArray path = hopPrefix.toLatin1() + QByteArray::number(hopsLeft) + '/' +
                            StubFaultFile::locationWord(form).toLatin1() + '/' + QByteArray::number(status) +
                            '/' + target;
    switch (form) {
    case Fault::Location::Absolute:
        // Absolute points at the TLS listener. PlainHttp points at the plain listener, or at the
        // TLS port when there is none; other forms stay relative.
        return "https://127.0.0.1:" + QByteArray::number(listener->serverPort()) + path;
    case Fault::Location::PlainHttp:
        return "http://127.0.0.1:" +
               QByteArray::number(plainListener ? plainListener->serverPort() : listener->serverPort()) +
               path;
    default:
        return path;
    }
}

// Loopback only: the stub is no open relay.
void QuorvaneStub::Private::planTunnel(const StubHttp::Request &request, bool tls, Plan *plan)
{
    const qsizetype colon = request.target.lastIndexOf(':');
    const QByteArray host = request.target.left(colon);
    bool portOk = false;
    const uint port = request.target.mid(colon + 1).toUInt(&portOk);
    // The TLS listener refuses every CONNECT with 405 before the target is even checked.
    if (tls) {
        plan->reply = statusReply(405);
        return;
    }
    // With no colon, lastIndexOf gives -1 and the target is refused. "localhost:8080" has its
    // colon at 9, giving port 8080; port 0 or anything above 65535 is refused.
    if (colon <= 0 || !portOk || port == 0 || port > 65535) {
        plan->reply = statusReply(400);
        return;
    }
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") {
        plan->reply = statusReply(403);
        return;
    }
    // This 200 is only a marker: openTunnel writes its own reply once the far end connects.
    plan->reply = {200, {}, {}};
    // Brackets are dropped, because connectToHost takes the bare IPv6 address.
    plan->tunnelHost = host == "[::1]" ? QStringLiteral("::1") : QString::fromLatin1(host);
    plan->tunnelPort = quint16(port);
}

Reply QuorvaneStub::Private::serviceReply(const StubHttp::Request &request, const QList<QByteArray> &segments,
                                          bool acts)
{
    // Three segments means a fetch by GET, and four ending in printReport means a report by POST;
    // anything else under /coupons is 404.
    const bool fetch = segments.size() == 3;
    const bool report = segments.size() == 4 && segments.at(3) == "printReport";
    if (!fetch && !report)
        return statusReply(404);
    const QByteArray method = fetch ? "GET" : "POST";
    if (request.method != method)
        return statusReply(405, {{"Allow", method}});
    for (const QString &name : serviceHeaders) {
        const int count = request.headerCount(name.toLatin1());
        if (count != 1)
            return xmlReply(
                StubBookings::errorDocument((count == 0 ? QStringLiteral("Missing header %1")
                                                        : QStringLiteral("Header %1 given more than once"))
                                                .arg(name)));
    }
    // The reference is decoded as a single segment, so "AB%2FC" stays one reference, "AB/C".
    const QString reference = StubHttp::percentDecoded(segments.at(2));
    if (fetch)
        return xmlReply(bookings.fetch(reference));
    // acts reaches the bookings, so a report whose reply a fault replaces leaves the printed set
    // unchanged.
    return xmlReply(bookings.report(reference, request.header("Content-Type"), request.body, acts));
}

void QuorvaneStub::Private::settle(int index, bool replied, bool closedByClient)
{
    Record &r = records[index];
    // Settling happens once: later calls, such as stop after shutDown, change nothing.
    if (r.settled)
        return;
    r.settled = true;
    r.replied = replied;
    r.closedBeforeReply = closedByClient;
    if (recordFile) {
        // Each line is flushed at once, so a test can read the file while the stub runs.
        recordFile->write(recordLine(r));
        recordFile->flush();
    }
    if (closedByClient)
        announce(&QuorvaneStub::clientClosedBeforeReply, index);
}

void QuorvaneStub::Private::announce(void (QuorvaneStub::*signal)(int), int index)
{
    // The QPointer drops the emission if the stub is destroyed before the queued call runs.
    QPointer<QuorvaneStub> target(owner);
    QMetaObject::invokeMethod(
        owner,
        [target, signal, index] {
            if (target)
                Q_EMIT(target->*signal)(index);
        },
        Qt::QueuedConnection);
}

QuorvaneStub::Fault QuorvaneStub::Fault::make(Kind kind, const QByteArray &method, const QString &path,
                                              int nth)
{
    // Every other field keeps its default.
    Fault f;
    f.kind = kind;
    f.method = method;
    f.path = path;
    f.nth = nth;
    return f;
}

// First value of `name`, letter case ignored; empty when absent.
QByteArray QuorvaneStub::Record::header(QByteArrayView name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

int QuorvaneStub::Record::headerCount(QByteArrayView name) const
{
    return int(std::count_if(headers.begin(), headers.end(),
                             [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; }));
}

QuorvaneStub::QuorvaneStub(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->owner = this;
}

QuorvaneStub::~QuorvaneStub()
{
    // Stopping here settles open exchanges and closes the record file before Private goes away.
    stop();
}

void QuorvaneStub::setCertificateDir(const QString &dir)
{
    d->certificateDir = dir;
}

void QuorvaneStub::setPort(quint16 port)
{
    d->port = port;
}

void QuorvaneStub::setPlainListener(bool on, quint16 port)
{
    d->plainWanted = on;
    d->plainPort = port;
}

void QuorvaneStub::setFilesDir(const QString &dir)
{
    d->filesDir = dir;
}

void QuorvaneStub::setRecordFile(const QString &path)
{
    d->recordPath = path;
}

bool QuorvaneStub::start(QString *error)
{
    QString reason;
    // Every failure resets both listeners, so a failed start leaves the stub stopped and start may
    // be called again.
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        d->listener.reset();
        d->plainListener.reset();
        return false;
    };
    if (d->listener)
        return fail(QStringLiteral("the stub is already running"));
    if (d->certificateDir.isEmpty()) {
        // A temporary folder becomes the certificate folder and stays set, so a restart reuses it.
        d->temporaryCertificates = std::make_unique<QTemporaryDir>();
        if (!d->temporaryCertificates->isValid())
            return fail(QStringLiteral("no temporary folder for the certificates"));
        d->certificateDir = d->temporaryCertificates->path();
    }
    if (!QDir().mkpath(d->certificateDir))
        return fail(QStringLiteral("%1 cannot be made").arg(d->certificateDir));

    // A stub started again in the same folder keeps the identities there.
    const auto identity = [&](const QString &authorityName, const QString &prefix) {
        std::optional<StubAuthority::ServerIdentity> kept = StubAuthority::load(d->certificateDir, prefix);
        if (kept)
            return kept;
        std::optional<StubAuthority::ServerIdentity> made = StubAuthority::make(authorityName, &reason);
        if (made && !StubAuthority::save(*made, d->certificateDir, prefix, &reason))
            made.reset();
        return made;
    };
    const std::optional<StubAuthority::ServerIdentity> trusted =
        identity(QStringLiteral("Bramholt Test CA"), QString());
    const std::optional<StubAuthority::ServerIdentity> untrusted =
        trusted ? identity(QStringLiteral("Untrusted Test CA"), QStringLiteral("untrusted-")) : std::nullopt;
    if (!untrusted)
        return fail(reason);
    const auto serverConfiguration = [](const StubAuthority::ServerIdentity &identity) {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificate(identity.certificate);
        c.setPrivateKey(identity.key);
        // The server asks clients for no certificate.
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        c.setProtocol(QSsl::TlsV1_2OrLater);
        return c;
    };
    d->trusted = serverConfiguration(*trusted);
    d->untrusted = serverConfiguration(*untrusted);

    if (!d->recordPath.isEmpty()) {
        d->recordFile = std::make_unique<QFile>(d->recordPath);
        // Append keeps lines from earlier runs in the same file.
        if (!d->recordFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            reason = QStringLiteral("%1: %2").arg(d->recordPath, d->recordFile->errorString());
            d->recordFile.reset();
            return fail(reason);
        }
    }

    d->listener = std::make_unique<Listener>();
    d->listener->onIncoming = [this](qintptr descriptor) { d->accept(descriptor, true); };
    if (!d->listener->listen(QHostAddress::LocalHost, d->port))
        return fail(
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(d->port).arg(d->listener->errorString()));
    if (d->plainWanted) {
        d->plainListener = std::make_unique<Listener>();
        d->plainListener->onIncoming = [this](qintptr descriptor) { d->accept(descriptor, false); };
        // A failure here drops the TLS listener too, through fail.
        if (!d->plainListener->listen(QHostAddress::LocalHost, d->plainPort)) {
            reason = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                         .arg(d->plainPort)
                         .arg(d->plainListener->errorString());
            d->plainListener.reset();
            return fail(reason);
        }
    }
    return true;
}

void QuorvaneStub::stop()
{
    if (!d->listener)
        return;
    // Listeners close first, so no connection arrives while the rest shut down.
    d->listener->close();
    if (d->plainListener)
        d->plainListener->close();
    // The list is copied and cleared before the loop, so nothing added or pruned during shutdown
    // touches it.
    const QList<QPointer<Connection>> open = d->connections;
    d->connections.clear();
    for (const QPointer<Connection> &c : open)
        if (c)
            c->shutDown();
    for (const QPointer<Connection> &c : open)
        delete c.data();
    // Catches exchanges no Connection settled; each becomes unanswered and not closed by the
    // client.
    for (const Record &r : std::as_const(d->records))
        if (!r.settled)
            d->settle(r.index, false, false);
    d->listener.reset();
    d->plainListener.reset();
    d->recordFile.reset();
}

QUrl QuorvaneStub::url() const
{
    if (!d->listener)
        return {};
    // Empty until start succeeds; the port comes from the listener, so a port of 0 shows the one
    // chosen.
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(d->listener->serverPort()));
}

QUrl QuorvaneStub::plainUrl() const
{
    if (!d->plainListener)
        return {};
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(d->plainListener->serverPort()));
}

QString QuorvaneStub::caPath() const
{
    // Only a path in the certificate folder; nothing here checks that the file exists.
    return QDir(d->certificateDir).filePath(QStringLiteral("ca.pem"));
}

QString QuorvaneStub::untrustedCaPath() const
{
    return QDir(d->certificateDir).filePath(QStringLiteral("untrusted-ca.pem"));
}

void QuorvaneStub::addBooking(const Booking &booking)
{
    d->bookings.add(booking);
}

void QuorvaneStub::addRawReply(const QString &reference, const QByteArray &document)
{
    d->bookings.addRaw(reference, document);
}

bool QuorvaneStub::loadBookings(const QString &path, QString *error)
{
    QString reason;
    const bool loaded = d->bookings.load(path, &reason);
    if (!loaded && error)
        *error = reason;
    return loaded;
}

bool QuorvaneStub::amendBookings(const QString &path, QString *error)
{
    QString reason;
    const bool amended = d->bookings.amend(path, &reason);
    if (!amended && error)
        *error = reason;
    return amended;
}

void QuorvaneStub::setReportReading(StubBookings::ReportReading reading)
{
    d->bookings.setReportReading(reading);
}

QStringList QuorvaneStub::printedCoupons(const QString &reference) const
{
    return d->bookings.printedCoupons(reference);
}

void QuorvaneStub::scriptFault(const Fault &fault)
{
    // Faults are kept in script order, which decides the winner when several match; the counter
    // starts at 0.
    d->faults.append({fault, 0});
}

bool QuorvaneStub::scriptFaults(const QByteArray &jsonLines, QString *error, bool holdAllowed)
{
    QList<Fault> parsed;
    QString reason;
    // All lines are parsed first, so a bad line adds no fault at all.
    if (!StubFaultFile::parse(jsonLines, &parsed, &reason, holdAllowed)) {
        if (error)
            *error = reason;
        return false;
    }
    for (const Fault &f : parsed)
        scriptFault(f);
    return true;
}

void QuorvaneStub::clearFaults()
{
    // Match counters go with the faults.
    d->faults.clear();
}

void QuorvaneStub::setUntrustedCertificate(bool on)
{
    // Turning it off leaves any pending untrusted connections armed.
    d->untrustedForAll = on;
    if (!on)
        return;
    // Idle connections close so the next request comes on a new, untrusted connection; busy ones
    // keep their certificate.
    for (const QPointer<Connection> &c : std::as_const(d->connections))
        if (c && c->isIdle())
            c->shutDown();
}

void QuorvaneStub::Private::armUntrusted(const Connection *keep)
{
    // Each call arms exactly one more connection.
    ++untrustedConnectionsPending;
    for (const QPointer<Connection> &c : std::as_const(connections))
        if (c && c != keep && c->isIdle())
            c->shutDown();
}

void QuorvaneStub::serveNextConnectionUntrusted()
{
    d->armUntrusted(nullptr);
}

QList<int> QuorvaneStub::heldRequests() const
{
    // In record order, one entry per held exchange.
    QList<int> held;
    for (const Record &r : std::as_const(d->records))
        for (const QPointer<Connection> &c : std::as_const(d->connections))
            if (c && c->isHolding(r.index))
                held << r.index;
    return held;
}

bool QuorvaneStub::release(int index)
{
    for (const QPointer<Connection> &c : std::as_const(d->connections))
        if (c && c->release(index))
            return true;
    return false;
}

void QuorvaneStub::releaseAll()
{
    // The list is taken first, since each release changes which requests are held.
    for (int index : heldRequests())
        release(index);
}

void QuorvaneStub::liftHolds()
{
    // Faults that match later are no longer held either, not only the requests waiting now.
    for (Private::ScriptedFault &s : d->faults)
        s.fault.hold = false;
    for (const QPointer<Connection> &c : std::as_const(d->connections))
        if (c)
            c->liftHold();
}

QList<QuorvaneStub::Record> QuorvaneStub::records() const
{
    return d->records;
}

bool QuorvaneStub::waitForRecords(int count, std::chrono::milliseconds timeout)
{
    // Records are appended when a request arrives, so a count already reached returns at once.
    if (d->records.size() >= count)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // requestReceived is queued, so the count is checked when it arrives; the nested loop also
    // serves the stub's own sockets meanwhile.
    const QMetaObject::Connection watch = connect(this, &QuorvaneStub::requestReceived, &loop, [&] {
        if (d->records.size() >= count)
            loop.quit();
    });
    deadline.start(timeout);
    loop.exec();
    disconnect(watch);
    // Checked again, so a timeout that comes just as the count is reached still returns true.
    return d->records.size() >= count;
}

int QuorvaneStub::refusedHandshakes() const
{
    return d->refusedHandshakes;
}

QString QuorvaneStub::formats()
{
    // The fault line syntax, a newline, then the booking file syntax.
    return StubFaultFile::syntax() + u'\n' + StubBookings::jsonSyntax();
}
