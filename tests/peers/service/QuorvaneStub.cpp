#include "peers/service/QuorvaneStub.h"

// Design note.
// Each accepted connection is a `Connection` that reads one request at a
// time: the stub turns it into an exchange (record made, fault chosen, reply
// planned), the connection carries the plan out (wait, hold, write or close)
// and only then reads the next request, so keep-alive clients get their
// replies in order. The plan is made when the request arrives: the booking
// state a reply shows is the state at that moment, and a report changes the
// printed set then, but only when the client is to get the usual reply (a
// reply that a fault replaces or withholds means the service did not act).
// An exchange settles once: the whole reply written, the connection dropped
// by the stub, the client gone first, or the stub stopped; then its record is
// final and its JSON line written. Signals go out through the event loop, so
// a test's slot may call back into the stub safely.

#include "peers/service/StubAuthority.h"
#include "peers/service/StubFaultFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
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

namespace {

using Fault = QuorvaneStub::Fault;
using Kind = Fault::Kind;
using Record = QuorvaneStub::Record;
using StubHttp::HeaderList;

const QStringList serviceHeaders = {QStringLiteral("x-api-key"), QStringLiteral("Authorization"),
                                    QStringLiteral("User-Agent")};

// A reply before it is written; Content-Length is added on the way out.
struct Reply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
};

Reply xmlReply(const QByteArray &body)
{
    return {200, {{"Content-Type", "application/xml; charset=utf-8"}}, body};
}

Reply statusReply(int status, HeaderList extra = {})
{
    extra.prepend({"Content-Type", "text/plain; charset=utf-8"});
    return {status, extra, StubHttp::reasonPhrase(status) + '\n'};
}

// `pattern` with '*' for any run of characters, against the whole of `text`.
bool globMatch(QStringView pattern, QStringView text)
{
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
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes); // decode() is lazy: only a QString runs it
    return !utf8.hasError();
}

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
    if (isUtf8(r.body)) {
        o.insert(QStringLiteral("body"), QString::fromUtf8(r.body));
    } else {
        o.insert(QStringLiteral("body"), QString());
        o.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(r.body.toBase64()));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

class Listener final : public QTcpServer {
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// What the stub decided for one request.
struct Plan {
    int index = 0;
    Kind kind = Kind::Normal;
    int delayMs = 0;
    bool hold = false;
    bool afterReply = false;
    bool closeAfter = false;
    Reply reply;
};

class Connection;

} // namespace

struct QuorvaneStub::Private {
    struct ScriptedFault {
        Fault fault;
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
    QList<Record> records;
    QSslConfiguration trusted;
    QSslConfiguration untrusted;
    bool untrustedForAll = false;
    int untrustedConnectionsPending = 0;
    int refusedHandshakes = 0;

    std::unique_ptr<Listener> listener;
    QList<QPointer<Connection>> connections;

    void accept(qintptr descriptor);
    Plan beginExchange(const StubHttp::Request &request);
    std::optional<Fault> firingFault(const StubHttp::Request &request, const QString &decodedPath);
    Reply route(const StubHttp::Request &request, bool acts);
    Reply serviceReply(const StubHttp::Request &request, const QList<QByteArray> &segments, bool acts);
    void setStatus(int index, int status) { records[index].status = status; }
    void settle(int index, bool replied, bool closedByClient);
    void announce(void (QuorvaneStub::*signal)(int), int index);
};

namespace {

// One client connection.
class Connection final : public QObject {
public:
    Connection(QuorvaneStub::Private *stub, QSslSocket *socket) : stub(stub), socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QSslSocket::encrypted, this, [this] { encrypted = true; });
        connect(socket, &QSslSocket::readyRead, this, &Connection::readIncoming);
        connect(socket, &QSslSocket::disconnected, this, &Connection::onDisconnected);
    }

