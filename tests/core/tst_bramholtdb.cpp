/*
 * Exercises BramholtDb, the encrypted SQLite wrapper, against real files, each under a fresh name
 * in one temporary folder. It checks that files are encrypted and keyed compatibly with plain
 * SQLCipher, that creation either succeeds whole or leaves the path untouched, and that a write
 * opens a transaction implicitly which only commit or rollback ends. It also covers how record
 * sets read and write back, how SQLite's failures and the wrapper's own failures are reported, and
 * how savepoints and the wrapper's own transactions behave. Small helpers build a keyed database,
 * read one counted value, and open second raw connections through the library.
 */
#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/Schema.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

namespace {

// Passphrase that createWithSchema uses when a test passes none. The lock-holding readers use it
// too, so they can open the same files.
const QString kKey = QStringLiteral("Ab3$kL9!mN0@pQ7#rS");

// Makes a keyed database with the full schema and leaves its connection open for the caller.
// Returns null when creation failed, so every test can QVERIFY the pointer first. The key is set
// before creation, so the new file is encrypted from its first page.
std::unique_ptr<BramholtDb> createWithSchema(const QString &path, const QString &key = kKey)
{
    auto db = std::make_unique<BramholtDb>(path);
    db->setEncryptionKey(key);
    return db->createWithSchema() ? std::move(db) : nullptr;
}

// Reads the column named n from the first row, so each query passed here must alias its result AS
// n. A failed select gives -1, which no count can be. A NULL result, such as max() over no rows,
// reads as an empty field and so as 0.
int count(BramholtDb &db, const QString &sql)
{
    const auto rows = db.select(sql);
    return rows ? rows->field(QStringLiteral("n")).toInt() : -1;
}

// A second connection in the middle of a read: while it lives, no COMMIT of
// another connection can take the write lock.
class ReaderHoldingLock {
public:
    // Opens a read-only, keyed connection and steps once into Params, leaving the statement
    // mid-read so its read lock stays held. The reading flag is true only when a row came back, so
    // Params must already hold a committed row before one of these is made.
    ReaderHoldingLock(const QString &path, const QString &key)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        const QByteArray k = key.toUtf8();
        sqlite3_key(handle, k.constData(), int(k.size()));
        sqlite3_prepare_v2(handle, "SELECT * FROM Params", -1, &stmt, nullptr);
        reading = sqlite3_step(stmt) == SQLITE_ROW;
    }
    // Finalising the statement ends the read and releases its lock, so a commit that was blocked
    // can succeed once this object is gone.
    ~ReaderHoldingLock()
    {
        sqlite3_finalize(stmt);
        sqlite3_close_v2(handle);
    }
    bool reading = false;

private:
    sqlite3 *handle = nullptr;
    sqlite3_stmt *stmt = nullptr;
};

// Shared by several tests; kCountParams aliases its count as n so that count() can read it.
const QString kInsertParam = QStringLiteral("INSERT INTO Params (Key, Value) VALUES (?, ?)");
const QString kCountParams = QStringLiteral("SELECT count(*) AS n FROM Params");

// The file in data/ and its passphrase: written by an earlier build of the
// program (SQLCipher 3.4.1), reopened in write-ahead mode and a job stored,
// as a running installation leaves it.
const QString kStoredFile = QStringLiteral(BRAMHOLT_CORE_TEST_DATA "/stored-3.4.SQLITE3");
// Passphrase of kStoredFile. The wrong key in storedFileStillOpens differs from it only in its
// last character.
const QString kStoredKey = QStringLiteral("Ab3!kL9%mN0@pQ7^rS");

// A connection of the library's own, keyed with the passphrase as any other
// program using SQLCipher would key it.
class PlainConnection {
public:
    // The keyed flag only reports that the open call and sqlite3_key both returned SQLITE_OK.
    // Whether the passphrase actually fits the file only shows at the first statement.
    PlainConnection(const QString &path, const QString &passphrase, int flags)
    {
        const QByteArray key = passphrase.toUtf8();
        keyed = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, flags, nullptr) == SQLITE_OK &&
                sqlite3_key(handle, key.constData(), int(key.size())) == SQLITE_OK;
    }
    // Copying is deleted, so the handle is closed exactly once. sqlite3_close_v2 accepts a null
    // handle when the open failed.
    ~PlainConnection() { sqlite3_close_v2(handle); }
    PlainConnection(const PlainConnection &) = delete;
    PlainConnection &operator=(const PlainConnection &) = delete;

    // Runs one or more statements with no row callback and reports only success. SQLite's error
    // text is dropped, so callers print the statement itself on failure.
    bool run(const QString &sql)
    {
        return sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The first column of the first row; a null text when there is none.
    QString value(const char *sql)
    {
        // sqlite3_finalize accepts the null statement left by a failed prepare, so the one call
        // below covers every path.
        sqlite3_stmt *stmt = nullptr;
        QString found;
        if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            found = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return found;
    }

    // Tests check this before relying on the connection.
    bool keyed = false;

private:
    sqlite3 *handle = nullptr;
};

} // namespace

// QTest runs the private slots in their declared order and calls init before each one, including
// before each row of a data-driven test.
class TestBramholtDb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void fileIsEncryptedAndHoldsTheSchema();
    void wrongKeyIsRefused();
    void storedFileStillOpens();
    void libraryKeyReadsBothWays_data();
    void libraryKeyReadsBothWays();
    void creationIsWholeOrNothing_data();
    void creationIsWholeOrNothing();
    void transactions();
    void recordSetReadsAndWritesBack();
    void couponKeyAndJobNumbers();
    void updateOfNoRowFails_data();
    void updateOfNoRowFails();
    void readOnlyWriteReportsItsPath();
    void otherErrorsShowCodeAndMessage();
    void transactionEndedBySqliteFailsUntilRollback();
    void failureInsideTransactionKeepsIt();
    void readsOnlyThroughSelect_data();
    void readsOnlyThroughSelect();
    void recordSetsAreSnapshots();
    void keptQueryStartsAfresh_data();
    void keptQueryStartsAfresh();
    void ownFailuresCarryOwnText_data();
    void ownFailuresCarryOwnText();
    void hasErrorTellsTheLastOperation();
    void ownTransaction_data();
    void ownTransaction();
    void changesCountsTheLastStatement();
    void savepointsNarrowARollback();
    void savepointNamesAreIdentifiers_data();
    void savepointNamesAreIdentifiers();
