/*
 * Tests printing coupons end to end: each coupon is rendered through App::PrintCoupon and sent by
 * the Newbury driver to a printer emulator, and the tests check the tickets the emulator decoded.
 * initTestCase builds one fixture database, parses the formats, starts the emulator, points the
 * driver at it and loads every PECTAB. Each test inserts a representative coupon, prints it and
 * rolls the database back, so later tests see the same tables. Row counts are checked against the
 * CRLF-ended lines of the PECTAB the emulator holds, and stripes against the hex of the fixture's
 * magstripe.
 */
#include "CouponFixtures.h"

#include "core/App.h"
#include "peers/printer/PrinterEmulator.h"
#include "printer/Newbury.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Coupons printed through the driver on the printer emulator, after a full
// PECTAB load: what the printer receives, row by row and on the stripe.
class TestPrintCouponEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void eachFormatPrints_data();
    void eachFormatPrints();
    void testTicket();
    void failedRenderSendsNothing();
    void advanceFareWithoutCompanions();
    void serviceTextIsComposedAndBlanked();

private:
    static void setColumn(RecordSet &rows, const QString &column, const QString &value);

    QTemporaryDir dir;
    std::unique_ptr<BramholtDb> db;
    std::unique_ptr<App> app;
    // Its messages must stay empty after setup and after each good print; only
    // failedRenderSendsNothing expects one, and it clears it.
    std::unique_ptr<RecordingNotifier> notifier;
    std::unique_ptr<PrinterEmulator> emulator;
};

void TestPrintCouponEndToEnd::initTestCase()
{
    notifier = std::make_unique<RecordingNotifier>();
    db = CouponFixtures::createDatabase(dir.filePath(u"e2e.SQLITE3"_s));
    QVERIFY(db);
    app = std::make_unique<App>();
    app->FormatNames = CouponFixtures::formatIDs();
    app->ParseXML();
    // The shipped data set holds every supported format; one missing is a fault.
    QCOMPARE(app->Formats->size(), app->FormatNames.size());
    emulator = std::make_unique<PrinterEmulator>();
    QString error;
    QVERIFY2(emulator->start(&error), qPrintable(error));
    // From here the driver's commands go to the emulator's device, so the PECTAB load and every
    // print land there.
    Newbury::Initialise(emulator->devicePath());
    // Every command here is answered: a wide time-out only keeps a loaded
    // machine from looking like a silent printer.
    Newbury::setTimeOut(std::chrono::seconds(60));
    QVERIFY(app->LoadPECTABS());
    // One loaded slot per format ID is expected.
    QCOMPARE(emulator->pectabSlots().size(), CouponFixtures::formatIDs().size());
    QVERIFY2(notifier->messages.isEmpty(), qPrintable(notifier->messages.join(u'\n')));
}

void TestPrintCouponEndToEnd::cleanupTestCase()
{
    if (emulator)
        emulator->stop();
    // An empty path undoes the device given in initTestCase.
    Newbury::Initialise(QString());
    emulator.reset();
    app.reset();
    db.reset();
    notifier.reset();
}

void TestPrintCouponEndToEnd::eachFormatPrints_data()
{
    QTest::addColumn<QString>("formatID");
    for (const QString &formatID : CouponFixtures::formatIDs())
        QTest::newRow(qPrintable(formatID)) << formatID;
}

void TestPrintCouponEndToEnd::eachFormatPrints()
{
    QFETCH(QString, formatID);
    std::optional<CouponFixtures::Representative> coupon =
        CouponFixtures::insertRepresentative(*db, formatID);
    QVERIFY(coupon);
    // Tickets pile up across data rows and tests, so only the one added by this print is checked.
    const qsizetype before = emulator->tickets().size();

    QVERIFY(
        app->PrintCoupon(formatID, coupon->coupons(), coupon->related(), coupon->bookingRef, u"1"_s, u"1"_s));

    const QList<PrinterEmulator::PrintedTicket> tickets = emulator->tickets();
    QCOMPARE(tickets.size(), before + 1);
    const PrinterEmulator::PrintedTicket &ticket = tickets.constLast();
    const QString pectab = App::FormatToPECTAB(formatID);
    QCOMPARE(ticket.pectabId, pectab);
    // One printed row per definition line: a PECTAB with 14 CRLF-ended lines must yield 14 rows.
    QCOMPARE(ticket.rows.size(), emulator->pectabSlots().value(pectab).count("\r\n"));
    // The emulator keeps the stripe as bytes, so the hex text is compared as Latin-1.
    QCOMPARE(ticket.stripe, App::GetHex(coupon->magstripe).toLatin1());
    QVERIFY(notifier->messages.isEmpty());
    // Drops the inserted coupon so the next data row starts from the same tables.
    QVERIFY(db->rollback());
}

