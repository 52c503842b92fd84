#include "peers/service/StubAuthority.h"
#include "platform/Config.h"
#include "service/ServiceTls.h"

#include <QFile>
#include <QSet>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

enum class Change { None, OtherAuthority, Removed, Emptied, OtherFile, NoFile };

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

// The TLS set-up is made once and shared by later requests, and made again
// only when the CACertificates file's bytes or name changed. The file is
// looked at by every request: one that cannot be read, or holds nothing,
// fails that request, and no failure is kept.
class TestServiceTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase() { Config::current().CACertificates.clear(); }
    void trustsTheSystemAndTheFile();
    void sharedUntilTheFileChanges_data();
    void sharedUntilTheFileChanges();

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

QTEST_GUILESS_MAIN(TestServiceTls)
#include "tst_servicetls.moc"
