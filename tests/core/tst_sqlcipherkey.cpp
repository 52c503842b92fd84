/*
 * Checks SqlCipherKey's PBKDF2-HMAC-SHA1 against published test vectors and against OpenSSL's
 * implementation, then shows that a database BramholtDb creates with a derived key opens through
 * SQLCipher's own sqlite3_key from the same passphrase and through BramholtDb again on later
 * starts. The last test covers the cases where no key is derived: passphrases derivesFrom rejects,
 * a file too short to give a salt, and rawKey's least salt length of 16 bytes. One temporary
 * folder serves the whole test object, each data row writing its own file.
 */
#include "core/BramholtDb.h"
#include "core/SqlCipherKey.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

class TestSqlCipherKey : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pbkdf2KnownAnswers_data();
    void pbkdf2KnownAnswers();
    void pbkdf2AgreesWithOpenSsl();
    void derivedKeyOpensWhatThePassphraseOpens_data();
    void derivedKeyOpensWhatThePassphraseOpens();
    void noDerivedKeyWithoutASalt();

private:
    // Shared by every test function; files in it are named after the data tag so rows do not
    // collide.
    QTemporaryDir dir;
};

// RFC 6070's vectors.
void TestSqlCipherKey::pbkdf2KnownAnswers_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("1 round") << QByteArray("password") << QByteArray("salt") << 1
                             << QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6");
    QTest::newRow("2 rounds") << QByteArray("password") << QByteArray("salt") << 2
                              << QByteArray("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    QTest::newRow("4096 rounds") << QByteArray("password") << QByteArray("salt") << 4096
                                 << QByteArray("4b007901b765489abead49d926f721d065a429c1");
    QTest::newRow("two blocks") << QByteArray("passwordPASSWORDpassword")
                                << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
                                << QByteArray("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    // Explicit lengths keep the bytes after each NUL, which a plain C string would cut off.
    QTest::newRow("NUL bytes") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096
                               << QByteArray("56fa6aa75548099dcc37d7f03425e0c3");
}

void TestSqlCipherKey::pbkdf2KnownAnswers()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    // Two hex characters per byte, so half the expected length is the key length asked for: 40
    // characters give 20 bytes, and "two blocks" asks for 25, more than one 20-byte SHA-1 output,
    // so a second block is needed.
    const QByteArray key = SqlCipherKey::pbkdf2Sha1(password, salt, iterations, int(expected.size() / 2));
    QCOMPARE(key.toHex(), expected);
}

// Passwords about HMAC's block size (a longer one is hashed first), lengths
// that end inside a block.
void TestSqlCipherKey::pbkdf2AgreesWithOpenSsl()
{
    // Password sizes 63, 64 and 65 sit around HMAC-SHA1's 64-byte block; lengths 32 and 41 end
    // inside the second and third 20-byte output blocks (41 = 20 + 20 + 1).
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    for (int passwordSize : {0, 1, 18, 63, 64, 65, 200}) {
        const QByteArray password(passwordSize, 'k');
        for (int length : {16, 32, 41}) {
            QByteArray expected(length, '\0');
            // PKCS5_PBKDF2_HMAC_SHA1 returns 1 on success; its output is the reference the
            // derivation must match byte for byte.
            QVERIFY(PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                                           reinterpret_cast<const unsigned char *>(salt.constData()),
                                           int(salt.size()), 1000, length,
                                           reinterpret_cast<unsigned char *>(expected.data())) == 1);
            QCOMPARE(SqlCipherKey::pbkdf2Sha1(password, salt, 1000, length), expected);
        }
    }
}

// What is written through the key derived here is read by the library's own
// derivation from the passphrase, as by any other program holding it.
void TestSqlCipherKey::derivedKeyOpensWhatThePassphraseOpens_data()
{
    QTest::addColumn<QString>("passphrase");
    QTest::newRow("as the set-up tool makes") << QStringLiteral("Ab3$kL9!mN0@pQ7#rS");
    QTest::newRow("longer than a hash block") << QString(100, u'z');
    QTest::newRow("letters beyond ASCII") << QStringLiteral(u"clé-£-ключ-鍵");
}

void TestSqlCipherKey::derivedKeyOpensWhatThePassphraseOpens()
{
    QFETCH(QString, passphrase);
    // The data tag names the file, so each row starts with a new database.
    const QString path =
        dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".SQLITE3"));
    {
        BramholtDb db(path);
        db.setEncryptionKey(passphrase);
        QVERIFY(db.createWithSchema());
        // Confirms the connection was opened through the derived key, not by handing the
        // passphrase to the library.
        QVERIFY(db.openedWithDerivedKey());
        QVERIFY(db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES (?, ?)"),
                           {QStringLiteral("ApiKey"), QStringLiteral("written")}));
        QVERIFY(db.commit());
    }

    sqlite3 *handle = nullptr;
    // A connection of its own, outside BramholtDb and read-only, so it can only read what the
    // first block committed.
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    const QByteArray key = passphrase.toUtf8();
    // Given the passphrase's UTF-8 bytes, SQLCipher runs its own derivation with the salt stored
    // in the file; reading the row proves both derivations agree.
    QCOMPARE(sqlite3_key(handle, key.constData(), int(key.size())), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    QCOMPARE(
        sqlite3_prepare_v2(handle, "SELECT Value FROM Params WHERE Key = 'ApiKey'", -1, &statement, nullptr),
        SQLITE_OK);
    const int step = sqlite3_step(statement);
    const QByteArray value =
        step == SQLITE_ROW ? QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)))
                           : QByteArray();
    // Statement and handle are released before the comparisons, so a failing comparison leaves
    // nothing open.
    sqlite3_finalize(statement);
    sqlite3_close_v2(handle);
    QCOMPARE(step, SQLITE_ROW);
    QCOMPARE(value, QByteArray("written"));

    // And a later start opens it with the derived key again, with the log the
    // program keeps beside it too.
    for (int start = 0; start < 2; ++start) {
        BramholtDb reopened(path);
        reopened.setEncryptionKey(passphrase);
        QVERIFY(reopened.connect());
        QVERIFY(reopened.openedWithDerivedKey());
        QVERIFY(reopened.keepCommitsDurable());
    }
}

void TestSqlCipherKey::noDerivedKeyWithoutASalt()
{
    // A passphrase in the library's raw-key form is the library's to read.
    QVERIFY(SqlCipherKey::derivesFrom("Ab3$kL9!mN0@pQ7#rS"));
    // The empty passphrase and the x'…' form in either letter case are passed to the library as
    // they are.
    for (const char *passphrase : {"", "x'00'", "X'00'"})
        QVERIFY2(!SqlCipherKey::derivesFrom(passphrase), passphrase);

    const QString path = dir.filePath(QStringLiteral("short.SQLITE3"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Fewer bytes than the salt takes, so fileSalt gives back an empty array.
    file.write("too short");
    file.close();
    sqlite3 *handle = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    const QByteArray salt = SqlCipherKey::fileSalt(handle);
    sqlite3_close_v2(handle);
    QVERIFY(salt.isEmpty());
    // rawKey refuses an empty or 15-byte salt and accepts 16 bytes, the shortest it takes.
    QVERIFY(!SqlCipherKey::rawKey("passphrase", salt));
    QVERIFY(!SqlCipherKey::rawKey("passphrase", QByteArray(15, 's')));
    QVERIFY(SqlCipherKey::rawKey("passphrase", QByteArray(16, 's')));
}

QTEST_GUILESS_MAIN(TestSqlCipherKey)
#include "tst_sqlcipherkey.moc"
