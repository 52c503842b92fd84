#include "CouponFixtures.h"
#include "ServiceDesk.h"

#include "peers/printer/PrinterEmulator.h"
#include "platform/Clock.h"
#include "printer/Newbury.h"
#include "service/BookingStore.h"

#include <QXmlStreamReader>

// Hostile values from the service, carried through the whole road: stored by
// the fetch reply's handler (or, for characters XML cannot carry, by the
// booking store itself), printed on the printer emulator, and reported. Each
// must stay a plain value: the schema and other rows untouched and the value
// stored as sent (no SQL injection), one frame and one ticket of the PECTAB's
// rows per print with no control byte in them (no frame or command
// injection), and the booking reference one path segment of the report's
// URL and the same text in its document (no path or XML injection).
class TestInjection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void hostileValuesStayValues_data();
    void hostileValuesStayValues();

private:
    std::unique_ptr<ServiceDesk> desk;
    std::unique_ptr<PrinterEmulator> emulator;
    CouponFixtures::ServiceCoupon representative; // an X01 fare as the service sends it
    QStringList schema;
};

namespace {

const QString kTyped = QStringLiteral("ABCDE12345");
// Text columns that the X01 ticket prints, and the coupon's key.
const QStringList kHostileAttributes = {QStringLiteral("ojpOrigin"),
                                        QStringLiteral("ojpDestination"),
                                        QStringLiteral("route"),
                                        QStringLiteral("ticketDescription"),
                                        QStringLiteral("nrsRef"),
                                        QStringLiteral("validityDescription"),
                                        QStringLiteral("statusDescription"),
                                        QStringLiteral("id")};

QStringList schemaOf(BramholtDb &db)
{
    QStringList names;
    std::optional<RecordSet> rows =
        db.select(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
    for (; rows && !rows->eof(); rows->moveNext())
        names << rows->field(QStringLiteral("type")) + u' ' + rows->field(QStringLiteral("name")) + u' ' +
                     rows->field(QStringLiteral("sql"));
    return names;
}

ReplyReader::Node element(const QString &name, const QList<QPair<QString, QString>> &attributes)
{
    ReplyReader::Node node;
    node.name = name;
    node.attributes = attributes;
    return node;
}

bool hasControlByte(const QByteArray &row)
{
    return std::any_of(row.begin(), row.end(), [](char c) {
        const auto code = quint8(c);
        return code < 32 || (code >= 127 && code <= 159);
    });
}

// The reference and the coupon ids of a posted report.
QPair<QString, QStringList> readReport(const QByteArray &body, QString *error)
{
    QXmlStreamReader xml(body);
    QPair<QString, QStringList> found;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"PrintReportRequest")
            found.first = xml.attributes().value(QLatin1String("reference")).toString();
        else if (xml.name() == u"CouponPrintFailure")
            found.second << xml.attributes().value(QLatin1String("couponId")).toString();
    }
    if (xml.hasError())
        *error = xml.errorString();
    return found;
}

} // namespace

void TestInjection::initTestCase()
{
    desk = std::make_unique<ServiceDesk>();
    desk->app.FormatNames = CouponFixtures::formatIDs();
    desk->app.ParseXML();
    emulator = std::make_unique<PrinterEmulator>();
    QString error;
    QVERIFY2(emulator->start(&error), qPrintable(error));
    Newbury::Initialise(emulator->devicePath());
    QVERIFY(desk->app.LoadPECTABS());

    std::optional<CouponFixtures::Representative> fare =
        CouponFixtures::insertRepresentative(desk->db(), "X01");
    QVERIFY(fare);
    representative = CouponFixtures::serviceCoupon(*fare->coupons());
    QVERIFY(desk->db().rollback());
    schema = schemaOf(desk->db());
    QVERIFY(schema.size() >= 5);
}

void TestInjection::cleanupTestCase()
{
    Newbury::Initialise(QString());
    if (emulator)
        emulator->stop();
    emulator.reset();
    desk.reset();
}

void TestInjection::init()
{
    desk->reset();
}

void TestInjection::hostileValuesStayValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("viaService"); // false: XML cannot carry it, so into the booking store directly
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("quotes") << QStringLiteral("O'Brien \"Halt\"") << true << QByteArray("O'Brien \"Halt\"");
    QTest::newRow("SQL statement") << QStringLiteral("x'); DROP TABLE Coupons; --") << true
                                   << QByteArray("x'); DROP TABLE Coupons; --");
    QTest::newRow("SQL condition") << QStringLiteral("' OR '1'='1") << true << QByteArray("' OR '1'='1");
    QTest::newRow("dot segments") << QStringLiteral("../../etc/passwd") << true
                                  << QByteArray("../../etc/passwd");
    QTest::newRow("encoded slashes") << QStringLiteral("%2F..%2Fetc%00") << true
                                     << QByteArray("%2F..%2Fetc%00");
    QTest::newRow("markup") << QStringLiteral("<a>&amp;]]></a>") << true << QByteArray("<a>&amp;]]></a>");
    QTest::newRow("row end") << QStringLiteral("ROW\r\nNEXT") << true << QByteArray("ROW  NEXT");
    QTest::newRow("tab") << QStringLiteral("A\tB") << true << QByteArray("A B");
    QTest::newRow("DEL and C1 controls")
        << QStringLiteral("Halt\u007F\u0085\u009B2J") << true << QByteArray("Halt   2J");
    QTest::newRow("outside ISO-8859-1")
        << QStringLiteral("Zoe\u0308 \u20AC") << true << QByteArray("Zo\xEB ?");
    QTest::newRow("frame bytes") << QStringLiteral("\u0001A\u0002B\u0003C\u0004D\u001D") << false
                                 << QByteArray(" A B C D ");
    QTest::newRow("escape sequence") << QStringLiteral("\u001B[2J\u001BE\u0007") << false
                                     << QByteArray(" [2J E ");
}

