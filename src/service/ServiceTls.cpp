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

// Each of the system's roots once: the system's list holds each twice (its
// own file and the bundle), and every connection adds the whole list to its
// store.
QList<QSslCertificate> systemAuthorities()
{
    static const QList<QSslCertificate> unique = [] {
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
    }();
    return unique;
}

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
        const quint64 generation = kept() ? kept()->generation + 1 : 1;
        kept() = Kept{extra, pem, *tls, generation};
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
