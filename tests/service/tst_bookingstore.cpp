/*
 * Checks BookingStore::store against parsed fetch replies. Each case builds a body with `booking`
 * and `coupon`, parses it with ReplyReader in `storeBody`, and stores it into a fresh ServiceKit
 * database. The tables are then read back through `kit.rows`. Successful stores must leave one NEW
 * job and its coupons in document order, with no transaction open. Failure cases plant a fault
 * first: query_only mode, an aborting trigger, or a second connection holding a read lock.
 * Afterwards neither table may hold a row. The last test shows that a change already pending on
 * the connection makes store refuse, and that the change is left in place.
 */
#include "ServiceKit.h"

#include "core/BramholtDb.h"
#include "service/BookingStore.h"
#include "service/ReplyReader.h"

#include <QLocale>
#include <QTest>

// A fetched booking stored as one job and its coupons, or not at all.
class TestBookingStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stores_data();
    void stores();
    void everyAttributeFillsItsColumn();
    void printDateTimeHasNoPadding();
    void failures_data();
    void failures();
    void pendingChangeOfAnotherIsLeftAlone();
};

namespace {

// The fixed time every store is given; printDateTimeHasNoPadding reads it back from the Jobs row.
const QDateTime kAt(QDate(2024, 3, 5), QTime(14, 7));

// The default reference is the one the Jobs comparison in `stores` expects.
QByteArray booking(const QByteArray &coupons, const QByteArray &reference = "ABCDE12345")
{
    return "<QuorvaneResponse><FetchCouponsResponse reference=\"" + reference + "\">" + coupons +
           "</FetchCouponsResponse></QuorvaneResponse>";
}

// With the defaults, coupon("C1") gives <coupon id="C1" type="FARE">0101</coupon>; a non-empty
// `more` is appended after one space.
QByteArray coupon(const QByteArray &id, const QByteArray &more = {}, const QByteArray &magstripe = "0101")
{
    const QByteArray open = "<coupon id=\"" + id + "\" type=\"FARE\"" + (more.isEmpty() ? "" : " " + more);
    // A null `magstripe` (QByteArray()) makes a self-closing element with no content node, while
    // "" is not null and gives an open and a close tag.
    return magstripe.isNull() ? open + "/>" : open + ">" + magstripe + "</coupon>";
}

bool storeBody(ServiceKit &kit, const QByteArray &body)
{
    const ReplyReader reply(body);
    // An unreadable fixture aborts the run rather than passing as a store failure.
    if (!reply.ok())
        qFatal("fixture reply unreadable: %s", qPrintable(reply.error()));
    return BookingStore::store(kit.db(), reply.replyElement(), kAt);
}

} // namespace

void TestBookingStore::stores_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>(
        "coupons"); // Job_ID|Print_Status|Id|typeof(Magstripe)|Magstripe|typeof(OrderNumber)|OrderNumber

    // A booking with no coupon still stores its job, because `stores` expects the one Jobs row in
    // every case.
    QTest::newRow("no coupon") << booking("") << QStringList{};
    QTest::newRow("three coupons in document order")
        << booking(coupon("C3", "orderNumber=\"3\"") + coupon("C1", "orderNumber=\"1\"") +
                   coupon("C2", "orderNumber=\"2\""))
        << QStringList{"1|TO_BE_PRINTED|C3|text|0101|integer|3", "1|TO_BE_PRINTED|C1|text|0101|integer|1",
                       "1|TO_BE_PRINTED|C2|text|0101|integer|2"};
    // typeof tells the two empties apart: missing content stores NULL, a missing attribute stores
    // empty text.
    QTest::newRow("no content leaves Magstripe NULL, an absent attribute is empty text")
        << booking(coupon("C1", {}, QByteArray())) << QStringList{"1|TO_BE_PRINTED|C1|null||text|"};
    // OrderNumber keeps numeric text as an integer and any other text as text: "3" reads back as
    // integer, "abc" as text.
    QTest::newRow("an order number that is no number stays text")
        << booking(coupon("C1", "orderNumber=\"abc\""))
        << QStringList{"1|TO_BE_PRINTED|C1|text|0101|text|abc"};
    QTest::newRow("values exactly as sent") << booking(coupon(" c1 ", "orderNumber=\"7 x\"", " 01 "))
                                            << QStringList{"1|TO_BE_PRINTED| c1 |text| 01 |text|7 x"};
    // The comment node becomes a coupon row too, with an empty Id and a NULL Magstripe.
    QTest::newRow("any child node is a coupon, a comment too")
        << booking(coupon("C1") + "<!-- note -->")
        << QStringList{"1|TO_BE_PRINTED|C1|text|0101|text|", "1|TO_BE_PRINTED||null||text|"};
}