void TestInjection::hostileValuesStayValues()
{
    QFETCH(QString, value);
    QFETCH(bool, viaService);
    QFETCH(QByteArray, printed);
    BramholtDb &db = desk->db();

    CouponFixtures::ServiceCoupon coupon = representative;
    for (const QString &name : kHostileAttributes) {
        const auto it = std::find_if(coupon.attributes.begin(), coupon.attributes.end(),
                                     [&](const auto &a) { return a.first == name; });
        if (it == coupon.attributes.end())
            coupon.attributes.append({name, value});
        else
            it->second = value;
    }
    if (viaService) {
        desk->stub.addRawReply(kTyped,
                               StubBookings::fetchDocument(value, {{coupon.attributes, coupon.magstripe}}));
        QVERIFY(desk->fetch(kTyped));
    } else {
        ReplyReader::Node response = element(QStringLiteral("FetchCouponsResponse"), {{"reference", value}});
        ReplyReader::Node node = element(QStringLiteral("Coupon"), coupon.attributes);
        ReplyReader::Node stripe;
        stripe.kind = ReplyReader::Node::Kind::Text;
        stripe.name = QStringLiteral("#text");
        stripe.value = *coupon.magstripe;
        node.children.push_back(stripe);
        response.children.push_back(node);
        QVERIFY(BookingStore::store(db, response, Clock::now()));
    }

    // Stored as sent, the schema as it was.
    QCOMPARE(schemaOf(db), schema);
    std::optional<RecordSet> job = db.select(QStringLiteral("SELECT * FROM Jobs"));
    QVERIFY(job);
    QCOMPARE(job->recordCount(), 1);
    QCOMPARE(job->field(QStringLiteral("QVR_Reference")), value);
    const qint64 jobId = job->field(QStringLiteral("Job_ID")).toLongLong();
    std::optional<RecordSet> rows =
        db.select(QStringLiteral("SELECT * FROM Coupons WHERE Job_ID = ?"), {jobId});
    QVERIFY(rows);
    QCOMPARE(rows->recordCount(), 1);
    for (const BookingStore::CouponField &field : BookingStore::couponFields())
        if (kHostileAttributes.contains(field.attribute))
            QCOMPARE(rows->field(field.column), value);

    // One frame, one ticket of the PECTAB's rows, no control byte in any row.
    const qsizetype framesBefore = emulator->received().size();
    const qsizetype ticketsBefore = emulator->tickets().size();
    QVERIFY(desk->app.PrintCoupon(QStringLiteral("X01"), &*rows, nullptr, value, QStringLiteral("1"),
                                  QStringLiteral("1")));
    QCOMPARE(emulator->received().size(), framesBefore + 1);
    QCOMPARE(emulator->tickets().size(), ticketsBefore + 1);
    const PrinterEmulator::PrintedTicket ticket = emulator->tickets().constLast();
    QCOMPARE(ticket.rows.size(), emulator->pectabSlots().value(ticket.pectabId).count("\r\n"));
    for (const QByteArray &row : ticket.rows)
        QVERIFY2(!hasControlByte(row), row.toHex().constData());
    QVERIFY2(std::any_of(ticket.rows.cbegin(), ticket.rows.cend(),
                         [&](const QByteArray &row) { return row.contains(printed); }),
             qPrintable(QString::fromLatin1(ticket.rows.join('|'))));

    // Reported under the same reference, in one path segment.
    if (!viaService)
        return; // no such reference can come from the service
    // The report lists what the store holds failed: a coupon whose Id is the value.
    QVERIFY(db.execute(QStringLiteral("UPDATE Coupons SET Id = ?, Print_Status = 'FAILED' WHERE Job_ID = ?"),
                       {value, jobId}));
    QVERIFY(db.commit());
    const qsizetype recordsBefore = desk->records().size();
    QVERIFY(desk->report(jobId, value));
    const QList<QuorvaneStub::Record> records = desk->records();
    QCOMPARE(records.size(), recordsBefore + 1);
    const QByteArray rawPath = records.constLast().rawPath;
    QVERIFY2(rawPath.startsWith("/coupons/") && rawPath.endsWith("/printReport"), rawPath.constData());
    const QByteArray segment = rawPath.mid(9, rawPath.size() - 9 - 12);
    QVERIFY2(!segment.contains('/') && !segment.contains('?') && !segment.contains('#'), rawPath.constData());
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)), value);
    QString error;
    const QPair<QString, QStringList> report = readReport(records.constLast().body, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.first, value);
    QCOMPARE(report.second, QStringList{value});
}

QTEST_GUILESS_MAIN(TestInjection)
#include "tst_injection.moc"