#ifdef BRAMHOLT_TEST_HOOKS
    void testHookSeesStatementsAndCommits();
#endif

private:
    // One folder for the whole test object. The files stay there until the object is destroyed, so
    // no test ever reuses another test's file.
    QTemporaryDir dir;
    QString path;
};

void TestBramholtDb::init()
{
    static int made = 0;
    // The counter gives every run its own file, even the rows of one data-driven function, which
    // share its name. For example, the fifth call to init, made for transactions, yields
    // db-transactions-5.SQLITE3.
    path = dir.filePath(QStringLiteral("db-%1-%2.SQLITE3").arg(QTest::currentTestFunction()).arg(++made));
}

void TestBramholtDb::fileIsEncryptedAndHoldsTheSchema()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    db->close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() > 0);
    // A plain SQLite file starts with the header text "SQLite format 3". Encrypted bytes must not.
    QVERIFY(!file.read(16).startsWith("SQLite format 3"));

    BramholtDb reopened(path);
    reopened.setEncryptionKey(kKey);
    QVERIFY(reopened.connect());
    // Leaves out SQLite's internal sqlite_ objects. Ordering by type puts the two indexes before
    // the three tables, which is the order the expected list follows.
    const auto objects =
        reopened.select(QStringLiteral("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                       "ORDER BY type, name"));
    QVERIFY(objects);
    QStringList found;
    for (auto rows = *objects; !rows.eof(); rows.moveNext())
        found << rows.field(QStringLiteral("type")) + u' ' + rows.field(QStringLiteral("name"));
    QCOMPARE(found, QStringList({"index coupons_index", "index jobs_index", "table Coupons", "table Jobs",
                                 "table Params"}));
    const auto coupons = reopened.select(QStringLiteral("SELECT * FROM Coupons"));
    QVERIFY(coupons);
    // The column list must match Schema's, in the same order.
    QCOMPARE(coupons->columns(), Schema::couponsColumns());
    QCOMPARE(count(reopened, QStringLiteral("SELECT count(*) AS n FROM Params")), 0);
}

void TestBramholtDb::wrongKeyIsRefused()
{
    QVERIFY(createWithSchema(path));
    // A different passphrase of the same length and no passphrase at all must both fail at connect
    // with the same code and message. Neither may leave a connection behind.
    for (const QString &key : {QStringLiteral("wrong-key-wrong-ke"), QString()}) {
        BramholtDb db(path);
        db.setEncryptionKey(key);
        QVERIFY(!db.connect());
        QCOMPARE(db.errorCode(), 26);
        QCOMPARE(db.errorMessage(), QStringLiteral("file is encrypted or is not a database"));
        QVERIFY(!db.isConnected());
    }
}

void TestBramholtDb::storedFileStillOpens()
{
    // The test works on a copy so that the stored file itself never changes. The copy takes that
    // file's permissions, so owner write access is set explicitly.
    QVERIFY(QFile::copy(kStoredFile, path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    {
        BramholtDb wrong(path);
        // A near miss of the right passphrase is refused with the same code as any other wrong
        // key.
        wrong.setEncryptionKey(QStringLiteral("Ab3!kL9%mN0@pQ7^rT"));
        QVERIFY(!wrong.connect());
        QCOMPARE(wrong.errorCode(), 26);
    }

    BramholtDb db(path);
    db.setEncryptionKey(kStoredKey);
    QVERIFY2(db.connect(), qPrintable(db.errorMessage()));
    QVERIFY(db.hasSchemaTables());
    auto params = db.select(QStringLiteral("SELECT Key, Value FROM Params ORDER BY ID"));
    QVERIFY(params);
    QStringList settings;
    for (; !params->eof(); params->moveNext())
        settings << params->field(QStringLiteral("Key")) + u'=' + params->field(QStringLiteral("Value"));
    // The rows come back in ID order, so this list also checks the order in which they were
    // stored.
    QCOMPARE(settings, QStringList({"ApiKey=FIXTURE-API-KEY", "SoftwareMode=KIOSK", "SerialPort=0"}));
    const auto coupon =
        db.select(QStringLiteral("SELECT * FROM Jobs j JOIN Coupons c ON c.Job_ID = j.Job_ID"));
    QVERIFY(coupon && !coupon->eof());
    QCOMPARE(coupon->field(QStringLiteral("QVR_Reference")), QStringLiteral("FIXTUREREF"));
    QCOMPARE(coupon->field(QStringLiteral("Print_Status")), QStringLiteral("PRINTED"));
    QCOMPARE(coupon->field(QStringLiteral("Price")), QStringLiteral("12.50"));

    // And it goes on taking jobs, as after any later start.
    QVERIFY(db.keepCommitsDurable());
    QVERIFY(db.insertRecord(QStringLiteral("Jobs"), {"QVR_Reference", "Job_Status"}, {"NEXTREF", "NEW"}));
    QVERIFY(db.commit());
    db.close();
    BramholtDb reopened(path);
    reopened.setEncryptionKey(kStoredKey);
    QVERIFY(reopened.connect());
    // The value 2 shows that the new job took the number after the stored one, and reading it
    // through a fresh connection shows that the commit reached the file.
    QCOMPARE(
        count(reopened, QStringLiteral("SELECT max(Job_ID) AS n FROM Jobs WHERE QVR_Reference = 'NEXTREF'")),
        2);
}

// The key comes from the passphrase by the library's own defaults: what this
// program writes any SQLCipher program opens with the passphrase, and the
// other way round.
void TestBramholtDb::libraryKeyReadsBothWays_data()
{
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<bool>("writtenHere");
    // Each passphrase is tried in both directions: written through BramholtDb and read by a bare
    // library connection, and the other way round. The PlainConnection side always passes the
    // passphrase to the library as UTF-8.
    const QList<std::pair<const char *, QString>> passphrases = {
        {"as the set-up tool makes", kStoredKey},
        {"longer than a hash block", QString(100, u'z')},
        {"letters beyond ASCII", QStringLiteral(u"clé-£-ключ-鍵")},
    };
    for (const auto &[name, passphrase] : passphrases) {
        QTest::addRow("%s, written here", name) << passphrase << true;
        QTest::addRow("%s, written by the library alone", name) << passphrase << false;
    }
}

void TestBramholtDb::libraryKeyReadsBothWays()
{
    QFETCH(QString, passphrase);
    QFETCH(bool, writtenHere);
    if (writtenHere) {
        auto db = createWithSchema(path, passphrase);
        QVERIFY(db);
        // Committed before closing, so the row is in the file when the other connection reads it.
        QVERIFY(db->execute(kInsertParam, {QStringLiteral("ApiKey"), QStringLiteral("written")}));
        QVERIFY(db->commit());
        db->close();
        // Opened read-only, so this check cannot change the file it is verifying.
        PlainConnection plain(path, passphrase, SQLITE_OPEN_READONLY);
        QVERIFY(plain.keyed);
        QCOMPARE(plain.value("SELECT Value FROM Params WHERE Key = 'ApiKey'"), QStringLiteral("written"));
    } else {
        {
            PlainConnection plain(path, passphrase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            QVERIFY(plain.keyed);
            for (const QString &statement : Schema::createStatements())
                QVERIFY2(plain.run(statement), qPrintable(statement));
            QVERIFY(
                plain.run(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('ApiKey', 'written')")));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A file created by the library alone with a key is encrypted as well.
        QVERIFY(!file.read(16).startsWith("SQLite format 3"));
        BramholtDb db(path);
        db.setEncryptionKey(passphrase);
        QVERIFY2(db.connect(), qPrintable(db.errorMessage()));
        QVERIFY(db.hasSchemaTables());
        const auto apiKey = db.select(QStringLiteral("SELECT Value FROM Params WHERE Key = 'ApiKey'"));
        QVERIFY(apiKey);
        QCOMPARE(apiKey->field(QStringLiteral("Value")), QStringLiteral("written"));
    }
}

void TestBramholtDb::creationIsWholeOrNothing_data()
{
    // "" means nothing at the path, "empty" a file of zero bytes, "content" a file with data, and
    // "link" a symbolic link whose target cannot exist.
    QTest::addColumn<QString>("before"); // what stands at the path
    QTest::addColumn<bool>("created");
    QTest::newRow("nothing") << "" << true;
    QTest::newRow("a file of no bytes") << "empty" << true;
    QTest::newRow("a file with content") << "content" << false;
    QTest::newRow("a link to nowhere") << "link" << false;
}

void TestBramholtDb::creationIsWholeOrNothing()
{
    QFETCH(QString, before);
    QFETCH(bool, created);
    QFile existing(path);
    if (before == u"empty" || before == u"content") {
        QVERIFY(existing.open(QIODevice::WriteOnly));
        if (before == u"content")
            existing.write("someone's data");
        existing.close();
    } else if (before == u"link") {
        // The link points into a folder that does not exist, so following it could never create a
        // file.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("no-such-folder/x")), path));
    }
    // Gives an empty byte array whenever the path cannot be opened, which covers both the missing
    // file and the dangling link. The bytes before and after creation are then compared.
    auto bytes = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray beforeBytes = bytes();

    BramholtDb db(path);
    db.setEncryptionKey(kKey);
    QCOMPARE(db.createWithSchema(), created);
    // Nothing but the database itself is left beside it, whatever happened.
    const QStringList beside =
        QDir(dir.path()).entryList({QFileInfo(path).fileName() + u'*'}, QDir::Files | QDir::System);
    QCOMPARE(beside, QStringList(QFileInfo(path).fileName()));
    if (created) {
        QVERIFY(db.isConnected());
        QVERIFY(db.hasSchemaTables());
        // Masking with 0777 drops the file-type bits and leaves only the permissions, which must
        // be read and write for the owner alone.
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
    } else {
        QVERIFY(!db.isConnected());
        // On refusal, the path stays exactly as it was: a link remains a link, and any existing
        // bytes are unchanged.
        QCOMPARE(db.errorCode(), 14);
        QCOMPARE(QFileInfo(path).isSymLink(), before == u"link");
        QCOMPARE(bytes(), beforeBytes);
    }
}

void TestBramholtDb::transactions()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    const QString insert = QStringLiteral("INSERT INTO Params (Key, Value) VALUES (?, ?)");
    const QString params = QStringLiteral("SELECT count(*) AS n FROM Params");

    QVERIFY(!db->inTransaction());
    // The first write opens a transaction, and the rollback then undoes it, leaving a count of 0.
    QVERIFY(db->execute(insert, {QStringLiteral("ApiKey"), QStringLiteral("one")}));
    QVERIFY(db->inTransaction());
    QVERIFY(db->rollback());
    QCOMPARE(count(*db, params), 0);

    QVERIFY(db->execute(insert, {QStringLiteral("ApiKey"), QStringLiteral("two")}));
    QVERIFY(db->commit());
    // A rollback with nothing pending still succeeds and takes nothing away: the committed row
    // keeps the count at 1.
    QVERIFY(db->rollback());
    QCOMPARE(count(*db, params), 1);

    // A read does not open a transaction; the next write after a commit does.
    QVERIFY(db->select(params));
    QVERIFY(!db->inTransaction());
    // This write is left uncommitted on purpose. Close drops it, so the reopened file still counts
    // 1.
    QVERIFY(db->execute(insert, {QStringLiteral("SerialPort"), QStringLiteral("0")}));
    db->close();

    BramholtDb reopened(path);
    reopened.setEncryptionKey(kKey);
    QVERIFY(reopened.connect());
    QCOMPARE(count(reopened, params), 1);
}

void TestBramholtDb::recordSetReadsAndWritesBack()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(db->insertRecord(QStringLiteral("Jobs"), {"QVR_Reference", "Job_Status"}, {"ABCDEFGHIJ", "NEW"}));
    const QStringList columns = {"Job_ID", "Id", "Print_Status", "OrderNumber", "Price"};
    QVERIFY(
        db->insertRecord(QStringLiteral("Coupons"), columns, {1, "C1", "TO_BE_PRINTED", "2", QVariant()}));
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), columns, {1, "C2", "TO_BE_PRINTED", "10", "1250"}));
    // Table and column names are checked against the schema, so text outside it is refused before
    // any SQL is built.
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons; DROP TABLE Jobs"), {"Id"}, {"x"}));
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Id) VALUES ('x'); --"}, {"x"}));
    QVERIFY(db->commit());

    auto rows =
        db->select(QStringLiteral("SELECT * FROM Coupons WHERE Job_ID = ? ORDER BY OrderNumber"), {1});
    QVERIFY(rows);
    QCOMPARE(rows->recordCount(), 2);
    QCOMPARE(rows->table(), QStringLiteral("Coupons"));
    // Field names match regardless of case. OrderNumber sorts 2 before 10, which shows it is
    // compared as a number and not as text, where "10" would come first.
    QCOMPARE(rows->field(QStringLiteral("id")), QStringLiteral("C1")); // OrderNumber sorts as a number
    QCOMPARE(rows->field(QStringLiteral("PRICE")), QString());         // NULL reads as ""
    QVERIFY(rows->hasColumn(QStringLiteral("magstripe")));
    QVERIFY(!rows->hasColumn(QStringLiteral("NoSuchColumn")));

    rows->moveNext();
    QCOMPARE(rows->field(QStringLiteral("Price")), QStringLiteral("1250"));
    rows->edit();
    rows->setField(QStringLiteral("print_status"), QStringLiteral("PRINTED"));
    // A successful update writes the row inside the open transaction and also changes the record
    // set's own copy of the field.
    QVERIFY(rows->update());
    QCOMPARE(rows->field(QStringLiteral("Print_Status")), QStringLiteral("PRINTED"));
    QVERIFY(db->inTransaction());
    QVERIFY(db->rollback());
    const auto after = db->select(QStringLiteral("SELECT Print_Status FROM Coupons WHERE Id = 'C2'"));
    QCOMPARE(after->field(QStringLiteral("Print_Status")), QStringLiteral("TO_BE_PRINTED"));

    // Rows of a join have no single table to be written back to.
    auto joined =
        db->select(QStringLiteral("SELECT c.Id, j.Job_Status FROM Coupons c JOIN Jobs j USING (Job_ID)"));
    QVERIFY(joined);
    joined->edit();
    joined->setField(QStringLiteral("Id"), QStringLiteral("C9"));
    QVERIFY(!joined->update());
    // A join has no single table to write back to, so the update fails with the same code the
    // wrapper uses for its own refusals in ownFailuresCarryOwnText.
    QCOMPARE(db->errorCode(), 21);
    QVERIFY(!db->errorMessage().isEmpty());

    rows->moveNext();
    QVERIFY(rows->eof());
    // Past the last row, every field reads as an empty text; moveFirst brings back the first row.
    QCOMPARE(rows->field(QStringLiteral("Id")), QString());
    rows->moveFirst();
    QCOMPARE(rows->field(QStringLiteral("Id")), QStringLiteral("C1"));
}

void TestBramholtDb::couponKeyAndJobNumbers()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    for (int job = 0; job < 3; ++job)
        QVERIFY(db->insertRecord(QStringLiteral("Jobs"), {"Job_Status"}, {"NEW"}));
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C1"}));
    // The pair of Job_ID and Id must be unique: the same Id is refused under the same job but
    // accepted under job 2.
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C1"}));
    QCOMPARE(db->errorCode(), 19); // constraint
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {2, "C1"}));
    QVERIFY(db->execute(QStringLiteral("DELETE FROM Jobs WHERE Job_ID = 3")));
    QVERIFY(db->insertRecord(QStringLiteral("Jobs"), {"Job_Status"}, {"NEW"}));
    // The result is 4 and not 3: after jobs 1 to 3 are inserted and job 3 is deleted, the freed
    // number is not handed out again.
    QCOMPARE(count(*db, QStringLiteral("SELECT max(Job_ID) AS n FROM Jobs")), 4);
}