void TestBookingStore::stores()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, coupons);
    ServiceKit kit;
    QVERIFY2(storeBody(kit, body), qPrintable(kit.db().errorMessage()));
    // A successful store must commit its own transaction and leave none open.
    QVERIFY(!kit.db().inTransaction());
    QCOMPARE(kit.rows(QStringLiteral("SELECT Job_ID, Job_Status, QVR_Reference FROM Jobs")),
             QStringList{"1|NEW|ABCDE12345"});
    QCOMPARE(kit.rows(QStringLiteral("SELECT Job_ID, Print_Status, Id, typeof(Magstripe), Magstripe, "
                                     "typeof(OrderNumber), OrderNumber FROM Coupons ORDER BY rowid")),
             coupons);
}

void TestBookingStore::everyAttributeFillsItsColumn()
{
    // Attribute and column, as the service and the schema name them.
    const QStringList pairs =
        QStringLiteral(
            "reservationsRequired:ReservationsRequired statusDescription:StatusDescription "
            "coachIdentifier:CoachIdentifier couponNumber:CouponNumber dateOfIssue:DateOfIssue "
            "dateOfTravel:DateOfTravel departureTime:DepartureTime nrsRef:NrsReference "
            "numberOfCoupons:NumberOfCoupons numberOfPassengers:NumberOfPassengers seatNumber:SeatNumber "
            "type:Type adults:Adults accompanyingTicket:AccompanyingTicket "
            "advanceIssueIndicator:AdvanceIssueIndicator children:Children destination:Destination "
            "capriCode:CapriCode isChild:IsChild mop:Mop nlcDestination:NlcDestination nlcOrigin:NlcOrigin "
            "origin:Origin price:Price route:Route routeCode:RouteCode ticketClass:TicketClass "
            "ticketDescription:TicketDescription ticketNumber:TicketNumber travelDirection:TravelDirection "
            "validFrom:ValidFrom validityDescription:ValidityDescription validUntil:ValidUntil "
            "viaLondon:ViaLondon nlc:Nlc machine:Machine window:Window id:Id ccstFormat:CcstFormat "
            "restrictionCode:RestrictionCode ojpOrigin:OjpOrigin ojpDestination:OjpDestination "
            "orderNumber:OrderNumber serviceID:ServiceId toc:TocName "
            "shortTicketDescription:ShortTicketDescription directionCode:DirectionCode "
            "issueDateTime:IssueDateTime")
            .split(u' ');
    // A lost or doubled pair in the list would change this count.
    QCOMPARE(pairs.size(), 48);
    QByteArray attributes;
    QStringList columns;
    QStringList expected;
    for (const QString &pair : pairs) {
        const QString attribute = pair.section(u':', 0, 0);
        columns << pair.section(u':', 1, 1);
        // A value no other attribute has, with markup the reply escapes.
        expected << attribute + QStringLiteral(" <&> \u00e9");
        // In the document the markup is escaped and é is written as its UTF-8 bytes; the expected
        // value above is the unescaped text.
        attributes += " " + attribute.toUtf8() + "=\"" + attribute.toUtf8() + " &lt;&amp;&gt; \xC3\xA9\"";
    }
    // Names that differ from the table only in letter case are other attributes.
    attributes += " serviceId=\"wrong\" NRSREF=\"wrong\" Toc=\"wrong\"";
    ServiceKit kit;
    QVERIFY(storeBody(kit, booking("<coupon" + attributes + ">10100101</coupon>")));
    // One row comes back, with all columns concatenated by "|" in the order of `pairs`.
    QCOMPARE(kit.rows(QStringLiteral("SELECT ") + columns.join(QStringLiteral(" || '|' || ")) +
                      QStringLiteral(" FROM Coupons")),
             QStringList(expected.join(u'|')));
    QCOMPARE(kit.rows(QStringLiteral("SELECT Job_ID, Print_Status, Magstripe FROM Coupons")),
             QStringList{"1|TO_BE_PRINTED|10100101"});
}

