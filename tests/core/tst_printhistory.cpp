// The print history's rows from seeded encrypted databases: which coupons
// appear, in which order, and what a failing query gives.
#include "CouponFixtures.h"

#include "core/BramholtDb.h"
#include "core/PrintHistory.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// "Job_ID|QVR_Reference|PrintDateTime"
bool insertJob(BramholtDb &db, const QString &spec)
{
    // Every job is stored as COMPLETED, so rows differ only in ID, reference and date; the date is
    // stored as the given text, not parsed.
    const QStringList f = spec.split(u'|');
    return db.execute(
        u"INSERT INTO Jobs (Job_ID, QVR_Reference, Job_Status, PrintDateTime) VALUES (?, ?, ?, ?)"_s,
        {f[0].toLongLong(), f[1], u"COMPLETED"_s, f[2]});
}

// "Job_ID|Id|Type|OrderNumber|Print_Status"; "-" stores NULL.
bool insertCoupon(BramholtDb &db, const QString &spec)
{
    const QStringList f = spec.split(u'|');
    // "-" becomes a null QVariant so the cell is stored as NULL; any other text is stored as
    // written.
    const auto value = [](const QString &text) { return text == u"-"_s ? QVariant() : QVariant(text); };
    // Job_ID and OrderNumber are converted to integers, so they are stored as numbers rather than
    // text.
    return CouponFixtures::insertCoupon(db, {{u"Job_ID"_s, f[0].toLongLong()},
                                             {u"Id"_s, f[1]},
                                             {u"Type"_s, value(f[2])},
                                             {u"OrderNumber"_s, f[3].toLongLong()},
                                             {u"Print_Status"_s, value(f[4])}});
}

// Flattens each row into one '|'-joined string, so QCOMPARE on the lists shows a mismatch row by
// row. As the expected strings show, the fields are reference, Id, Type, date and status; a NULL
// cell read as empty leaves two bars side by side.
QStringList joined(const QVector<PrintHistory::Row> &rows)
{
    QStringList out;
    for (const PrintHistory::Row &row : rows)
        out << QStringList(row.begin(), row.end()).join(u'|');
    return out;
}

} // namespace

class TestPrintHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_data();
    void rows();
    void failingQuery();

private:
    // Shared by all data rows; each row names its database file after its data tag, so no two rows
    // write the same file.
    QTemporaryDir dir;
};