void TestBramholtDb::updateOfNoRowFails_data()
{
    QTest::addColumn<QString>("coupon");
    QTest::addColumn<bool>("deleteMeanwhile");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("row there") << "C1" << false << true << 0 << QString();
    // These two failures are found by the wrapper itself and carry its own messages, reported
    // under code 12.
    QTest::newRow("row deleted meanwhile")
        << "C1" << true << false << 12 << QStringLiteral("the row is no longer in Coupons");
    QTest::newRow("Id is NULL") << QString() << false << false << 12
                                << QStringLiteral("the row has no Id to be found by");
}

void TestBramholtDb::updateOfNoRowFails()
{
    QFETCH(QString, coupon);
    QFETCH(bool, deleteMeanwhile);
    QFETCH(bool, expected);
    QFETCH(int, code);
    QFETCH(QString, message);

    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id", "Print_Status"},
                             {1, coupon.isNull() ? QVariant() : QVariant(coupon), "TO_BE_PRINTED"}));
    QVERIFY(db->commit());
    // Selected before any deletion, so the record set still holds the row even after the table has
    // lost it.
    auto rows = db->select(QStringLiteral("SELECT * FROM Coupons"));
    QVERIFY(rows);
    if (deleteMeanwhile)
        QVERIFY(db->execute(QStringLiteral("DELETE FROM Coupons")));
    // Leave a stale SQLite message behind, which must not be reported.
    QVERIFY(!db->execute(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)")));

    rows->edit();
    rows->setField(QStringLiteral("Print_Status"), QStringLiteral("PRINTED"));
    QCOMPARE(rows->update(), expected);
    // A failed update leaves the record set's field at its old value; only a successful one
    // changes it.
    QCOMPARE(rows->field(QStringLiteral("Print_Status")),
             expected ? QStringLiteral("PRINTED") : QStringLiteral("TO_BE_PRINTED"));
    if (!expected) {
        QCOMPARE(db->errorCode(), code);
        QCOMPARE(db->errorMessage(), message);
    }
}