void TestBookingStore::printDateTimeHasNoPadding()
{
    ServiceKit kit;
    QVERIFY(storeBody(kit, booking("")));
    // The time part follows the system locale's short format, so the expected text is built the
    // same way instead of being written out.
    const QString time = QLocale::system().toString(QTime(14, 7), QLocale::ShortFormat);
    QCOMPARE(kit.rows(QStringLiteral("SELECT PrintDateTime FROM Jobs")),
             QStringList(QStringLiteral("5-3-2024 ") + time));
    // Day comes before month and neither is padded; the time again goes through the locale.
    QCOMPARE(BookingStore::printDateTime(QDateTime(QDate(2024, 12, 25), QTime(9, 5))),
             QStringLiteral("25-12-2024 ") + QLocale::system().toString(QTime(9, 5), QLocale::ShortFormat));
}

void TestBookingStore::failures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("fault"); // what the database does wrong
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // a part of it

    const QByteArray three = coupon("C1") + coupon("C2") + coupon("C3");
    // A duplicate coupon id rejects the whole booking, whether the repeat comes last or in the
    // middle.
    QTest::newRow("duplicate id last")
        << booking(coupon("C1") + coupon("C2") + coupon("C1")) << "" << 19 << "UNIQUE constraint failed";
    QTest::newRow("duplicate id in the middle")
        << booking(coupon("C1") + coupon("C1") + coupon("C2")) << "" << 19 << "UNIQUE constraint failed";
    QTest::newRow("read-only database") << booking(three) << "read-only" << 8 << "readonly";
    QTest::newRow("Jobs insert fails") << booking(three) << "jobs" << 19 << "no jobs";
    QTest::newRow("Jobs insert fails, no coupon") << booking("") << "jobs" << 19 << "no jobs";
    QTest::newRow("second coupon insert fails") << booking(three) << "coupon C2" << 19 << "no C2";
    QTest::newRow("commit refused") << booking(three) << "commit" << 5 << "locked";
}

void TestBookingStore::failures()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, message);

    ServiceKit kit;
    BramholtDb &db = kit.db();
    // A row for the reader of the commit fault to stop on.
    QVERIFY(db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('ApiKey', 'k')")));
    if (fault == u"read-only") {
        QVERIFY(db.execute(QStringLiteral("PRAGMA query_only = 1")));
    } else if (fault == u"jobs") {
        QVERIFY(db.execute(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON Jobs BEGIN SELECT RAISE(ABORT, 'no jobs'); END")));
    } else if (fault == u"coupon C2") {
        QVERIFY(db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Coupons WHEN NEW.Id = 'C2' "
                                          "BEGIN SELECT RAISE(ABORT, 'no C2'); END")));
    }
    // Committed so the setup is not a pending change, which store would refuse in its own way, as
    // the last test shows.
    QVERIFY(db.commit());
    std::unique_ptr<TestSupport::ReaderHoldingLock> reader;
    if (fault == u"commit") {
        // The reader keeps a read lock open, so store's commit cannot take the write lock.
        reader = std::make_unique<TestSupport::ReaderHoldingLock>(db.fullPath(), ServiceKit::kDatabaseKey);
        QVERIFY(reader->reading);
    }

    QVERIFY(!storeBody(kit, body));
    QCOMPARE(db.errorCode(), code);
    QVERIFY2(db.errorMessage().contains(message), qPrintable(db.errorMessage()));
    // The lock is released before the checks that read the tables.
    reader.reset();
    QVERIFY(!db.inTransaction());
    // Storing is all or nothing: no job is kept without its coupons, and no coupon without its
    // job.
    QCOMPARE(kit.count(QStringLiteral("Jobs")), 0);
    QCOMPARE(kit.count(QStringLiteral("Coupons")), 0);
}

void TestBookingStore::pendingChangeOfAnotherIsLeftAlone()
{
    ServiceKit kit;
    BramholtDb &db = kit.db();
    // Left uncommitted, so the connection already has a pending change before store runs.
    QVERIFY(db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('Other', 'pending')")));
    // Store refuses with code 5, and it neither commits nor rolls back the other change: the
    // transaction stays open and its row stays readable.
    QVERIFY(!storeBody(kit, booking(coupon("C1"))));
    QCOMPARE(db.errorCode(), 5);
    QVERIFY(db.inTransaction());
    QCOMPARE(kit.rows(QStringLiteral("SELECT Value FROM Params WHERE Key = 'Other'")),
             QStringList{"pending"});
    QCOMPARE(kit.count(QStringLiteral("Jobs")), 0);
}

QTEST_GUILESS_MAIN(TestBookingStore)
#include "tst_bookingstore.moc"