// Each row gives job specs, coupon specs and the history expected back, as joined strings in
// order.
void TestPrintHistory::rows_data()
{
    QTest::addColumn<QStringList>("jobs");
    QTest::addColumn<QStringList>("coupons");
    QTest::addColumn<QStringList>("expected");

    // An empty vector is still a successful read: read returns a value, only with no rows.
    QTest::newRow("empty database") << QStringList() << QStringList() << QStringList();
    QTest::newRow("jobs without coupons")
        << QStringList{u"1|AAAAAAAAAA|2-3-2024 09:00"_s, u"2|BBBBBBBBBB|2-3-2024 09:05"_s} << QStringList()
        << QStringList();
    // The coupon's Job_ID 7 matches no stored job, so it is left out of the history.
    QTest::newRow("coupon of no job") << QStringList{u"1|AAAAAAAAAA|2-3-2024 09:00"_s}
                                      << QStringList{u"7|C1|SR|1|PRINTED"_s} << QStringList();
    // Within one job, coupons come out by OrderNumber: stored as 3, 1, 2, they are read as C1, C2,
    // C3.
    QTest::newRow("order numbers 3, 1, 2")
        << QStringList{u"1|AAAAAAAAAA|2-3-2024 09:00"_s}
        << QStringList{u"1|C3|SR|3|PRINTED"_s, u"1|C1|SR|1|PRINTED"_s, u"1|C2|SUP|2|FAILED"_s}
        << QStringList{u"AAAAAAAAAA|C1|SR|2-3-2024 09:00|PRINTED"_s,
                       u"AAAAAAAAAA|C2|SUP|2-3-2024 09:00|FAILED"_s,
                       u"AAAAAAAAAA|C3|SR|2-3-2024 09:00|PRINTED"_s};
    // As text the 10th sorts before the 2nd; the list keeps the order of storage.
    QTest::newRow("stored on the 2nd, then the 10th")
        << QStringList{u"1|AAAAAAAAAA|2-3-2024 09:00"_s, u"2|BBBBBBBBBB|10-3-2024 09:00"_s}
        << QStringList{u"2|C2|SR|1|TO_BE_PRINTED"_s, u"1|C1|SR|1|PRINTED"_s}
        << QStringList{u"AAAAAAAAAA|C1|SR|2-3-2024 09:00|PRINTED"_s,
                       u"BBBBBBBBBB|C2|SR|10-3-2024 09:00|TO_BE_PRINTED"_s};
    // Both jobs carry the same date text and order numbers alternate 1, 2, 3, 4 between them, yet
    // job 1's A1 and A3 come out before job 2's B2 and B4.
    QTest::newRow("equal date texts are not interleaved")
        << QStringList{u"1|AAAAAAAAAA|2-3-2024 09:00"_s, u"2|BBBBBBBBBB|2-3-2024 09:00"_s}
        << QStringList{u"1|A1|SR|1|PRINTED"_s, u"2|B2|SR|2|PRINTED"_s, u"1|A3|SR|3|PRINTED"_s,
                       u"2|B4|SR|4|PRINTED"_s}
        << QStringList{
               u"AAAAAAAAAA|A1|SR|2-3-2024 09:00|PRINTED"_s, u"AAAAAAAAAA|A3|SR|2-3-2024 09:00|PRINTED"_s,
               u"BBBBBBBBBB|B2|SR|2-3-2024 09:00|PRINTED"_s, u"BBBBBBBBBB|B4|SR|2-3-2024 09:00|PRINTED"_s};
    // A NULL Type and Print_Status come out as empty fields, giving "C1||" and a trailing bar.
    QTest::newRow("NULL cells read as empty")
        << QStringList{u"1|AAAAAAAAAA|2-3-2024 09:00"_s} << QStringList{u"1|C1|-|1|-"_s}
        << QStringList{u"AAAAAAAAAA|C1||2-3-2024 09:00|"_s};
}

void TestPrintHistory::rows()
{
    QFETCH(QStringList, jobs);
    QFETCH(QStringList, coupons);
    QFETCH(QStringList, expected);
    std::unique_ptr<BramholtDb> db =
        CouponFixtures::createDatabase(dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".db"_s));
    QVERIFY(db);
    for (const QString &job : jobs)
        QVERIFY(insertJob(*db, job));
    for (const QString &coupon : coupons)
        QVERIFY(insertCoupon(*db, coupon));
    // The seeded rows are committed before reading; after the read no transaction is open.
    QVERIFY(db->commit());

    // An empty optional means the query failed, unlike an empty vector.
    const std::optional<QVector<PrintHistory::Row>> rows = PrintHistory::read(*db);
    QVERIFY(rows);
    QCOMPARE(joined(*rows), expected);
    QVERIFY(!db->inTransaction());
}

void TestPrintHistory::failingQuery()
{
    std::unique_ptr<BramholtDb> db = CouponFixtures::createDatabase(dir.filePath(u"failing.db"_s));
    QVERIFY(db);
    // Without the Coupons table the history query fails, so read gives no value and the error
    // names the missing table.
    QVERIFY(db->execute(u"DROP TABLE Coupons"_s));
    QVERIFY(db->commit());
    QVERIFY(!PrintHistory::read(*db));
    // The failure is kept on the connection as code 1, with its message, after read returns.
    QCOMPARE(db->errorCode(), 1);
    QVERIFY(db->errorMessage().contains(u"Coupons"_s));
}

QTEST_GUILESS_MAIN(TestPrintHistory)
#include "tst_printhistory.moc"
