#include "service/ServiceTls.h"

#include "platform/Config.h"

#include <QFile>
#include <QSet>
#include <QSslCertificate>
#include <QSslSocket>

namespace ServiceTls {

namespace {

// The set-up last made and what it was made from.
struct Kept {
    QString path;
    QByteArray pem;
    QSslConfiguration tls;
    quint64 generation = 0;
};

std::optional<Kept> &kept()
{
    static std::optional<Kept> made;
    return made;
}

std::optional<QList<QSslCertificate>> &keptRoots()
{
    static std::optional<QList<QSslCertificate>> roots;
    return roots;
}

// Where the distributions keep the whole list in one file.
const char *const kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt", // Debian, Ubuntu
    "/etc/pki/tls/certs/ca-bundle.crt",   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",             // openSUSE
    "/etc/ssl/cert.pem",                  // Alpine, BSD
};

QList<QSslCertificate> readSystemAuthorities()
{
    for (const char *bundle : kSystemBundles) {
        QFile file(QString::fromLatin1(bundle));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QSslCertificate> roots = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (!roots.isEmpty())
            return roots;
    }
    // No bundle: Qt's list, which holds each root twice (its own file and a
    // bundle), taken once, since every connection adds the whole list to its store.
    QList<QSslCertificate> result;
    QSet<QSslCertificate> seen;
    const QList<QSslCertificate> all = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &certificate : all) {
        if (!seen.contains(certificate)) {
            seen.insert(certificate);
            result << certificate;
        }
    }
    return result;
}

} // namespace

// Qt's own list reads each root from its own file and again from the bundle,
// over a hundred milliseconds; the bundle alone holds every root once.
QList<QSslCertificate> systemAuthorities()
{
    std::optional<QList<QSslCertificate>> &roots = keptRoots();
    if (!roots)
        roots = readSystemAuthorities();
    return *roots;
}

void release()
{
    kept().reset();
    keptRoots().reset();
}

namespace {

std::optional<QSslConfiguration> make(const QString &extra, const QByteArray &pem, QString *error)
{
    QList<QSslCertificate> authorities = systemAuthorities();
    if (!extra.isEmpty()) {
        const QList<QSslCertificate> added = QSslCertificate::fromData(pem, QSsl::Pem);
        if (added.isEmpty()) {
            *error = QStringLiteral("The certificate file %1 holds no certificate.").arg(extra);
            return std::nullopt;
        }
        authorities += added;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setCaCertificates(authorities);
    return tls;
}

} // namespace

std::optional<QSslConfiguration> configuration(QString *error)
{
    const QString extra = Config::current().CACertificates;
    QByteArray pem;
    if (!extra.isEmpty()) {
        QFile file(extra);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("The certificate file %1 cannot be read.").arg(extra);
            return std::nullopt;
        }
        pem = file.readAll();
    }
    if (kept() && kept()->path == extra && kept()->pem == pem)
        return kept()->tls;
    const std::optional<QSslConfiguration> tls = make(extra, pem, error);
    if (tls) {
        // Counted across release(), so a client never takes a new set-up for the one it saw.
        static quint64 made = 0;
        kept() = Kept{extra, pem, *tls, ++made};
    }
    return tls;
}

bool TrustWatch::changed()
{
    const quint64 current = kept() ? kept()->generation : 0;
    const bool differs = seen != 0 && seen != current;
    seen = current;
    return differs;
}

} // namespace ServiceTls
