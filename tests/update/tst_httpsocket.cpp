#include "FeedPeer.h"
#include "update/HttpSocket.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using Fault = QuorvaneStub::Fault;
using Kind = Fault::Kind;

// What one request on a socket ended in.
struct Outcome {
    explicit Outcome(HttpSocket &socket)
    {
        QObject::connect(&socket, &HttpSocket::PageReceived, &socket,
                         [this](const QString &url, int code, const InternetHeaders &h, const QByteArray &b) {
                             ++events;
                             requested = url;
                             status = code;
                             headers = h;
                             body = b;
                         });
        QObject::connect(&socket, &HttpSocket::Error, &socket, [this](int code) {
            ++events;
            error = code;
        });
        QObject::connect(&socket, &HttpSocket::ReceiveProgress, &socket,
                         [this](qint64 received, qint64 total) { progress << qMakePair(received, total); });
    }
    int events = 0;
    QString requested;
    int status = 0;
    InternetHeaders headers;
    QByteArray body;
    int error = 0;
    QList<QPair<qint64, qint64>> progress;
};

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestHttpSocket : public QObject {
    Q_OBJECT
    FeedPeer *peer = nullptr;
private Q_SLOTS:
    void init() { peer = &FeedPeer::shared(); }
    void cleanupTestCase() { FeedPeer::dispose(); }
    void pages_data();
    void pages();
    void errors_data();
    void errors();
    void throughTheProxy();
    void closeEndsTheTransferSilently();
    void requestWaitsBehindQueuedWork();
    void idleStartWaitsForTheLoopToSleep_data();
    void idleStartWaitsForTheLoopToSleep();
    void onlyTheLatestGetLeaves();
    void progressWithoutContentLength();
};

void TestHttpSocket::pages_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<QString>("header"); // "Name: value" the reply must carry

    const Fault normal = Fault::make(Kind::Normal);
    QTest::newRow("file") << normal << "/install.exe" << qint64(-1) << 200 << qint64(1000)
                          << "Content-Type: application/octet-stream";
    QTest::newRow("missing file") << normal << "/nothing.exe" << qint64(-1) << 404 << qint64(-1) << "";
    Fault status = Fault::make(Kind::Status, "GET", "/install.exe");
    status.status = 503;
    status.headers = {{"Retry-After", "120"}};
    status.body = QByteArray("busy");
    QTest::newRow("any status, with headers")
        << status << "/install.exe" << qint64(-1) << 503 << qint64(4) << "retry-after: 120";
    Fault redirect = FeedPeer::redirect("/install.exe", 2, Fault::Location::Relative);
    redirect.status = 307;
    QTest::newRow("redirect handed over, not followed")
        << redirect << "/install.exe" << qint64(-1) << 307 << qint64(0)
        << "Location: /_hop/1/relative/307/install.exe";
    Fault cut = Fault::make(Kind::CutBody, "GET", "/install.exe");
    cut.bytes = 300;
    QTest::newRow("break after the header: what arrived")
        << cut << "/install.exe" << qint64(-1) << 200 << qint64(300) << "Content-Length: 1000";
    QTest::newRow("no Content-Length") << Fault::make(Kind::NoContentLength, "GET", "/install.exe")
                                       << "/install.exe" << qint64(-1) << 200 << qint64(1000) << "";
    QTest::newRow("past the cap: cap + 1 bytes")
        << normal << "/install.exe" << qint64(500) << 200 << qint64(501) << "";
    QTest::newRow("exactly the cap") << normal << "/install.exe" << qint64(1000) << 200 << qint64(1000) << "";
}

void TestHttpSocket::pages()
{
    QFETCH(Fault, fault);
    QFETCH(QString, path);
    QFETCH(qint64, cap);
    QFETCH(int, status);
    QFETCH(qint64, bodySize);
    QFETCH(QString, header);

    peer->stub.scriptFault(fault);
    HttpSocket socket;
    socket.setBodyCap(cap);
    Outcome outcome(socket);
    socket.Get(peer->url(path));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, 1, FeedPeer::kWaitMs);
    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.requested, peer->url(path));
    if (bodySize >= 0)
        QCOMPARE(outcome.body.size(), bodySize);
    if (bodySize == 1000 || bodySize == 501)
        QCOMPARE(outcome.body, peer->installer.left(bodySize));
    if (!header.isEmpty()) {
        const qsizetype colon = header.indexOf(u':');
        QCOMPARE(outcome.headers.Value(header.left(colon)), header.mid(colon + 2));
    }
    QVERIFY(!socket.isBusy());
    QCOMPARE(peer->requests(), QStringList{"GET " + path});
}

