/*
 * Reproduces SQLCipher 3's passphrase key derivation so that the key can be handed to the library
 * ready-made. libraryRounds asks an in-memory database, once per process, for the library's major
 * version and default round count, and both derivesFrom and rawKey need that count to be nonzero.
 * A caller reads the salt with fileSalt before keying; rawKey then runs pbkdf2Sha1 over the
 * passphrase and salt and writes the 32-byte result as a raw-key literal. Every buffer that holds
 * key material goes through wipe or OPENSSL_cleanse before it is released.
 */
#include "core/SqlCipherKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32; // AES-256
// SHA-1 works on 64-byte blocks and yields 20-byte digests: HMAC's pads are one block long, and
// PBKDF2 fills its output 20 bytes per block.
constexpr int kBlockBytes = 64;
constexpr int kSha1Bytes = 20;

// The single value a PRAGMA returns, or "".
QByteArray pragmaValue(sqlite3 *db, const char *sql)
{
    // Empty when the statement fails to prepare or yields no row; finalize accepts the null
    // statement a failed prepare leaves.
    sqlite3_stmt *statement = nullptr;
    QByteArray value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
}

// Rounds of the library's own derivation; 0 when it does not derive as
// SQLCipher 3 does (a later major version hashes with SHA-512).
int libraryRounds()
{
    static const int rounds = [] {
        sqlite3 *db = nullptr;
        int found = 0;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            pragmaValue(db, "PRAGMA cipher_version").startsWith("3."))
            found = pragmaValue(db, "PRAGMA cipher_default_kdf_iter").toInt();
        sqlite3_close_v2(db);
        return found > 0 ? found : 0;
    }();
    return rounds;
}

struct MdContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

struct MdFree {
    void operator()(EVP_MD *md) const { EVP_MD_free(md); }
};

} // namespace

