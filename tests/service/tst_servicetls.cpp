#include "peers/service/QuorvaneStub.h"
#include "peers/service/StubAuthority.h"
#include "platform/Config.h"
#include "service/ServiceConnection.h"
#include "service/ServiceTls.h"
#include "update/HttpSocket.h"

#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// How long a request may take to be answered or refused: TLS under the
// sanitizers on a loaded machine. A wait ends as soon as the outcome comes.
constexpr int kWaitMs = 60000;

enum class Change { None, OtherAuthority, Removed, Emptied, OtherFile, NoFile };
enum class Client { ServiceConnection, HttpSocket };

// One client of either kind that keeps its connections between requests.
class KeepingClient {
public:
    explicit KeepingClient(Client kind)
    {
        if (kind == Client::ServiceConnection)
            connection = std::make_unique<ServiceConnection>();
        else
            socket = std::make_unique<HttpSocket>();
    }

    // One GET of `url`: true when an HTTP reply came, false when refused or
    // when `stopWaiting` held before the outcome came.
    bool get(const QUrl &url, const std::function<bool()> &stopWaiting = {})
    {
        const auto waitFor = [&](const QSignalSpy &page, const QSignalSpy &error) {
            return QTest::qWaitFor(
                       [&] { return page.size() + error.size() > 0 || (stopWaiting && stopWaiting()); },
                       kWaitMs) &&
                   page.size() == 1;
        };
        if (connection) {
            QSignalSpy page(connection.get(), &ServiceConnection::pageReceived);
            QSignalSpy error(connection.get(), &ServiceConnection::error);
            connection->send("GET", url);
            return waitFor(page, error);
        }
        QSignalSpy page(socket.get(), &HttpSocket::PageReceived);
        QSignalSpy error(socket.get(), &HttpSocket::Error);
        socket->Get(url.toString());
        return waitFor(page, error);
    }

private:
    std::unique_ptr<ServiceConnection> connection;
    std::unique_ptr<HttpSocket> socket;
};

QSslConfiguration configured(QString *error = nullptr)
{
    QString ignored;
    const std::optional<QSslConfiguration> tls = ServiceTls::configuration(error ? error : &ignored);
    return tls.value_or(QSslConfiguration());
}

bool trusts(const QSslConfiguration &tls, const QSslCertificate &authority)
{
    return tls.caCertificates().contains(authority);
}

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Client)

// The TLS set-up is made once and shared by later requests, and made again
// only when the CACertificates file's bytes or name changed. The file is
// looked at by every request: one that cannot be read, or holds nothing,
// fails that request, and no failure is kept. No request takes a proxy from
// the environment.
class TestServiceTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase() { Config::current().CACertificates.clear(); }
    void trustsTheSystemAndTheFile();
    void sharedUntilTheFileChanges_data();
    void sharedUntilTheFileChanges();
    void changeReachesTheNextRequestOnAKeptConnection_data();
    void changeReachesTheNextRequestOnAKeptConnection();
    void noProxyFromTheEnvironment_data();
    void noProxyFromTheEnvironment();

private:
    void writeAuthority(const QString &path, const QSslCertificate &authority);

    QTemporaryDir dir;
    QString caFile;
    QSslCertificate first;
    QSslCertificate second;
};

void TestServiceTls::initTestCase()
{
    QString error;
    const auto a = StubAuthority::make(QStringLiteral("Bramholt Test CA One"), &error);
    const auto b = StubAuthority::make(QStringLiteral("Bramholt Test CA Two"), &error);
    QVERIFY2(a && b, qPrintable(error));
    first = a->authority;
    second = b->authority;
    caFile = dir.filePath(QStringLiteral("ca.pem"));
}

void TestServiceTls::init()
{
    writeAuthority(caFile, first);
    Config::current().CACertificates = caFile;
}

void TestServiceTls::writeAuthority(const QString &path, const QSslCertificate &authority)
{
    QString error;
    QVERIFY2(StubAuthority::writePem(authority, path, &error), qPrintable(error));
}

void TestServiceTls::trustsTheSystemAndTheFile()
{
    QString error;
    const std::optional<QSslConfiguration> tls = ServiceTls::configuration(&error);
    QVERIFY2(tls, qPrintable(error));
    QCOMPARE(tls->peerVerifyMode(), QSslSocket::VerifyPeer);
    const QList<QSslCertificate> trusted = tls->caCertificates();
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QVERIFY(!system.isEmpty());
    QSet<QSslCertificate> expected(system.cbegin(), system.cend());
    expected.insert(first);
    QCOMPARE(QSet<QSslCertificate>(trusted.cbegin(), trusted.cend()), expected);
    // Each once: every connection adds the whole list to its store.
    QCOMPARE(trusted.size(), expected.size());
}

void TestServiceTls::sharedUntilTheFileChanges_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("shared");     // the second request gets the first one's set-up
    QTest::addColumn<QString>("failure"); // the second request's sentence; "%1" the file

    QTest::newRow("asked again") << Change::None << true << QString();
    QTest::newRow("file rewritten with another authority") << Change::OtherAuthority << false << QString();
    QTest::newRow("file removed") << Change::Removed << false << "The certificate file %1 cannot be read.";
    QTest::newRow("file emptied") << Change::Emptied << false
                                  << "The certificate file %1 holds no certificate.";
    QTest::newRow("another file named") << Change::OtherFile << false << QString();
    QTest::newRow("no file named") << Change::NoFile << false << QString();
}