void TestBramholtDb::readOnlyWriteReportsItsPath()
{
    // Both are declared before App, so they collect what it shows and logs while it lives.
    RecordingNotifier notifier;
    CapturingLogSink log;
    App app;
    app.Debug = true;
    app.BramholtDb = createWithSchema(path);
    QVERIFY(app.BramholtDb);
    // With query_only set, the connection refuses the insert that follows, which yields the
    // read-only error code the message is chosen by.
    QVERIFY(app.BramholtDb->execute(QStringLiteral("PRAGMA query_only = 1")));
    QVERIFY(!app.BramholtDb->execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('a', 'b')")));
    QCOMPARE(app.BramholtDb->errorCode(), 8);
    app.DisplayDatabaseError(true);
    QCOMPARE(
        notifier.messages,
        QStringList(QStringLiteral("Bramholt is unable to write to its database at (") + path +
                    QStringLiteral("). Please contact your IT department and ask them to make this folder "
                                   "writable.")));
    // The log line carries the code together with SQLite's own message, while the user's message
    // names the database's path.
    QCOMPARE(log.lines, QStringList(QStringLiteral("Database Error 8: ") + app.BramholtDb->errorMessage()));
}

void TestBramholtDb::otherErrorsShowCodeAndMessage()
{
    RecordingNotifier notifier;
    App app;
    app.BramholtDb = createWithSchema(path);
    QVERIFY(app.BramholtDb);
    QVERIFY(app.BramholtDb->execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('a', 'b')")));
    QVERIFY(!app.BramholtDb->execute(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)")));
    app.DisplayDatabaseError(true);
    QCOMPARE(notifier.messages, QStringList(QStringLiteral("Database Error 1: no such table: NoSuchTable")));
    // The rollback comes after the message and takes the pending insert with it.
    QCOMPARE(count(*app.BramholtDb, QStringLiteral("SELECT count(*) AS n FROM Params")), 0);
}

void TestBramholtDb::transactionEndedBySqliteFailsUntilRollback()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(db->insertRecord(QStringLiteral("Jobs"), {"Job_Status"}, {"NEW"}));
    // The page count is read before the limit is set, so the limit equals the file's current size.
    const auto pages = db->select(QStringLiteral("PRAGMA page_count"));
    QVERIFY(pages);
    // The file may not grow from here: the disk is full.
    QVERIFY(
        db->execute(QStringLiteral("PRAGMA max_page_count = ") + pages->field(QStringLiteral("page_count"))));
    // A value of 100000 characters cannot fit without new pages, so this write fails as if the
    // disk were full.
    QVERIFY(!db->execute(kInsertParam, {QStringLiteral("big"), QString(100000, u'x')}));
    QCOMPARE(db->errorCode(), 13);
    const QString full = db->errorMessage();
    QCOMPARE(full, QStringLiteral("database or disk is full"));

    // SQLite has rolled the job back; the coupon alone must not be committed.
    QVERIFY(db->inTransaction());
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C1"}));
    QCOMPARE(db->errorCode(), 13);
    QCOMPARE(db->errorMessage(), full);
    QVERIFY(!db->savepoint(QStringLiteral("coupon")));
    QCOMPARE(db->errorCode(), 13);
    QVERIFY(!db->inOwnTransaction([] { return true; }));
    QCOMPARE(db->errorCode(), 5);
    QVERIFY(!db->commit());
    QCOMPARE(db->errorCode(), 13);
    QCOMPARE(db->errorMessage(), full);
    // Reads still succeed, and the count of 0 shows that the job insert is already gone.
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) AS n FROM Jobs")), 0); // reads still work

    // Only an explicit rollback clears the state, after which writes and commits succeed again.
    QVERIFY(db->rollback());
    QVERIFY(!db->inTransaction());
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C1"}));
    QVERIFY(db->commit());
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) AS n FROM Coupons")), 1);
}

