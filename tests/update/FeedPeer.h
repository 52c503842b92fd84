#pragma once

#include "peers/service/QuorvaneStub.h"
#include "platform/Config.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The stub serving the update: the feed at /bramholt/Bramholt.xml offering
// 5.1.0, its release notes, the installer it names and a tampered copy, over
// the stub's test-CA HTTPS (trusted through CACertificates), with the
// recording plain listener beside it. One peer serves a whole test program
// (making the certificates and reading the system's authorities take long);
// reset() starts a test case afresh.
struct FeedPeer {
    // How long a test waits for an exchange with the peer: TLS under the
    // sanitizers on a loaded machine. A wait ends as soon as its condition holds.
    static constexpr int kWaitMs = 60000;

    static QByteArray installerBytes(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + 3) % 256);
        return bytes;
    }
    static QString md5Of(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }

    FeedPeer()
    {
        QVERIFY(QDir(files.path()).mkdir(QStringLiteral("bramholt")));
        stub.setFilesDir(files.path());
        stub.setPlainListener(true);
        QString error;
        QVERIFY2(stub.start(&error), qPrintable(error));
        Config::current().CACertificates = stub.caPath();
        write(QStringLiteral("install.exe"), installer);
        QByteArray tampered = installer;
        tampered[17] = char(tampered[17] ^ 1);
        write(QStringLiteral("tampered.exe"), tampered);
        write(QStringLiteral("long.exe"), installer + "x");
        write(QStringLiteral("notes.html"), "<h3>Bramholt 5.1.0</h3><p>Faster printing.</p>");
        writeFeed(QStringLiteral("5.1.0"));
    }
    ~FeedPeer() { Config::current().CACertificates.clear(); }

    // The test program's peer, made on first use and reset for the caller.
    static FeedPeer &shared()
    {
        std::unique_ptr<FeedPeer> &peer = slot();
        if (!peer)
            peer = std::make_unique<FeedPeer>();
        peer->reset();
        return *peer;
    }
    // Ends the peer while the application still runs (cleanupTestCase).
    static void dispose() { slot().reset(); }

    // No faults, the usual feed, and only the requests from now on count.
    void reset()
    {
        stub.clearFaults();
        stub.setUntrustedCertificate(false);
        Config::current().CACertificates = stub.caPath();
        writeFeed(QStringLiteral("5.1.0"));
        mark = stub.records().size();
    }
    QList<QuorvaneStub::Record> records() const { return stub.records().mid(mark); }
    QString url(const QString &path) const { return stub.url().toString() + path; }
    QString feedURL() const { return url(QStringLiteral("/bramholt/Bramholt.xml")); }
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(files.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    void writeFeed(const QString &version) const
    {
        write(
            QStringLiteral("bramholt/Bramholt.xml"),
            feedDocument(feedItem(version, url(QStringLiteral("/notes.html")),
                                  url(QStringLiteral("/install.exe")), installer.size(), md5Of(installer))));
    }
    // One item offering `version` with its release notes and installer.
    static QString feedItem(const QString &version, const QString &notesURL, const QString &installerURL,
                            qint64 length, const QString &md5)
    {
        return QStringLiteral("<item><title>Bramholt %1</title><releaseNotesLink>%2</releaseNotesLink>"
                              "<enclosure urlWin32=\"%3\" sparkle:version=\"%1\" lengthWin32=\"%4\" "
                              "MD5Win32=\"%5\" type=\"application/octet-stream\"/></item>")
            .arg(version, notesURL, installerURL)
            .arg(length)
            .arg(md5);
    }
    // The feed document holding `items`.
    static QByteArray feedDocument(const QString &items)
    {
        return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
                               "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                               "<channel><title>Bramholt</title>") +
                items + QStringLiteral("</channel></rss>"))
            .toUtf8();
    }
    // The requests that reached each listener, as "METHOD path".
    QStringList requests(const QString &listener = QStringLiteral("https")) const
    {
        QStringList out;
        for (const QuorvaneStub::Record &record : records()) {
            if (record.listener == listener)
                out << QString::fromLatin1(record.method) + u' ' + record.path;
        }
        return out;
    }
    static QuorvaneStub::Fault redirect(const QString &path, int hops, QuorvaneStub::Fault::Location location)
    {
        auto fault = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Redirect, "GET", path);
        fault.hops = hops;
        fault.location = location;
        return fault;
    }

    QByteArray installer = installerBytes(1000);
    qsizetype mark = 0;

private:
    static std::unique_ptr<FeedPeer> &slot()
    {
        static std::unique_ptr<FeedPeer> peer;
        return peer;
    }

public:
    QTemporaryDir files;
    QuorvaneStub stub;
};
