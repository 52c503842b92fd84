#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The key SQLCipher 3 derives from a passphrase when it opens an existing
// file: PBKDF2 with HMAC-SHA1 over the salt in the file's first 16 bytes, as
// many rounds as the library's default. The library spends about twice the
// time on it that the same derivation takes with its hash states keyed once,
// and start-up waits for it; the key made here goes in as the library's raw
// key, with the same file and the same passphrase.
namespace SqlCipherKey {

// The raw key "x'<64 hex digits>'" for the file at `path`; no value when the
// library derives its keys in another way, the passphrase is already a raw
// key, or the file holds no salt.
std::optional<QByteArray> rawKeyFor(const QString &path, const QByteArray &passphrase);
// PBKDF2 with HMAC-SHA1 (RFC 8018): `length` bytes; empty when the hash cannot run.
QByteArray pbkdf2Sha1(QByteArrayView password, QByteArrayView salt, int iterations, int length);
// Overwrites key material before its memory is given back.
void wipe(QByteArray &bytes);

} // namespace SqlCipherKey