void TestBramholtDb::failureInsideTransactionKeepsIt()
{
    // A statement that fails without ending the transaction loses nothing.
    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C1"}));
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C1"}));
    // The duplicate is refused under the constraint code, but C1 stays pending, so the commit
    // stores both rows.
    QCOMPARE(db->errorCode(), 19);
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C2"}));
    QVERIFY(db->commit());
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) AS n FROM Coupons")), 2);
}

void TestBramholtDb::readsOnlyThroughSelect_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("insert") << "INSERT INTO Params (Key, Value) VALUES ('x', 'y')";
    QTest::newRow("delete") << "DELETE FROM Params";
    QTest::newRow("commit") << "COMMIT";
    QTest::newRow("rollback") << "ROLLBACK";
    QTest::newRow("schema") << "CREATE TABLE Extra (a)";
    QTest::newRow("pragma") << "PRAGMA user_version = 7";
}

void TestBramholtDb::readsOnlyThroughSelect()
{
    QFETCH(QString, sql);
    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(db->execute(kInsertParam, {QStringLiteral("ApiKey"), QStringLiteral("pending")}));

    // Refused again when asked again: a kept statement is checked each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!db->select(sql));
        QCOMPARE(db->errorCode(), 21);
        QCOMPARE(db->errorMessage(),
                 QStringLiteral("a query must only read: this statement would change the database"));
    }
    // Nothing ran: the pending change is still pending and nothing else changed.
    QVERIFY(db->inTransaction());
    QCOMPARE(count(*db, kCountParams), 1);
    const auto version = db->select(QStringLiteral("PRAGMA user_version"));
    QVERIFY(version);
    // user_version is still 0 and no Extra table exists, so none of the refused statements ran.
    QCOMPARE(version->field(QStringLiteral("user_version")), QStringLiteral("0"));
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) AS n FROM sqlite_master WHERE name = 'Extra'")), 0);
    QVERIFY(db->rollback());
    QCOMPARE(count(*db, kCountParams), 0);
}

