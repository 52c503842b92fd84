#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

// Test certificate authorities made afresh at every start with OpenSSL's
// libcrypto: nothing secret is kept in the repository, and no certificate can
// expire under a test.
namespace StubAuthority {

// A server identity for 127.0.0.1 and localhost and the authority that signed it.
struct ServerIdentity {
    QSslCertificate authority;
    QSslCertificate certificate;
    QSslKey key;
};

// `commonName` names the authority ("Bramholt Test CA").
std::optional<ServerIdentity> make(const QString &commonName, QString *error);

// Writes `certificate` as PEM to `path`; false with a sentence naming the file.
bool writePem(const QSslCertificate &certificate, const QString &path, QString *error);

} // namespace StubAuthority
