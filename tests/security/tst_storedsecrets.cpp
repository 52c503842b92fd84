/*
 * These tests run the set-up in a fresh QTemporaryDir and inspect what it leaves behind; `setup`
 * runs parseSetupArguments and then runSetup. One test writes a conf with a chosen database key,
 * lets the set-up build the database, stores a marker row and searches the raw file for clear
 * text. It then checks that opening fails without a key or with wrong keys, and succeeds with the
 * right one. Another test checks the conf's permission bits under a umask of 0, and the last
 * searches the set-up's error and notes for keys.
 */
#include "Setup.h"
#include "core/BramholtDb.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

// What an installation keeps at rest: the database, written by the set-up
// with the key of Bramholt.conf, is unreadable without that exact key, and
// holds none of its content in clear; Bramholt.conf is for its owner alone;
// the set-up's own messages never repeat a key.
class TestStoredSecrets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void databaseNeedsItsKey_data();
    void databaseNeedsItsKey();
    void configurationIsOwnerOnly_data();
    void configurationIsOwnerOnly();
    void setupMessagesHoldNoKey_data();
    void setupMessagesHoldNoKey();
};

namespace {

const QString kReferenceMarker = QStringLiteral("MARKERREF1");
const QString kApiKey = QStringLiteral("SECRET-API-KEY-1");

bool setup(const QStringList &arguments, QString *error, QStringList *notes = nullptr)
{
    SetupOptions options;
    bool help = false;
    // runSetup runs only if parsing succeeded; the help flag is discarded.
    return parseSetupArguments(arguments, QString(), &options, &help, error) &&
           runSetup(options, error, notes);
}

mode_t permissions(const QString &path)
{
    struct stat info {};
    // Returns only the rwx bits; when stat fails it returns 07777, which equals neither 0600 nor
    // 0644, so the comparisons fail.
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : mode_t(07777);
}

// The SQLite result of reading the schema without any key.
int readWithoutKey(const QString &path)
{
    sqlite3 *db = nullptr;
    // Opens read-only through plain SQLite with no key set.
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // SQLite opens lazily, so an unreadable header shows up at the first query rather than at
    // open.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // Closed even when the open failed, because sqlite3_open_v2 can hand back a handle on failure
    // too.
    sqlite3_close(db);
    return rc;
}

} // namespace

void TestStoredSecrets::databaseNeedsItsKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("letters and digits") << QStringLiteral("Aa1-Bb2.Cc3_Dd4xyz");
    // Set through the key interface, never spliced into SQL: quotes are plain characters.
    QTest::newRow("quotes and semicolon") << QStringLiteral("Db'Key;--\"0123456");
    // Both non-ASCII and Latin-1 characters, so the key cannot be treated as plain ASCII.
    QTest::newRow("non-ASCII") << QStringLiteral("Schl\u00FCssel\u00A3\u20AC-012345");
}