// A query's statement is kept and run again for the next call: what a record
// set read stays its own.
void TestBramholtDb::recordSetsAreSnapshots()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    for (const char *reference : {"FIRST00001", "SECOND0002"})
        QVERIFY(
            db->insertRecord(QStringLiteral("Jobs"), {"QVR_Reference", "Job_Status"}, {reference, "NEW"}));
    const QString byJob =
        QStringLiteral("SELECT Job_ID, QVR_Reference, Job_Status FROM Jobs WHERE Job_ID = ?");
    // Both selects run the same kept statement with different bound values, and each record set
    // keeps its own row.
    const auto first = db->select(byJob, {1});
    const auto second = db->select(byJob, {2});
    QVERIFY(db->execute(QStringLiteral("UPDATE Jobs SET Job_Status = 'COMPLETED'")));
    // This run happens after the update, so it sees COMPLETED while first still holds NEW.
    const auto third = db->select(byJob, {1});
    QVERIFY(first && second && third);
    QCOMPARE(first->field(QStringLiteral("QVR_Reference")), QStringLiteral("FIRST00001"));
    QCOMPARE(first->field(QStringLiteral("Job_Status")), QStringLiteral("NEW"));
    QCOMPARE(second->field(QStringLiteral("QVR_Reference")), QStringLiteral("SECOND0002"));
    QCOMPARE(third->field(QStringLiteral("Job_Status")), QStringLiteral("COMPLETED"));
    QCOMPARE(first->recordCount(), 1);

    // A record set read before the statement ran again still writes its own row back.
    auto editing = *first;
    editing.edit();
    editing.setField(QStringLiteral("Job_Status"), QStringLiteral("PRINTING"));
    QVERIFY(editing.update());
    auto both = db->select(QStringLiteral("SELECT Job_Status FROM Jobs ORDER BY Job_ID"));
    QVERIFY(both);
    QCOMPARE(both->field(QStringLiteral("Job_Status")), QStringLiteral("PRINTING"));
    both->moveNext();
    QCOMPARE(both->field(QStringLiteral("Job_Status")), QStringLiteral("COMPLETED"));
    QVERIFY(db->rollback());
}

void TestBramholtDb::keptQueryStartsAfresh_data()
{
    QTest::addColumn<int>("between"); // what happens between the query's two runs
    QTest::newRow("fewer values bound") << 0;
    QTest::newRow("the first run failed") << 1;
    QTest::newRow("connection closed and opened") << 2;
    QTest::newRow("table given another column") << 3;
}

// The second run of a query behaves as the query run for the first time:
// nothing bound, stepped or prepared for the first run carries over.
void TestBramholtDb::keptQueryStartsAfresh()
{
    QFETCH(int, between);
    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(db->execute(QStringLiteral("CREATE TABLE Extra (a, b)")));
    // Written as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit a
    // 64-bit integer. The result is the smallest 64-bit integer, whose abs() makes SQLite report
    // an integer overflow.
    QVERIFY(db->execute(
        QStringLiteral("INSERT INTO Extra VALUES (1, 'one'), (-9223372036854775807 - 1, 'min')")));
    QVERIFY(db->commit());
    const QString twoValues = QStringLiteral("SELECT * FROM Extra WHERE a = ? OR b = ?");
    const QString overflowing = QStringLiteral("SELECT abs(a) AS n FROM Extra WHERE b = ?");
    const QString all = QStringLiteral("SELECT * FROM Extra ORDER BY a DESC");

    switch (between) {
    case 0: {
        // Binding 1 and "min" matches both rows, one by a and one by b.
        QCOMPARE(db->select(twoValues, {1, QStringLiteral("min")})->recordCount(), 2);
        // The second ? is NULL now, not the first run's "min".
        const auto rows = db->select(twoValues, {1});
        QVERIFY(rows);
        QCOMPARE(rows->recordCount(), 1);
        QCOMPARE(rows->field(QStringLiteral("b")), QStringLiteral("one"));
        break;
    }
    case 1: {
        QVERIFY(!db->select(overflowing, {QStringLiteral("min")}));
        QCOMPARE(db->errorCode(), SQLITE_ERROR);
        QCOMPARE(db->errorMessage(), QStringLiteral("integer overflow"));
        // After the failed run, the same statement works with a new value, and hasError is clear
        // again. abs(1) reads as "1".
        const auto rows = db->select(overflowing, {QStringLiteral("one")});
        QVERIFY(rows);
        QVERIFY(!db->hasError());
        QCOMPARE(rows->field(QStringLiteral("n")), QStringLiteral("1"));
        break;
    }
    case 2: {
        QCOMPARE(db->select(all)->recordCount(), 2);
        db->close();
        // While closed, the kept query fails with the wrapper's message. After connecting again,
        // it runs normally.
        QVERIFY(!db->select(all));
        QCOMPARE(db->errorMessage(), QStringLiteral("the database is not open"));
        QVERIFY(db->connect());
        const auto rows = db->select(all);
        QVERIFY(rows);
        QCOMPARE(rows->recordCount(), 2);
        break;
    }
    case 3: {
        QCOMPARE(db->select(all)->columns(), QStringList({"a", "b"}));
        // The ALTER runs inside the implicit transaction. The next run must pick up the new column
        // c, and after the rollback only a and b remain.
        QVERIFY(db->execute(QStringLiteral("ALTER TABLE Extra ADD COLUMN c DEFAULT 'new'")));
        const auto rows = db->select(all);
        QVERIFY(rows);
        QCOMPARE(rows->columns(), QStringList({"a", "b", "c"}));
        QCOMPARE(rows->field(QStringLiteral("c")), QStringLiteral("new"));
        QVERIFY(db->rollback());
        QCOMPARE(db->select(all)->columns(), QStringList({"a", "b"}));
        break;
    }
    }
}

