#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

// Test certificate authorities made with OpenSSL's libcrypto when a stub
// first starts in a folder: nothing secret is kept in the repository, and no
// certificate can expire under a test.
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

// Keeps `identity` in `dir` as PREFIXca.pem, PREFIXserver.pem and
// PREFIXserver-key.pem, so that a stub started again there is trusted by a
// client that trusted the first; false with a sentence naming the file.
bool save(const ServerIdentity &identity, const QString &dir, const QString &prefix, QString *error);
// The identity save() kept there; none when a file is missing or unreadable.
std::optional<ServerIdentity> load(const QString &dir, const QString &prefix);

} // namespace StubAuthority
