#include "RenderKit.h"
#include "definitions/PectabLoader.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Coupons of every supported format rendered with the shipped data set.
class TestRenderDataSet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void rowsMatchTheDefinitionLines_data();
    void rowsMatchTheDefinitionLines();
    void testTicket();
    void reservationTicketReadsBothRows();

private:
    int definitionLines(const QString &formatID);

    std::unique_ptr<RenderKit::Bench> bench;
};

void TestRenderDataSet::initTestCase()
{
    bench = std::make_unique<RenderKit::Bench>();
    QVERIFY(bench->db);
    bench->app.Debug = false;
    bench->app.FormatNames = CouponFixtures::formatIDs();
    bench->app.ParseXML();
    // The shipped data set holds every supported format; one missing is a fault.
    QCOMPARE(bench->app.Formats->size(), CouponFixtures::formatIDs().size());
    // The PECTAB build fills IgnoreFields, as it does before any print.
    for (const QString &formatID : CouponFixtures::formatIDs())
        definitionLines(formatID);
}

void TestRenderDataSet::cleanupTestCase()
{
    bench.reset();
}

int TestRenderDataSet::definitionLines(const QString &formatID)
{
    const QString lines =
        PectabLoader::definitionsOf(bench->app, formatID, *bench->app.Formats->find(formatID));
    return int(lines.count(u"\r\n"_s));
}

void TestRenderDataSet::rowsMatchTheDefinitionLines_data()
{
    QTest::addColumn<QString>("formatID");
    for (const QString &formatID : CouponFixtures::formatIDs())
        QTest::newRow(qPrintable(formatID)) << formatID;
}

// A ticket with one row too many or too few prints every later row in the
// wrong place, or is refused.
void TestRenderDataSet::rowsMatchTheDefinitionLines()
{
    QFETCH(QString, formatID);
    std::optional<CouponFixtures::Representative> coupon =
        CouponFixtures::insertRepresentative(*bench->db, formatID, 7);
    QVERIFY(coupon);
    const CouponRenderer::Rendering r =
        bench->render(formatID, coupon->coupons(), coupon->related(), coupon->bookingRef);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(RenderKit::rowsOf(r.printData).size(), definitionLines(formatID));
    QCOMPARE(RenderKit::stripeOf(r.printData), App::GetHex(coupon->magstripe));
    QVERIFY(bench->db->rollback());
}

void TestRenderDataSet::testTicket()
{
    const CouponRenderer::Rendering r = bench->render(u"P02"_s, nullptr, nullptr, u"TEST"_s);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QByteArray expected = QByteArray("X\r\n").repeated(6) + "Bramholt v5.0.0\r\n\r\n" +
                                QByteArray("TEST Ticket\r\n").repeated(6);
    QCOMPARE(r.printData.toLatin1(), expected);
}

// An X11 ticket carries two reservations: the audit line names both tickets,
// the heading and the stripe come from the first row.
void TestRenderDataSet::reservationTicketReadsBothRows()
{
    std::optional<CouponFixtures::Representative> coupon =
        CouponFixtures::insertRepresentative(*bench->db, u"X11"_s, 8);
    QVERIFY(coupon);
    const CouponRenderer::Rendering r =
        bench->render(u"X11"_s, coupon->coupons(), coupon->related(), coupon->bookingRef);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QStringList rows = RenderKit::rowsOf(r.printData);
    QVERIFY(rows.contains(u"33333-33334-678-1234-01-06-X11"_s));
    QCOMPARE(rows.count(u"From "_s + coupon->coupons()->field(u"OjpOrigin"_s)), 2);
    QVERIFY(rows.contains(u"MANDATORY RESERVATION COUPON. 2 of 2"_s));
    QCOMPARE(coupon->coupons()->position(), 0);
    QCOMPARE(RenderKit::stripeOf(r.printData), App::GetHex(coupon->magstripe));
    QVERIFY(bench->db->rollback());
}

QTEST_GUILESS_MAIN(TestRenderDataSet)
#include "tst_renderdataset.moc"