void TestPrintCouponEndToEnd::testTicket()
{
    // With no record sets, P02 and the reference TEST print the fixed test ticket under PECTAB A1.
    QVERIFY(app->PrintCoupon(u"P02"_s, nullptr, nullptr, u"TEST"_s, u"1"_s, u"1"_s));
    const PrinterEmulator::PrintedTicket ticket = emulator->tickets().constLast();
    QCOMPARE(ticket.pectabId, u"A1"_s);
    // Six "X" rows, the version line, a blank row and six "TEST Ticket" rows: 14 rows in all.
    const QList<QByteArray> expected = QList<QByteArray>(6, "X") + QList<QByteArray>{"Bramholt v5.0.0", ""} +
                                       QList<QByteArray>(6, "TEST Ticket");
    QCOMPARE(ticket.rows, expected);
    QVERIFY(ticket.stripe.isEmpty());
}

void TestPrintCouponEndToEnd::failedRenderSendsNothing()
{
    std::optional<CouponFixtures::Representative> coupon =
        CouponFixtures::insertRepresentative(*db, u"X01"_s);
    QVERIFY(coupon);
    // A stripe that is not bits cannot be encoded.
    setColumn(*coupon->coupons(), u"Magstripe"_s, u"0102"_s);
    // Frames are counted rather than tickets, so a partial send would also show.
    const qsizetype framesBefore = emulator->received().size();
    QVERIFY(!app->PrintCoupon(u"X01"_s, coupon->coupons(), nullptr, coupon->bookingRef, u"1"_s, u"1"_s));
    QCOMPARE(emulator->received().size(), framesBefore);
    QCOMPARE(
        notifier->messages,
        QStringList{u"Bramholt is unable to print this ticket (Format: X01). Please contact support."_s});
    // Cleared so later tests, which require no messages, are not tripped by this one.
    notifier->messages.clear();
    QVERIFY(db->rollback());
}

// Without its companion set an Advance fare prints as with an empty one: the
// summary's four rows stay blank and the printer takes the ticket.
void TestPrintCouponEndToEnd::advanceFareWithoutCompanions()
{
    std::optional<CouponFixtures::Representative> coupon =
        CouponFixtures::insertRepresentative(*db, u"X10"_s);
    QVERIFY(coupon);
    // WHERE 0 gives an empty set that still has the Coupons columns.
    std::optional<RecordSet> none = db->select(u"SELECT * FROM Coupons WHERE 0"_s);
    QVERIFY(none);

    QVERIFY(app->PrintCoupon(u"X10"_s, coupon->coupons(), nullptr, coupon->bookingRef, u"1"_s, u"1"_s));
    QVERIFY(app->PrintCoupon(u"X10"_s, coupon->coupons(), &*none, coupon->bookingRef, u"1"_s, u"1"_s));
    const QList<PrinterEmulator::PrintedTicket> tickets = emulator->tickets();
    QVERIFY(tickets.size() >= 2);
    // The second-last ticket is the print with a null companion set; the last is the one with the
    // empty set.
    const QList<QByteArray> withoutSet = tickets.at(tickets.size() - 2).rows;
    QCOMPARE(withoutSet, tickets.constLast().rows);
    QCOMPARE(withoutSet.size(), emulator->pectabSlots().value(u"K1"_s).count("\r\n"));
    QVERIFY(!withoutSet.contains("Mandatory reservations detailed"));
    QVERIFY(notifier->messages.isEmpty());
    QVERIFY(db->rollback());
}

// Service text reaches the printer as ISO-8859-1: a decomposed letter as its
// composed byte, a C1 control (here CSI, which starts a command sequence) as
// a blank.
void TestPrintCouponEndToEnd::serviceTextIsComposedAndBlanked()
{
    std::optional<CouponFixtures::Representative> coupon =
        CouponFixtures::insertRepresentative(*db, u"X01"_s);
    QVERIFY(coupon);
    // U+0308 must join the e into byte 0xEB, and U+0085 and U+009B must each become a blank,
    // giving two spaces before "2J".
    setColumn(*coupon->coupons(), u"OjpOrigin"_s, u"Zoe\u0308 Halt\u0085\u009B2J"_s);

    QVERIFY(app->PrintCoupon(u"X01"_s, coupon->coupons(), nullptr, coupon->bookingRef, u"1"_s, u"1"_s));
    const QList<QByteArray> rows = emulator->tickets().constLast().rows;
    // On failure the rows are shown joined by '|'.
    QVERIFY2(rows.contains("Zo\xEB Halt  2J"), qPrintable(QString::fromLatin1(rows.join('|'))));
    QVERIFY(db->rollback());
}

void TestPrintCouponEndToEnd::setColumn(RecordSet &rows, const QString &column, const QString &value)
{
    // QVERIFY here returns only from this helper; the test is still marked failed, but the caller
    // keeps going.
    rows.edit();
    rows.setField(column, value);
    QVERIFY(rows.update());
}

QTEST_GUILESS_MAIN(TestPrintCouponEndToEnd)
#include "tst_printcoupon_e2e.moc"
