/*
 * Makes a throwaway certificate authority and a server certificate signed by it, each on a fresh
 * P-256 key, for a local TLS server in tests, and stores or reads them as PEM files. make builds
 * both certificates with OpenSSL, then turns each certificate and the server key into PEM and
 * parses that back into Qt types, so it returns an identity only when Qt can read all three. save
 * writes the authority, the server certificate and the server key as three files named by a folder
 * and a prefix. load reads those same three files back, and yields nothing if any of them does not
 * parse.
 */
#include "peers/service/StubAuthority.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace StubAuthority {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on every early return in the builders
// below.
struct FreeKey {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct FreeCert {
    void operator()(X509 *c) const { X509_free(c); }
};
struct FreeBio {
    void operator()(BIO *b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;
using Bio = std::unique_ptr<BIO, FreeBio>;

constexpr long validBackSeconds = 24L * 3600;          // tolerates a clock a day behind
constexpr long validForSeconds = 2L * 365 * 24 * 3600; // far past any test run

Key newKey()
{
    // This gives null when key generation fails, and make checks for that before using the key.
    return Key(EVP_EC_gen("P-256"));
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and the subject are given to the context because the "hash" and "keyid:always"
    // extensions derive key identifiers from them.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext adds its own copy, so this extension is freed whether or not adding it
    // succeeded.
    X509_EXTENSION_free(ext);
    return added;
}

bool setRandomSerial(X509 *cert)
{
    // A 128-bit random serial makes it unlikely that two identities issued by one authority share
    // a serial.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Clearing the top bit keeps the big-endian value positive: for example, a first byte of 0xF3
    // becomes 0x73.
    bytes[0] &= 0x7f; // a positive serial
    BIGNUM *bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    return ok;
}

// A certificate for `subjectKey` named `commonName`, signed by `issuerKey`;
// `issuer` is null for a self-signed one.
Cert newCertificate(EVP_PKEY *subjectKey, const QByteArray &commonName, X509 *issuer, EVP_PKEY *issuerKey)
{
    Cert cert(X509_new());
    // A version value of 2 means X.509 v3, which the extensions added below require.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get()))
        return nullptr;
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -validBackSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validForSeconds);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Bramholt tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    // A self-signed certificate takes its own subject name as its issuer name.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    // The public key must be set before the extensions, because the subject key identifier "hash"
    // is computed from it.
    if (X509_set_pubkey(cert.get(), subjectKey) != 1)
        return nullptr;

    X509 *signer = issuer ? issuer : cert.get();
    const bool extended =
        issuer ? addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                     addExtension(cert.get(), signer, NID_key_usage,
                                  "critical,digitalSignature,keyEncipherment") &&
                     addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                     addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                     addExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
                     addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always")
               : addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                     addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                     addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's length, so 0 means signing failed.
    if (!extended || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

QByteArray pemOf(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return {};
    char *data = nullptr;
    // The data points into the BIO's buffer, so it is copied into the QByteArray before the BIO is
    // freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray pemOf(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

} // namespace

std::optional<ServerIdentity> make(const QString &commonName, QString *error)
{
    const Key authorityKey = newKey();
    const Key serverKey = newKey();
    const Cert authority =
        authorityKey ? newCertificate(authorityKey.get(), commonName.toUtf8(), nullptr, authorityKey.get())
                     : nullptr;
    const Cert server = authority && serverKey ? newCertificate(serverKey.get(), "127.0.0.1", authority.get(),
                                                                authorityKey.get())
                                               : nullptr;
    if (!server) {
        if (error)
            *error = QStringLiteral("the test certificates could not be made");
        return std::nullopt;
    }
    // Round-tripping through PEM checks that Qt itself can parse what OpenSSL produced.
    ServerIdentity identity{QSslCertificate(pemOf(authority.get())), QSslCertificate(pemOf(server.get())),
                            QSslKey(pemOf(serverKey.get()), QSsl::Ec)};
    if (identity.authority.isNull() || identity.certificate.isNull() || identity.key.isNull()) {
        if (error)
            *error = QStringLiteral("the test certificates could not be read back");
        return std::nullopt;
    }
    return identity;
}

bool writePem(const QSslCertificate &certificate, const QString &path, QString *error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(certificate.toPem()) >= 0 &&
        file.flush())
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
}

namespace {

QString pathOf(const QString &dir, const QString &prefix, const char *name)
{
    // For example, a dir of "/tmp/x", a prefix of "untrusted-" and a name of "ca.pem" give
    // "/tmp/x/untrusted-ca.pem".
    return dir + u'/' + prefix + QLatin1String(name);
}

bool writeBytes(const QByteArray &bytes, const QString &path, QString *error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
        file.flush())
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that is missing or unreadable gives empty bytes, which parse as null and make load
    // return nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool save(const ServerIdentity &identity, const QString &dir, const QString &prefix, QString *error)
{
    // The writes stop at the first failure, so files written before it stay on disk.
    return writePem(identity.authority, pathOf(dir, prefix, "ca.pem"), error) &&
           writePem(identity.certificate, pathOf(dir, prefix, "server.pem"), error) &&
           writeBytes(identity.key.toPem(), pathOf(dir, prefix, "server-key.pem"), error);
}

std::optional<ServerIdentity> load(const QString &dir, const QString &prefix)
{
    ServerIdentity identity{QSslCertificate(readBytes(pathOf(dir, prefix, "ca.pem"))),
                            QSslCertificate(readBytes(pathOf(dir, prefix, "server.pem"))),
                            QSslKey(readBytes(pathOf(dir, prefix, "server-key.pem")), QSsl::Ec)};
    if (identity.authority.isNull() || identity.certificate.isNull() || identity.key.isNull())
        return std::nullopt;
    return identity;
}

} // namespace StubAuthority