void TestBramholtDb::ownFailuresCarryOwnText_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("closed connection") << 0 << "the database is not open";
    QTest::newRow("table outside the schema") << 1 << "no table Users in the schema";
    QTest::newRow("column outside the schema") << 2 << "no column Colour in table Coupons";
    // Two column names with one value, as in the default case below.
    QTest::newRow("columns and values differ") << 3 << "2 columns but 1 values";
}

void TestBramholtDb::ownFailuresCarryOwnText()
{
    QFETCH(int, failure);
    QFETCH(QString, message);
    auto db = createWithSchema(path);
    QVERIFY(db);
    // SQLite's own last message must not be reported for what the wrapper found.
    QVERIFY(!db->execute(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)")));
    switch (failure) {
    case 0:
        db->close();
        QVERIFY(!db->execute(kInsertParam, {QStringLiteral("a"), QStringLiteral("b")}));
        break;
    case 1:
        QVERIFY(!db->insertRecord(QStringLiteral("Users"), {"Id"}, {"x"}));
        break;
    case 2:
        QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Id", "Colour"}, {"x", "red"}));
        break;
    default:
        QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Id", "Job_ID"}, {"x"}));
        break;
    }
    // Every failure the wrapper finds itself is reported under code 21 with its own text, never
    // SQLite's stale message.
    QCOMPARE(db->errorCode(), 21);
    QCOMPARE(db->errorMessage(), message);
    QVERIFY(db->hasError());
}

void TestBramholtDb::hasErrorTellsTheLastOperation()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(!db->hasError());
    QVERIFY(!db->execute(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)")));
    QVERIFY(db->hasError());
    QVERIFY(db->select(kCountParams));
    // hasError reflects only the latest call, while errorCode and errorMessage keep the last
    // failure until a new one replaces them.
    QVERIFY(!db->hasError());
    // The failure's code and message stay for the report.
    QCOMPARE(db->errorCode(), 1);
    QCOMPARE(db->errorMessage(), QStringLiteral("no such table: NoSuchTable"));
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Colour"}, {"red"}));
    QVERIFY(db->hasError());
    // A successful commit clears hasError as well.
    QVERIFY(db->commit());
    QVERIFY(!db->hasError());
}

void TestBramholtDb::ownTransaction_data()
{
    QTest::addColumn<bool>("modelChangePending");
    QTest::addColumn<bool>("workSucceeds");
    QTest::addColumn<bool>("readerBlocksCommit");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("workRuns");
    QTest::addColumn<bool>("pendingAfter");
    // rowsKept counts Params after a final rollback: the row committed beforehand, plus the work's
    // row when its own transaction committed. That gives 2 in the first row and 1 in all the
    // others.
    QTest::addColumn<int>("rowsKept"); // after a later Rollback of the model

    QTest::newRow("commits") << false << true << false << true << 0 << QString() << true << false << 2;
    QTest::newRow("work fails: rolled back, its error kept")
        << false << false << false << false << 1 << "no such table: NoSuchTable" << true << false << 1;
    QTest::newRow("commit refused: rolled back")
        << false << true << true << false << 5 << "database is locked" << true << false << 1;
    QTest::newRow("model change pending: refused, left as it was")
        << true << true << false << false << 5 << "another change is still pending" << false << true << 1;
}

void TestBramholtDb::ownTransaction()
{
    QFETCH(bool, modelChangePending);
    QFETCH(bool, workSucceeds);
    QFETCH(bool, readerBlocksCommit);
    QFETCH(bool, expected);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, workRuns);
    QFETCH(bool, pendingAfter);
    QFETCH(int, rowsKept);

    auto db = createWithSchema(path);
    QVERIFY(db);
    QVERIFY(db->execute(kInsertParam, {QStringLiteral("ApiKey"), QStringLiteral("committed before")}));
    QVERIFY(db->commit());
    // Made only after the commit above, so Params has a row for the reader to step on, and only in
    // the row whose commit it must block.
    std::optional<ReaderHoldingLock> reader;
    if (readerBlocksCommit) {
        reader.emplace(path, kKey);
        QVERIFY(reader->reading);
    }
    if (modelChangePending)
        QVERIFY(db->execute(kInsertParam, {QStringLiteral("SoftwareMode"), QStringLiteral("model")}));

    bool ran = false;
    // The work inserts its own row and then, when it is meant to fail, runs an insert into a
    // missing table. The || skips that failing insert when workSucceeds is set.
    const bool ok = db->inOwnTransaction([&] {
        ran = true;
        if (!db->execute(kInsertParam, {QStringLiteral("SerialPort"), QStringLiteral("own")}))
            return false;
        return workSucceeds || db->execute(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)"));
    });
    // Releases the read lock before the checks, so the final rollback and counts below are not
    // blocked.
    reader.reset();

    QCOMPARE(ok, expected);
    QCOMPARE(ran, workRuns);
    QCOMPARE(db->errorCode(), code);
    if (!message.isEmpty())
        QCOMPARE(db->errorMessage(), message);
    // A transaction stays open only when one was pending beforehand. inOwnTransaction ends its own
    // transaction whether it commits or rolls back.
    QCOMPARE(db->inTransaction(), pendingAfter);
    if (modelChangePending)
        QCOMPARE(count(*db, kCountParams), 2); // the model's change is still there, uncommitted
    QVERIFY(db->rollback());
    QCOMPARE(count(*db, kCountParams), rowsKept);
}