void TestHttpSocket::errors_data()
{
    QTest::addColumn<QString>("url"); // PORT: the stub's port
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("caFile"); // empty: the stub's
    QTest::addColumn<qint64>("proxyPort");
    QTest::addColumn<int>("code");

    const Fault normal = Fault::make(Kind::Normal);
    const QString file = QStringLiteral("https://127.0.0.1:PORT/install.exe");
    QTest::newRow("untrusted certificate")
        << file << Fault::make(Kind::UntrustedCertificate, "GET", "/install.exe", 0) << "" << qint64(0)
        << 1006;
    QTest::newRow("dropped before the header")
        << file << Fault::make(Kind::Drop, "GET", "/install.exe", 0) << "" << qint64(0) << 102;
    QTest::newRow("refused") << QStringLiteral("https://127.0.0.1:%1/x").arg(closedPort()) << normal << ""
                             << qint64(0) << 102;
    QTest::newRow("port out of range") << "https://127.0.0.1:99999/x" << normal << "" << qint64(0) << 107;
    QTest::newRow("port 0") << "https://127.0.0.1:0/x" << normal << "" << qint64(0) << 107;
    QTest::newRow("proxy port out of range") << file << normal << "" << qint64(70000) << 107;
    // A name no resolver could answer: the look-up fails without asking one.
    QTest::newRow("host not found") << "https://bad..host/x" << normal << "" << qint64(0) << 103;
    QTest::newRow("trusted certificates unreadable")
        << file << normal << "/nonexistent/ca.pem" << qint64(0) << 1006;
}

void TestHttpSocket::errors()
{
    QFETCH(QString, url);
    QFETCH(Fault, fault);
    QFETCH(QString, caFile);
    QFETCH(qint64, proxyPort);
    QFETCH(int, code);

    peer->stub.scriptFault(fault);
    if (!caFile.isEmpty())
        Config::current().CACertificates = caFile;
    HttpSocket socket;
    if (proxyPort != 0) {
        socket.HTTPProxyAddress = QStringLiteral("127.0.0.1");
        socket.HTTPProxyPort = proxyPort;
    }
    Outcome outcome(socket);
    socket.Get(url.replace(u"PORT"_qs, QString::number(peer->stub.url().port())));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, 1, FeedPeer::kWaitMs);
    QCOMPARE(outcome.error, code);
    QVERIFY(!socket.errorString().isEmpty());
    QVERIFY(!socket.isBusy());
    if (!caFile.isEmpty())
        QVERIFY(socket.errorString().contains(caFile));
}

// The proxy is asked to CONNECT to the server; the request goes through the
// tunnel, still verified against the server's certificate.
void TestHttpSocket::throughTheProxy()
{
    HttpSocket socket;
    socket.HTTPProxyAddress = QStringLiteral("127.0.0.1");
    socket.HTTPProxyPort = peer->stub.plainUrl().port();
    Outcome outcome(socket);
    socket.Get(peer->url(QStringLiteral("/install.exe")));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, 1, FeedPeer::kWaitMs);
    QCOMPARE(outcome.status, 200);
    QCOMPARE(outcome.body, peer->installer);
    QCOMPARE(peer->requests(QStringLiteral("http")),
             QStringList{QStringLiteral("CONNECT 127.0.0.1:%1").arg(peer->stub.url().port())});
    QCOMPARE(peer->requests(), QStringList{"GET /install.exe"});
}

void TestHttpSocket::closeEndsTheTransferSilently()
{
    // The last byte is held far longer than the test waits for anything.
    Fault slow = Fault::make(Kind::SlowBody, "GET", "/install.exe");
    slow.pauseMs = 10 * FeedPeer::kWaitMs;
    peer->stub.scriptFault(slow);
    HttpSocket socket;
    Outcome outcome(socket);
    socket.Get(peer->url(QStringLiteral("/install.exe")));
    QTRY_VERIFY_WITH_TIMEOUT(!outcome.progress.isEmpty() && outcome.progress.last().first == 999,
                             FeedPeer::kWaitMs);
    socket.Close();
    QTRY_VERIFY_WITH_TIMEOUT(!peer->records().isEmpty() && peer->records().first().settled,
                             FeedPeer::kWaitMs);
    QVERIFY(peer->records().first().closedBeforeReply);
    QCOMPARE(outcome.events, 0);
    QVERIFY(!socket.isBusy());
}