    bool isIdle() const { return !current; }
    bool release(int index)
    {
        if (!current || current->index != index || !waitingForRelease)
            return false;
        waitingForRelease = false;
        carryOut();
        return true;
    }
    bool isHolding(int index) const { return current && current->index == index && waitingForRelease; }
    // Closes the connection; an exchange in progress settles unanswered.
    void shutDown()
    {
        if (current) {
            stub->settle(current->index, false, false);
            current.reset();
        }
        closeByUs(true);
    }

private:
    void readIncoming()
    {
        buffer += socket->readAll();
        processNext();
    }

    void processNext()
    {
        if (current || closing)
            return;
        StubHttp::ParseResult parsed = StubHttp::parseRequest(buffer);
        if (parsed.state == StubHttp::ParseResult::State::Incomplete)
            return;
        if (parsed.state == StubHttp::ParseResult::State::Bad) {
            write(statusReply(parsed.status), true);
            closeByUs(false);
            return;
        }
        buffer.remove(0, parsed.used);
        current = stub->beginExchange(parsed.request);
        if (current->delayMs > 0)
            QTimer::singleShot(current->delayMs, this, &Connection::afterDelay);
        else
            afterDelay();
    }

    void afterDelay()
    {
        if (!current)
            return;
        if (current->hold) {
            waitingForRelease = true;
            stub->announce(&QuorvaneStub::requestHeld, current->index);
            return;
        }
        carryOut();
    }

    void carryOut()
    {
        const Plan plan = *current;
        if (plan.kind == Kind::Drop || (plan.kind == Kind::UntrustedCertificate && !plan.afterReply)) {
            if (plan.kind == Kind::UntrustedCertificate)
                ++stub->untrustedConnectionsPending;
            current.reset();
            stub->settle(plan.index, false, false);
            closeByUs(true);
            return;
        }
        stub->setStatus(plan.index, plan.reply.status);
        write(plan.reply, plan.closeAfter);
        current.reset();
        stub->settle(plan.index, true, false);
        if (plan.kind == Kind::UntrustedCertificate)
            ++stub->untrustedConnectionsPending;
        if (plan.closeAfter)
            closeByUs(false);
        else
            processNext();
    }

    void write(const Reply &reply, bool close)
    {
        HeaderList headers = reply.headers;
        headers.append({QByteArray("Content-Length"), QByteArray::number(reply.body.size())});
        if (close)
            headers.append({QByteArray("Connection"), QByteArray("close")});
        socket->write(StubHttp::statusLineAndHeaders(reply.status, headers) + reply.body);
    }

    // `abort`: at once, nothing pending written; otherwise after the written bytes.
    void closeByUs(bool abort)
    {
        closing = true;
        if (abort)
            socket->abort();
        else
            socket->disconnectFromHost();
    }

    void onDisconnected()
    {
        if (!encrypted)
            ++stub->refusedHandshakes;
        if (current) {
            const int index = current->index;
            current.reset();
            stub->settle(index, false, !closing);
        }
        closing = true;
        deleteLater();
    }

    QuorvaneStub::Private *stub;
    QSslSocket *socket;
    QByteArray buffer;
    std::optional<Plan> current;
    bool waitingForRelease = false;
    bool encrypted = false;
    bool closing = false;
};

} // namespace

void QuorvaneStub::Private::accept(qintptr descriptor)
{
    auto *socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const bool useUntrusted = untrustedForAll || untrustedConnectionsPending > 0;
    if (!untrustedForAll && untrustedConnectionsPending > 0)
        --untrustedConnectionsPending;
    socket->setSslConfiguration(useUntrusted ? untrusted : trusted);
    connections.append(QPointer<Connection>(new Connection(this, socket)));
    connections.removeAll(nullptr);
    socket->startServerEncryption();
}

std::optional<Fault> QuorvaneStub::Private::firingFault(const StubHttp::Request &request,
                                                        const QString &decodedPath)
{
    const QString rawPath = QString::fromLatin1(request.rawPath());
    std::optional<Fault> firing;
    for (ScriptedFault &s : faults) {
        if (s.fault.method != "*" && s.fault.method != request.method)
            continue;
        if (!globMatch(s.fault.path, rawPath) && !globMatch(s.fault.path, decodedPath))
            continue;
        ++s.matched;
        if (!firing && (s.fault.nth == 0 || s.fault.nth == s.matched))
            firing = s.fault;
    }
    return firing;
}