void TestBramholtDb::changesCountsTheLastStatement()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    for (const char *key : {"ApiKey", "SoftwareMode", "SerialPort"})
        QVERIFY(db->execute(kInsertParam, {QString::fromLatin1(key), QStringLiteral("v")}));
    QVERIFY(db->execute(QStringLiteral("UPDATE Params SET Value = 'w' WHERE Key <> 'ApiKey'")));
    // Of the three rows, two have a Key other than ApiKey; an update that matches no row reports
    // 0.
    QCOMPARE(db->changes(), 2);
    QVERIFY(db->execute(QStringLiteral("UPDATE Params SET Value = 'w' WHERE Key = 'None'")));
    QCOMPARE(db->changes(), 0);
}

void TestBramholtDb::savepointsNarrowARollback()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    auto keys = [&] {
        const auto rows = db->select(QStringLiteral("SELECT group_concat(Key) AS k FROM Params"));
        // group_concat over no rows gives NULL, which reads as an empty text. "?" marks a failed
        // select instead.
        return rows ? rows->field(QStringLiteral("k")) : QStringLiteral("?");
    };

    QVERIFY(db->execute(kInsertParam, {QStringLiteral("before"), QString()}));
    QVERIFY(db->savepoint(QStringLiteral("coupon")));
    QVERIFY(db->execute(kInsertParam, {QStringLiteral("during"), QString()}));
    // Undoes only "during": "before" stays, and the outer transaction stays open.
    QVERIFY(db->rollbackTo(QStringLiteral("coupon")));
    QCOMPARE(keys(), QStringLiteral("before"));
    QVERIFY(db->inTransaction());
    QVERIFY(db->execute(kInsertParam, {QStringLiteral("again"), QString()}));
    // Release merges "again" into the outer transaction without committing it, so the rollback
    // below empties Params.
    QVERIFY(db->release(QStringLiteral("coupon")));
    QCOMPARE(keys(), QStringLiteral("before,again"));
    // Releasing never commits: the model's Rollback still takes everything.
    QVERIFY(db->inTransaction());
    QVERIFY(db->rollback());
    QCOMPARE(keys(), QString());

    // A savepoint with no transaction open begins the model's own first.
    QVERIFY(db->savepoint(QStringLiteral("alone")));
    QVERIFY(db->execute(kInsertParam, {QStringLiteral("alone"), QString()}));
    QVERIFY(db->release(QStringLiteral("alone")));
    QVERIFY(db->inTransaction());
    QVERIFY(db->rollback());
    QCOMPARE(keys(), QString());

    // Rolling back to a name never made is left to SQLite, which fails with its own code.
    QVERIFY(!db->rollbackTo(QStringLiteral("never_made")));
    QCOMPARE(db->errorCode(), 1);
}

void TestBramholtDb::savepointNamesAreIdentifiers_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("statement") << "x; DROP TABLE Params";
    QTest::newRow("empty") << "";
    QTest::newRow("leading digit") << "1st";
    QTest::newRow("blank") << "a b";
    QTest::newRow("quote") << "a'";
}

void TestBramholtDb::savepointNamesAreIdentifiers()
{
    QFETCH(QString, name);
    auto db = createWithSchema(path);
    QVERIFY(db);
    // All three savepoint operations are called through member pointers. Each must refuse the name
    // before running any SQL, so no transaction opens and no row appears.
    for (const auto &operation : {&BramholtDb::savepoint, &BramholtDb::rollbackTo, &BramholtDb::release}) {
        QVERIFY(!((*db).*operation)(name));
        QCOMPARE(db->errorCode(), 21);
        QCOMPARE(db->errorMessage(), QStringLiteral("not a savepoint name: ") + name);
        QVERIFY(!db->inTransaction());
    }
    QCOMPARE(count(*db, kCountParams), 0);
}

#ifdef BRAMHOLT_TEST_HOOKS
void TestBramholtDb::testHookSeesStatementsAndCommits()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    QStringList events;
    BramholtDb::setTestHook([&](BramholtDb::HookEvent event, int statements) {
        // Indexed by the event's enum value, so this order must follow HookEvent's.
        const char *names[] = {"statement", "before-commit", "after-commit"};
        events << QStringLiteral("%1 %2").arg(QLatin1String(names[int(event)])).arg(statements);
    });
    QVERIFY(db->execute(kInsertParam, {QStringLiteral("ApiKey"), QStringLiteral("k")})); // BEGIN, INSERT
    QVERIFY(db->commit());
    // The statement count runs on across calls: BEGIN is 1, INSERT is 2, the commit check comes at
    // 2, and COMMIT itself is 3.
    QCOMPARE(events,
             QStringList({"statement 1", "statement 2", "before-commit 2", "statement 3", "after-commit 3"}));

    // A commit that fails is never reported as done.
    events.clear();
    QVERIFY(db->execute(kInsertParam, {QStringLiteral("SoftwareMode"), QStringLiteral("k")}));
    {
        ReaderHoldingLock reader(path, kKey);
        QVERIFY(reader.reading);
        QVERIFY(!db->commit());
    }
    BramholtDb::setTestHook(nullptr);
    // The count continues from 3. The blocked COMMIT runs as statement 6, and no after-commit
    // event follows it.
    QCOMPARE(events, QStringList({"statement 4", "statement 5", "before-commit 5", "statement 6"}));
}
#endif

// Provides main with a QCoreApplication and no GUI, then runs every slot of TestBramholtDb.
QTEST_GUILESS_MAIN(TestBramholtDb)
#include "tst_bramholtdb.moc"