QByteArray SqlCipherKey::pbkdf2Sha1(QByteArrayView password, QByteArrayView salt, int iterations, int length)
{
    const std::unique_ptr<EVP_MD, MdFree> sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    const MdContext inner(EVP_MD_CTX_new());
    const MdContext outer(EVP_MD_CTX_new());
    const MdContext round(EVP_MD_CTX_new());
    // Fewer than one round or a negative length gives an empty result; a length of 0 also gives an
    // empty result, with no rounds run.
    if (!sha1 || !inner || !outer || !round || iterations < 1 || length < 0)
        return QByteArray();

    // HMAC's key block: a key longer than a block is hashed first.
    unsigned char key[kBlockBytes] = {};
    unsigned int size = 0;
    bool ok = true;
    // A password over 64 bytes becomes its 20-byte SHA-1 digest; in either case the rest of the
    // block stays zero.
    if (password.size() > kBlockBytes)
        ok = EVP_Digest(password.data(), size_t(password.size()), key, &size, sha1.get(), nullptr) == 1;
    else
        memcpy(key, password.data(), size_t(password.size()));
    unsigned char pad[kBlockBytes];
    for (int i = 0; i < kBlockBytes; ++i)
        pad[i] = key[i] ^ 0x36;
    // The inner and outer states are keyed once, with the key XOR 0x36 and XOR 0x5c, and every
    // HMAC below starts from copies of them instead of hashing the pads again.
    ok = ok && EVP_DigestInit_ex2(inner.get(), sha1.get(), nullptr) == 1 &&
         EVP_DigestUpdate(inner.get(), pad, kBlockBytes) == 1;
    for (int i = 0; i < kBlockBytes; ++i)
        pad[i] = key[i] ^ 0x5c;
    ok = ok && EVP_DigestInit_ex2(outer.get(), sha1.get(), nullptr) == 1 &&
         EVP_DigestUpdate(outer.get(), pad, kBlockBytes) == 1;
    // Once absorbed into the two states, the key block and pads are no longer needed.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);

    // One HMAC of `message` (and `more`) into `mac`, from the keyed states.
    const auto hmac = [&](const unsigned char *message, size_t messageSize, const unsigned char *more,
                          size_t moreSize, unsigned char *mac) {
        // Message and mac may be the same buffer: the message is fully absorbed before the first
        // Final writes the inner digest into mac, which the outer pass then hashes in place.
        unsigned int n = 0;
        return EVP_MD_CTX_copy_ex(round.get(), inner.get()) == 1 &&
               EVP_DigestUpdate(round.get(), message, messageSize) == 1 &&
               (moreSize == 0 || EVP_DigestUpdate(round.get(), more, moreSize) == 1) &&
               EVP_DigestFinal_ex(round.get(), mac, &n) == 1 &&
               EVP_MD_CTX_copy_ex(round.get(), outer.get()) == 1 &&
               EVP_DigestUpdate(round.get(), mac, kSha1Bytes) == 1 &&
               EVP_DigestFinal_ex(round.get(), mac, &n) == 1;
    };

    // Output is made in 20-byte blocks numbered from 1. For length 32, block 1 fills bytes 0 to 19
    // and block 2 gives its first 12 bytes at 20; block 3 is not made, since 40 is not below 32.
    QByteArray derived(length, Qt::Uninitialized);
    unsigned char u[kSha1Bytes];
    unsigned char t[kSha1Bytes];
    for (quint32 block = 1; ok && qsizetype(block - 1) * kSha1Bytes < length; ++block) {
        // The block number follows the salt as four big-endian bytes.
        const unsigned char index[4] = {uchar(block >> 24), uchar(block >> 16), uchar(block >> 8),
                                        uchar(block)};
        ok = hmac(reinterpret_cast<const unsigned char *>(salt.data()), size_t(salt.size()), index,
                  sizeof index, u);
        memcpy(t, u, kSha1Bytes);
        // Round 1 is the HMAC of salt and index, each later round is the HMAC of the previous
        // round's output, and t collects the XOR of all of them.
        for (int i = 1; ok && i < iterations; ++i) {
            ok = hmac(u, kSha1Bytes, nullptr, 0, u);
            for (int b = 0; b < kSha1Bytes; ++b)
                t[b] ^= u[b];
        }
        const qsizetype at = qsizetype(block - 1) * kSha1Bytes;
        memcpy(derived.data() + at, t, size_t(qMin<qsizetype>(kSha1Bytes, length - at)));
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    // On any failed hash step the partly filled output is wiped and an empty array is returned.
    if (!ok) {
        wipe(derived);
        return QByteArray();
    }
    return derived;
}

// An empty passphrase, or a library that does not derive as SQLCipher 3 does, also rules
// derivation out.
bool SqlCipherKey::derivesFrom(const QByteArray &passphrase)
{
    // The library takes a passphrase written as a raw key as it stands.
    return !passphrase.isEmpty() && !passphrase.startsWith("x'") && !passphrase.startsWith("X'") &&
           libraryRounds() > 0;
}

QByteArray SqlCipherKey::fileSalt(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    char salt[kSaltBytes];
    // Reads 16 bytes at offset 0 through the library's open file object; a failed file control or
    // read, a short file included, gives an empty array.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->xRead(file, salt, kSaltBytes, 0) != SQLITE_OK)
        return QByteArray();
    return QByteArray(salt, kSaltBytes);
}

std::optional<QByteArray> SqlCipherKey::rawKey(const QByteArray &passphrase, const QByteArray &salt)
{
    const int rounds = libraryRounds();
    // A salt of any length but 16, or a library with no usable round count, gives no value, as
    // does a derivation that did not return 32 bytes.
    if (salt.size() != kSaltBytes || rounds == 0)
        return std::nullopt;
    QByteArray key = pbkdf2Sha1(passphrase, salt, rounds, kKeyBytes);
    if (key.size() != kKeyBytes)
        return std::nullopt;
    // The 32 key bytes give 64 hex digits, and the three extra reserved bytes hold the x' prefix
    // and the closing quote. The binary key and the hex copy are each wiped as soon as they have
    // been copied on.
    QByteArray hex = key.toHex();
    wipe(key);
    QByteArray raw;
    raw.reserve(hex.size() + 3);
    raw.append("x'").append(hex).append('\'');
    wipe(hex);
    return raw;
}

void SqlCipherKey::wipe(QByteArray &bytes)
{
    // Shared bytes belong to another holder too: only a sole copy is overwritten.
    if (bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    // Clearing after the overwrite leaves the array empty in every case, shared or not.
    bytes.clear();
}
