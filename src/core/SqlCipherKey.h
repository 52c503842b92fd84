#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

struct sqlite3;

// The key SQLCipher 3 derives from a passphrase when it opens an existing
// file: PBKDF2 with HMAC-SHA1 over the salt in the file's first 16 bytes, as
// many rounds as the library's default. The library keys its hash states
// again at every round, half as long again as the same derivation with the
// states keyed once, and start-up waits for it; the key made here goes in as
// the library's raw key, with the same file and the same passphrase.
namespace SqlCipherKey {

// Whether the library derives keys from a passphrase as SQLCipher 3 does and
// `passphrase` is one it derives from (not already a raw key).
bool derivesFrom(const QByteArray &passphrase);
// The salt in the first 16 bytes of the open, not yet keyed, main file of
// `db`, read through the library's own file handle (a handle of ours would
// drop the process's locks on the file when closed); empty when it holds none.
QByteArray fileSalt(sqlite3 *db);
// The raw key "x'<64 hex digits>'" for `passphrase` over `salt`; no value
// when it cannot be made.
std::optional<QByteArray> rawKey(const QByteArray &passphrase, const QByteArray &salt);
// PBKDF2 with HMAC-SHA1 (RFC 8018): `length` bytes; empty when the hash cannot run.
QByteArray pbkdf2Sha1(QByteArrayView password, QByteArrayView salt, int iterations, int length);
// Overwrites key material before its memory is given back.
void wipe(QByteArray &bytes);

} // namespace SqlCipherKey