Plan QuorvaneStub::Private::beginExchange(const StubHttp::Request &request)
{
    Record record;
    record.index = int(records.size());
    record.listener = QStringLiteral("https");
    record.method = request.method;
    record.rawPath = request.target;
    record.path = StubHttp::percentDecoded(request.rawPath());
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
        plan.closeAfter = plan.closeAfter || (plan.kind == Kind::UntrustedCertificate && plan.afterReply);
    }
    records.append(record);

    const bool acts =
        plan.kind == Kind::Normal || (plan.kind == Kind::UntrustedCertificate && plan.afterReply);
    plan.reply = route(request, acts);
    switch (plan.kind) {
    case Kind::Status:
        plan.reply.status = fault->status;
        for (const auto &h : fault->headers)
            plan.reply.headers.removeIf(
                [&](const auto &old) { return old.first.compare(h.first, Qt::CaseInsensitive) == 0; });
        plan.reply.headers += fault->headers;
        if (fault->body)
            plan.reply.body = *fault->body;
        break;
    case Kind::ErrorReply:
        plan.reply = xmlReply(StubBookings::errorDocument(fault->text));
        break;
    case Kind::MalformedXml: {
        const qsizetype lastClose = plan.reply.body.lastIndexOf("</");
        plan.reply.body.truncate(lastClose > 0 ? lastClose : plan.reply.body.size() / 2);
        break;
    }
    case Kind::InvalidUtf8:
        plan.reply.body += QByteArray("<!--\xC3\x28-->");
        break;
    default:
        break;
    }
    announce(&QuorvaneStub::requestReceived, plan.index);
    return plan;
}

Reply QuorvaneStub::Private::route(const StubHttp::Request &request, bool acts)
{
    const QList<QByteArray> segments = request.rawPath().split('/');
    if (segments.size() >= 3 && segments.at(0).isEmpty() && segments.at(1) == "coupons" &&
        !segments.at(2).isEmpty())
        return serviceReply(request, segments, acts);
    return statusReply(404);
}

Reply QuorvaneStub::Private::serviceReply(const StubHttp::Request &request, const QList<QByteArray> &segments,
                                          bool acts)
{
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
    const QString reference = StubHttp::percentDecoded(segments.at(2));
    if (fetch)
        return xmlReply(bookings.fetch(reference));
    return xmlReply(bookings.report(reference, request.header("Content-Type"), request.body, acts));
}

void QuorvaneStub::Private::settle(int index, bool replied, bool closedByClient)
{
    Record &r = records[index];
    if (r.settled)
        return;
    r.settled = true;
    r.replied = replied;
    r.closedBeforeReply = closedByClient;
    if (recordFile) {
        recordFile->write(recordLine(r));
        recordFile->flush();
    }
    if (closedByClient)
        announce(&QuorvaneStub::clientClosedBeforeReply, index);
}

void QuorvaneStub::Private::announce(void (QuorvaneStub::*signal)(int), int index)
{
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
    Fault f;
    f.kind = kind;
    f.method = method;
    f.path = path;
    f.nth = nth;
    return f;
}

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

void QuorvaneStub::setRecordFile(const QString &path)
{
    d->recordPath = path;
}