void TestStoredSecrets::databaseNeedsItsKey()
{
    QFETCH(QString, key);
    QTemporaryDir dir;
    // The conf is written with the row's key before the set-up, so the database is created under
    // that key.
    TestSupport::writeConfig(dir.path(), key);
    QString error;
    QVERIFY2(setup({"--folder", dir.path(), "--api-key", kApiKey}, &error), qPrintable(error));
    const QString path = dir.filePath(QStringLiteral("Bramholt.SQLITE3"));
    {
        BramholtDb db(path);
        db.setEncryptionKey(key);
        QVERIFY2(db.connect(), qPrintable(db.errorMessage()));
        QVERIFY(db.insertRecord(QStringLiteral("Jobs"),
                                {QStringLiteral("QVR_Reference"), QStringLiteral("Job_Status")},
                                {kReferenceMarker, QStringLiteral("NEW")}));
        QVERIFY(db.commit());
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A plain SQLite file begins with this 16-byte header, including its null; an encrypted one
    // must not.
    QVERIFY(!bytes.startsWith(QByteArray("SQLite format 3\0", 16)));
    // Neither the marker, the API key, the schema text, a column name nor the key itself may
    // appear in the bytes.
    for (const QByteArray &clear : {kReferenceMarker.toUtf8(), kApiKey.toUtf8(), QByteArray("CREATE TABLE"),
                                    QByteArray("QVR_Reference"), key.toUtf8()})
        QVERIFY2(!bytes.contains(clear), clear.constData());
    QCOMPARE(readWithoutKey(path), SQLITE_NOTADB);

    // The wrong keys are none, lower case, one character short and one character too many; the
    // skip covers a key with no upper-case letters, whose lower-case form is the key itself.
    for (const QString &wrong : {QString(), key.toLower(), key.chopped(1), key + u'x'}) {
        if (wrong == key)
            continue;
        BramholtDb db(path);
        db.setEncryptionKey(wrong);
        QVERIFY2(!db.connect(), qPrintable(wrong));
        QCOMPARE(db.errorCode(), SQLITE_NOTADB);
    }
    // The right key still opens the file afterwards and reads the marker back, so the failed
    // attempts left it intact.
    BramholtDb db(path);
    db.setEncryptionKey(key);
    QVERIFY(db.connect());
    QCOMPARE(
        db.select(QStringLiteral("SELECT QVR_Reference FROM Jobs"))->field(QStringLiteral("QVR_Reference")),
        kReferenceMarker);
}

void TestStoredSecrets::configurationIsOwnerOnly_data()
{
    QTest::addColumn<QString>(
        "before"); // "none", "written" (an earlier set-up) or "open" (a copy anyone may read)
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("first set-up") << "none" << QStringList{"--api-key", "K1"};
    QTest::newRow("set-up changing a key")
        << "written" << QStringList{"--live-gateway-key", QString(40, u'N')};
    QTest::newRow("set-up over a readable copy") << "open" << QStringList{"--api-key", "K1"};
}

void TestStoredSecrets::configurationIsOwnerOnly()
{
    QFETCH(QString, before);
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("Bramholt.conf"));
    // A mask that would leave new files open to everyone.
    const mode_t previousMask = umask(0);
    QString error;
    bool ok = true;
    // In the "written" case the set-up runs twice, and the second run must keep the file
    // owner-only.
    if (before == u"written")
        ok = setup({"--folder", dir.path()}, &error);
    if (before == u"open") {
        TestSupport::writeConfig(dir.path());
        // Checking for 0644 makes sure the row really starts from a file that others can read.
        ok = QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther) &&
             permissions(conf) == 0644;
    }
    ok = ok && setup(QStringList{"--folder", dir.path()} + arguments, &error);
    // Restored before any QVERIFY, because a failing check returns early and would leave later
    // tests with a mask of 0.
    umask(previousMask);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(permissions(conf), mode_t(0600));
    // The set-up must leave a DatabaseKey of at least 18 characters in the conf.
    QVERIFY(QSettings(conf, QSettings::IniFormat).value(QStringLiteral("DatabaseKey")).toString().size() >=
            18);
}

void TestStoredSecrets::setupMessagesHoldNoKey_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("accepted");
    const QString gatewayKey = QStringLiteral("GatewaySecret0123456789abcdefghijklmnopq");
    // The gateway key is exactly 40 characters, so `tooShort` has 39 and must be rejected.
    QCOMPARE(gatewayKey.size(), 40);
    const QString tooShort = gatewayKey.chopped(1);
    QTest::newRow("live gateway key too short")
        << QStringList{"--live-gateway-key", tooShort} << tooShort << false;
    QTest::newRow("test gateway key too short")
        << QStringList{"--test-gateway-key", tooShort} << tooShort << false;
    QTest::newRow("API key with a blank")
        << QStringList{"--api-key", "ApiSecret 42"} << "ApiSecret 42" << false;
    QTest::newRow("keys accepted") << QStringList{"--live-gateway-key", gatewayKey, "--api-key",
                                                  "ApiSecret42"}
                                   << gatewayKey << true;
}

void TestStoredSecrets::setupMessagesHoldNoKey()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, secret);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QString error;
    QStringList notes;
    // Success must match the row, and an error text appears exactly when the row is refused.
    QCOMPARE(setup(QStringList{"--folder", dir.path()} + arguments, &error, &notes), accepted);
    QCOMPARE(error.isEmpty(), accepted);
    QStringList keys{secret};
    // When the keys are accepted, the generated DatabaseKey must be kept out of the messages too.
    if (accepted)
        keys << QSettings(dir.filePath(QStringLiteral("Bramholt.conf")), QSettings::IniFormat)
                    .value(QStringLiteral("DatabaseKey"))
                    .toString();
    // The error is searched even when it is empty.
    const QStringList messages = notes + QStringList{error};
    for (const QString &key : std::as_const(keys)) {
        // An empty key would be found in every message, so each searched key must have content.
        QVERIFY(!key.isEmpty());
        for (const QString &message : messages)
            QVERIFY2(!message.contains(key), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(TestStoredSecrets)
#include "tst_storedsecrets.moc"