void TestServiceTls::sharedUntilTheFileChanges()
{
    QFETCH(Change, change);
    QFETCH(bool, shared);
    QFETCH(QString, failure);
    const QSslConfiguration before = configured();
    QVERIFY(trusts(before, first));

    const QString otherFile = dir.filePath(QStringLiteral("other.pem"));
    switch (change) {
    case Change::None:
        break;
    case Change::OtherAuthority:
        writeAuthority(caFile, second);
        break;
    case Change::Removed:
        QVERIFY(QFile::remove(caFile));
        break;
    case Change::Emptied:
        QVERIFY(QFile(caFile).open(QIODevice::WriteOnly | QIODevice::Truncate));
        break;
    case Change::OtherFile:
        writeAuthority(otherFile, second);
        Config::current().CACertificates = otherFile;
        break;
    case Change::NoFile:
        Config::current().CACertificates.clear();
        break;
    }
    QString error;
    const std::optional<QSslConfiguration> after = ServiceTls::configuration(&error);
    if (!failure.isEmpty()) {
        QVERIFY(!after);
        QCOMPARE(error, failure.arg(caFile));
        // The file put right, the next request is trusted again.
        writeAuthority(caFile, first);
        QVERIFY(trusts(configured(), first));
        return;
    }
    QVERIFY2(after, qPrintable(error));
    // The very list of the first set-up, not one made again.
    QCOMPARE(after->caCertificates().constData() == before.caCertificates().constData(), shared);
    const bool secondTrusted = change == Change::OtherAuthority || change == Change::OtherFile;
    QCOMPARE(trusts(*after, first), change == Change::None);
    QCOMPARE(trusts(*after, second), secondTrusted);
}

// A client keeps its connection (and its TLS session) after a request; the
// file replaced between two requests, the second is checked against the file
// as it is then: refused before anything is sent, or accepted again.
void TestServiceTls::changeReachesTheNextRequestOnAKeptConnection_data()
{
    QTest::addColumn<Client>("client");
    QTest::addColumn<bool>("replaced"); // the stub's authority, then another's; else the reverse

    for (const auto &[name, client] : {std::pair{"service connection", Client::ServiceConnection},
                                       std::pair{"update socket", Client::HttpSocket}}) {
        QTest::addRow("%s, file replaced by another authority", name) << client << true;
        QTest::addRow("%s, file restored", name) << client << false;
    }
}

void TestServiceTls::changeReachesTheNextRequestOnAKeptConnection()
{
    QFETCH(Client, client);
    QFETCH(bool, replaced);
    QuorvaneStub stub;
    stub.addBooking({QStringLiteral("ABCDE12345"), {}});
    QString error;
    QVERIFY2(stub.start(&error), qPrintable(error));
    const QString file = dir.filePath(QStringLiteral("changing.pem"));
    const QString before = replaced ? stub.caPath() : stub.untrustedCaPath();
    const QString after = replaced ? stub.untrustedCaPath() : stub.caPath();
    QFile::remove(file);
    QVERIFY(QFile::copy(before, file));
    Config::current().CACertificates = file;
    const QUrl url = stub.url().resolved(QUrl(QStringLiteral("/coupons/ABCDE12345")));
    KeepingClient requests(client);

    QCOMPARE(requests.get(url), replaced);
    QCOMPARE(stub.records().size(), replaced ? 1 : 0);
    const int refusedBefore = stub.refusedHandshakes();
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::copy(after, file));

    QCOMPARE(requests.get(url), !replaced);
    QCOMPARE(stub.records().size(), 1);
    QCOMPARE(stub.refusedHandshakes() > refusedBefore, replaced);
}

void TestServiceTls::noProxyFromTheEnvironment_data()
{
    QTest::addColumn<Client>("client");

    QTest::newRow("service connection") << Client::ServiceConnection;
    QTest::newRow("update socket, no proxy file") << Client::HttpSocket;
}

// A proxy named in the environment would carry a request to a host that is
// not this machine's; the request goes direct instead (and finds no such
// host), and the proxy sees no connection.
void TestServiceTls::noProxyFromTheEnvironment()
{
    QFETCH(Client, client);
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost));
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(proxy.serverPort());
    const QList<QByteArray> names{"https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy", "NO_PROXY"};
    QList<std::optional<QByteArray>> before;
    for (const QByteArray &name : names)
        before << (qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                               : std::nullopt);
    const auto restore = qScopeGuard([&] {
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (before.at(i))
                qputenv(names.at(i).constData(), *before.at(i));
            else
                qunsetenv(names.at(i).constData());
        }
    });
    for (const QByteArray &name : names)
        qunsetenv(name.constData());
    qputenv("https_proxy", address);
    qputenv("http_proxy", address);
    KeepingClient requests(client);

    QVERIFY(!requests.get(QUrl(QStringLiteral("https://bramholt-service.invalid/coupons/ABCDE12345")),
                          [&] { return proxy.hasPendingConnections(); }));
    QVERIFY2(!proxy.hasPendingConnections(), "the request went to the proxy of the environment");
}

QTEST_GUILESS_MAIN(TestServiceTls)
#include "tst_servicetls.moc"