bool QuorvaneStub::start(QString *error)
{
    QString reason;
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        d->listener.reset();
        return false;
    };
    if (d->listener)
        return fail(QStringLiteral("the stub is already running"));
    if (d->certificateDir.isEmpty()) {
        d->temporaryCertificates = std::make_unique<QTemporaryDir>();
        if (!d->temporaryCertificates->isValid())
            return fail(QStringLiteral("no temporary folder for the certificates"));
        d->certificateDir = d->temporaryCertificates->path();
    }
    if (!QDir().mkpath(d->certificateDir))
        return fail(QStringLiteral("%1 cannot be made").arg(d->certificateDir));

    const std::optional<StubAuthority::ServerIdentity> trusted =
        StubAuthority::make(QStringLiteral("Bramholt Test CA"), &reason);
    const std::optional<StubAuthority::ServerIdentity> untrusted =
        trusted ? StubAuthority::make(QStringLiteral("Untrusted Test CA"), &reason) : std::nullopt;
    if (!untrusted || !StubAuthority::writePem(trusted->authority, caPath(), &reason) ||
        !StubAuthority::writePem(untrusted->authority, untrustedCaPath(), &reason))
        return fail(reason);
    const auto serverConfiguration = [](const StubAuthority::ServerIdentity &identity) {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificate(identity.certificate);
        c.setPrivateKey(identity.key);
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        c.setProtocol(QSsl::TlsV1_2OrLater);
        return c;
    };
    d->trusted = serverConfiguration(*trusted);
    d->untrusted = serverConfiguration(*untrusted);

    if (!d->recordPath.isEmpty()) {
        d->recordFile = std::make_unique<QFile>(d->recordPath);
        if (!d->recordFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            reason = QStringLiteral("%1: %2").arg(d->recordPath, d->recordFile->errorString());
            d->recordFile.reset();
            return fail(reason);
        }
    }

    d->listener = std::make_unique<Listener>();
    d->listener->onIncoming = [this](qintptr descriptor) { d->accept(descriptor); };
    if (!d->listener->listen(QHostAddress::LocalHost, d->port))
        return fail(
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(d->port).arg(d->listener->errorString()));
    return true;
}

void QuorvaneStub::stop()
{
    if (!d->listener)
        return;
    d->listener->close();
    const QList<QPointer<Connection>> open = d->connections;
    d->connections.clear();
    for (const QPointer<Connection> &c : open)
        if (c)
            c->shutDown();
    for (const QPointer<Connection> &c : open)
        delete c.data();
    for (const Record &r : std::as_const(d->records))
        if (!r.settled)
            d->settle(r.index, false, false);
    d->listener.reset();
    d->recordFile.reset();
}

QUrl QuorvaneStub::url() const
{
    if (!d->listener)
        return {};
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(d->listener->serverPort()));
}

QString QuorvaneStub::caPath() const
{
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

QStringList QuorvaneStub::printedCoupons(const QString &reference) const
{
    return d->bookings.printedCoupons(reference);
}

void QuorvaneStub::scriptFault(const Fault &fault)
{
    d->faults.append({fault, 0});
}

bool QuorvaneStub::scriptFaults(const QByteArray &jsonLines, QString *error)
{
    QList<Fault> parsed;
    QString reason;
    if (!StubFaultFile::parse(jsonLines, &parsed, &reason)) {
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
    d->faults.clear();
}

void QuorvaneStub::setUntrustedCertificate(bool on)
{
    d->untrustedForAll = on;
    if (!on)
        return;
    for (const QPointer<Connection> &c : std::as_const(d->connections))
        if (c && c->isIdle())
            c->shutDown();
}

QList<int> QuorvaneStub::heldRequests() const
{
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
    for (int index : heldRequests())
        release(index);
}

QList<QuorvaneStub::Record> QuorvaneStub::records() const
{
    return d->records;
}

bool QuorvaneStub::waitForRecords(int count, std::chrono::milliseconds timeout)
{
    if (d->records.size() >= count)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection watch = connect(this, &QuorvaneStub::requestReceived, &loop, [&] {
        if (d->records.size() >= count)
            loop.quit();
    });
    deadline.start(timeout);
    loop.exec();
    disconnect(watch);
    return d->records.size() >= count;
}

int QuorvaneStub::refusedHandshakes() const
{
    return d->refusedHandshakes;
}

QString QuorvaneStub::formats()
{
    return StubFaultFile::syntax() + u'\n' + StubBookings::jsonSyntax();
}
