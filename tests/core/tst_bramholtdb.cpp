#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/Schema.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kKey = QStringLiteral("Ab3$kL9!mN0@pQ7#rS");

std::unique_ptr<BramholtDb> createWithSchema(const QString &path, const QString &key = kKey)
{
    auto db = std::make_unique<BramholtDb>(path);
    db->setEncryptionKey(key);
    if (!db->createDatabaseFile())
        return nullptr;
    for (const QString &statement : Schema::createStatements()) {
        if (!db->execute(statement))
            return nullptr;
    }
    return db->commit() ? std::move(db) : nullptr;
}

int count(BramholtDb &db, const QString &sql)
{
    const auto rows = db.select(sql);
    return rows ? rows->field(QStringLiteral("n")).toInt() : -1;
}

} // namespace

class TestBramholtDb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void fileIsEncryptedAndHoldsTheSchema();
    void wrongKeyIsRefused();
    void transactions();
    void recordSetReadsAndWritesBack();
    void couponKeyAndJobNumbers();
    void readOnlyWriteReportsItsPath();
    void otherErrorsShowCodeAndMessage();

private:
    QTemporaryDir dir;
    QString path;
};

void TestBramholtDb::init()
{
    path = dir.filePath(QStringLiteral("db-%1.SQLITE3").arg(QTest::currentTestFunction()));
}

void TestBramholtDb::fileIsEncryptedAndHoldsTheSchema()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    db->close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() > 0);
    QVERIFY(!file.read(16).startsWith("SQLite format 3"));

    BramholtDb reopened(path);
    reopened.setEncryptionKey(kKey);
    QVERIFY(reopened.connect());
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
    QCOMPARE(coupons->columns(), Schema::couponsColumns());
    QCOMPARE(count(reopened, QStringLiteral("SELECT count(*) AS n FROM Params")), 0);
}

void TestBramholtDb::wrongKeyIsRefused()
{
    QVERIFY(createWithSchema(path));
    for (const QString &key : {QStringLiteral("wrong-key-wrong-ke"), QString()}) {
        BramholtDb db(path);
        db.setEncryptionKey(key);
        QVERIFY(!db.connect());
        QCOMPARE(db.errorCode(), 26);
        QCOMPARE(db.errorMessage(), QStringLiteral("file is encrypted or is not a database"));
        QVERIFY(!db.isConnected());
    }
}

void TestBramholtDb::transactions()
{
    auto db = createWithSchema(path);
    QVERIFY(db);
    const QString insert = QStringLiteral("INSERT INTO Params (Key, Value) VALUES (?, ?)");
    const QString params = QStringLiteral("SELECT count(*) AS n FROM Params");

    QVERIFY(!db->inTransaction());
    QVERIFY(db->execute(insert, {QStringLiteral("ApiKey"), QStringLiteral("one")}));
    QVERIFY(db->inTransaction());
    QVERIFY(db->rollback());
    QCOMPARE(count(*db, params), 0);

    QVERIFY(db->execute(insert, {QStringLiteral("ApiKey"), QStringLiteral("two")}));
    QVERIFY(db->commit());
    QVERIFY(db->rollback());
    QCOMPARE(count(*db, params), 1);

    // A read does not open a transaction; the next write after a commit does.
    QVERIFY(db->select(params));
    QVERIFY(!db->inTransaction());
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
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons; DROP TABLE Jobs"), {"Id"}, {"x"}));
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Id) VALUES ('x'); --"}, {"x"}));
    QVERIFY(db->commit());

    auto rows =
        db->select(QStringLiteral("SELECT * FROM Coupons WHERE Job_ID = ? ORDER BY OrderNumber"), {1});
    QVERIFY(rows);
    QCOMPARE(rows->recordCount(), 2);
    QCOMPARE(rows->table(), QStringLiteral("Coupons"));
    QCOMPARE(rows->field(QStringLiteral("id")), QStringLiteral("C1")); // OrderNumber sorts as a number
    QCOMPARE(rows->field(QStringLiteral("PRICE")), QString());         // NULL reads as ""
    QVERIFY(rows->hasColumn(QStringLiteral("magstripe")));
    QVERIFY(!rows->hasColumn(QStringLiteral("NoSuchColumn")));

    rows->moveNext();
    QCOMPARE(rows->field(QStringLiteral("Price")), QStringLiteral("1250"));
    rows->edit();
    rows->setField(QStringLiteral("print_status"), QStringLiteral("PRINTED"));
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
    QCOMPARE(db->errorCode(), 21);
    QVERIFY(!db->errorMessage().isEmpty());

    rows->moveNext();
    QVERIFY(rows->eof());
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
    QVERIFY(!db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {1, "C1"}));
    QCOMPARE(db->errorCode(), 19); // constraint
    QVERIFY(db->insertRecord(QStringLiteral("Coupons"), {"Job_ID", "Id"}, {2, "C1"}));
    QVERIFY(db->execute(QStringLiteral("DELETE FROM Jobs WHERE Job_ID = 3")));
    QVERIFY(db->insertRecord(QStringLiteral("Jobs"), {"Job_Status"}, {"NEW"}));
    QCOMPARE(count(*db, QStringLiteral("SELECT max(Job_ID) AS n FROM Jobs")), 4);
}

void TestBramholtDb::readOnlyWriteReportsItsPath()
{
    RecordingNotifier notifier;
    CapturingLogSink log;
    App app;
    app.Debug = true;
    app.BramholtDb = createWithSchema(path);
    QVERIFY(app.BramholtDb);
    QVERIFY(app.BramholtDb->execute(QStringLiteral("PRAGMA query_only = 1")));
    QVERIFY(!app.BramholtDb->execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('a', 'b')")));
    QCOMPARE(app.BramholtDb->errorCode(), 8);
    app.DisplayDatabaseError(true);
    QCOMPARE(
        notifier.messages,
        QStringList(QStringLiteral("Bramholt is unable to write to its database at (") + path +
                    QStringLiteral("). Please contact your IT department and ask them to make this folder "
                                   "writable.")));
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

QTEST_GUILESS_MAIN(TestBramholtDb)
#include "tst_bramholtdb.moc"