// Get returns before the request, or the TLS set-up it needs, is made: both
// wait behind the work already queued (at start-up, the main window's), here
// the work that puts the trusted authority's file in place.
void TestHttpSocket::requestWaitsBehindQueuedWork()
{
    QTemporaryDir dir;
    const QString later = dir.filePath(QStringLiteral("ca.pem"));
    Config::current().CACertificates = later;
    HttpSocket socket;
    Outcome outcome(socket);
    socket.Get(peer->url(QStringLiteral("/install.exe")));
    QVERIFY(socket.isBusy());
    QTimer::singleShot(0, &socket, [&] { QVERIFY(QFile::copy(peer->stub.caPath(), later)); });
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, 1, FeedPeer::kWaitMs);
    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.status, 200);
    QCOMPARE(outcome.body, peer->installer);
}

// A Get asked to start when idle leaves neither while posted work and timers
// are being run nor before the work they queue; it leaves once the loop is
// about to sleep, or after the limit when something keeps the loop awake by
// hand. The file of the trusted authority is put in place only after the
// busy turns, so a request made during them would fail its TLS set-up.
void TestHttpSocket::idleStartWaitsForTheLoopToSleep_data()
{
    QTest::addColumn<bool>("loopSleeps");
    QTest::newRow("event loop") << true;
    QTest::newRow("loop kept awake") << false;
}

void TestHttpSocket::idleStartWaitsForTheLoopToSleep()
{
    QFETCH(bool, loopSleeps);
    QTemporaryDir dir;
    const QString later = dir.filePath(QStringLiteral("ca.pem"));
    Config::current().CACertificates = later;
    HttpSocket socket;
    // The socket's timer for the limit, watched instead of the clock: a
    // loaded machine may take long over a turn that never waited for it.
    QTimer *limit = nullptr;
    for (QTimer *timer : socket.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (timer->intervalAsDuration() == HttpSocket::kIdleWaitLimit)
            limit = timer;
    QVERIFY(limit);
    QSignalSpy limitReached(limit, &QTimer::timeout);
    Outcome outcome(socket);
    socket.Get(peer->url(QStringLiteral("/install.exe")));
    socket.startWhenIdle();
    // Out of reach while the loop is kept awake and the file goes in, however
    // long a loaded machine takes over it; the limit is whole from then on.
    limit->setInterval(std::chrono::hours(1));
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents(); // never sleeps
    QCOMPARE(outcome.events, 0);
    QVERIFY(QFile::copy(peer->stub.caPath(), later));
    limit->setInterval(HttpSocket::kIdleWaitLimit); // restarts it
    if (loopSleeps) {
        // One turn that may sleep: it leaves at once, not at the limit. The
        // request takes its TLS set-up as it leaves, so the file may go
        // afterwards.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(limitReached.count(), 0);
        QVERIFY(QFile::remove(later));
    }
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, 1, FeedPeer::kWaitMs);
    QCOMPARE(outcome.events, 1);
    QCOMPARE(limitReached.count(), loopSleeps ? 0 : 1);
    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.status, 200);
}

// A Get not yet under way is replaced by the next one or ended by Close: one
// request leaves, and one event comes.
void TestHttpSocket::onlyTheLatestGetLeaves()
{
    HttpSocket socket;
    Outcome outcome(socket);
    socket.Get(peer->url(QStringLiteral("/notes.html")));
    socket.Close();
    QVERIFY(!socket.isBusy());
    socket.Get(peer->url(QStringLiteral("/nothing.exe")));
    socket.Get(peer->url(QStringLiteral("/install.exe")));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, 1, FeedPeer::kWaitMs);
    QCOMPARE(outcome.requested, peer->url(QStringLiteral("/install.exe")));
    QCOMPARE(outcome.body, peer->installer);
    QVERIFY(!socket.isBusy());
    QCOMPARE(peer->requests(), QStringList{"GET /install.exe"});
}

void TestHttpSocket::progressWithoutContentLength()
{
    peer->stub.scriptFault(Fault::make(Kind::NoContentLength, "GET", "/install.exe"));
    HttpSocket socket;
    Outcome outcome(socket);
    socket.Get(peer->url(QStringLiteral("/install.exe")));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, 1, FeedPeer::kWaitMs);
    QVERIFY(!outcome.progress.isEmpty());
    QCOMPARE(outcome.progress.last(), qMakePair(qint64(1000), qint64(0)));
    QCOMPARE(outcome.body, peer->installer);
}

QTEST_GUILESS_MAIN(TestHttpSocket)
#include "tst_httpsocket.moc"
