#include "service/ServiceTls.h"

#include "platform/Config.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

namespace ServiceTls {

std::optional<QSslConfiguration> configuration(QString *error)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Parsing the system's bundle costs far more than a request; it is read
    // once per run.
    static const QList<QSslCertificate> systemAuthorities = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> authorities = systemAuthorities;
    const QString extra = Config::current().CACertificates;
    if (!extra.isEmpty()) {
        QFile file(extra);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("The certificate file %1 cannot be read.").arg(extra);
            return std::nullopt;
        }
        const QList<QSslCertificate> added = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (added.isEmpty()) {
            *error = QStringLiteral("The certificate file %1 holds no certificate.").arg(extra);
            return std::nullopt;
        }
        authorities += added;
    }
    tls.setCaCertificates(authorities);
    return tls;
}

} // namespace ServiceTls
