#include "SystemRig.h"

#include "core/App.h"
#include "platform/Config.h"
#include "service/BookingStore.h"
#include "ui/MainWindow.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <algorithm>

using namespace std::chrono_literals;

// Hostile values through the whole program: typed into the reference field,
// sent back by the service stub as the booking's reference and as every value
// of its coupons, stored, printed on the emulator and reported. The fetch and
// the report reach the stub with the reference as one path segment; the
// database keeps the values as sent with its schema untouched and stays
// whole; the printer gets one ticket with no control byte in its rows; the
// report names the reference and the failed coupon as sent. No key of the
// installation's conf shows in the log or a message box. One installation
// and one pair of peers serve every row; each row is a run of the program.
class TestSystemInjection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hostileValuesStayValues_data();
    void hostileValuesStayValues();

private:
    std::unique_ptr<SystemRig> rig;
    QTemporaryDir bookings;
    QList<QJsonObject> printable; // each row's fare, as the service sends it
    QStringList schema;           // as the set-up made it
};

namespace {

// Values the print run needs to find, order and print the fare.
const QStringList kFareKeys = {QStringLiteral("id"),
                               QStringLiteral("ccstFormat"),
                               QStringLiteral("type"),
                               QStringLiteral("orderNumber"),
                               QStringLiteral("couponNumber"),
                               QStringLiteral("numberOfCoupons"),
                               QStringLiteral("issueDateTime"),
                               QStringLiteral("magstripe")};

struct Hostile {
    const char *name;
    QString reference;  // typed, and the booking's at the service: what a keyboard gives
    QString value;      // every other value the service sends
    QByteArray printed; // what a ticket row shows of it; empty: written into the XML as is
};

const Hostile kHostile[] = {
    {"SQL statement", "x');DROP--", "x'); DROP TABLE Coupons; --", "x'); DROP TABLE Coupons; --"},
    {"SQL condition", "'OR'1'='1'", "' OR '1'='1", "' OR '1'='1"},
    {"dot segments", "../../etc/", "../../etc/passwd", "../../etc/passwd"},
    {"encoded separators", "%2F..%2F%0", "%2F..%2Fetc%00", "%2F..%2Fetc%00"},
    {"query and fragment", "AB?C=D&E#F", "a?b=c&d#e", "a?b=c&d#e"},
    {"markup", "<a>&amp;]>", "<a>&amp;]]></a>", "<a>&amp;]]></a>"},
    {"row end and tab", "AB CD EF G", "ROW\r\nNEXT\tX", "ROW  NEXT X"},
    {"DEL and C1 controls", "C1\\u009B[J", "Halt\u007F\u0085\u009B2J", "Halt   2J"},
    {"outside ISO-8859-1", "%C3%A4%E2%", "Zoe\u0308 \u20AC", "Zo\xEB ?"},
    {"control mnemonics", "[STX]1A[E]", "[STX]P[ETX][ESC]E[SUB]", "[STX]P[ETX][ESC]E[SUB]"},
    // XML cannot carry these, so the reply is written by hand; it must be refused whole.
    {"frame bytes", "FRAMEBYTES", "\u0001A\u0002B\u0003C\u001D\u001B[2J", {}},
    {"frame bytes as references", "FRAMEREFS1", "&#1;A&#2;B&#x1D;&#27;", {}},
};

bool isControl(char c)
{
    const auto byte = quint8(c);
    return byte < 32 || (byte >= 127 && byte <= 159);
}

// The printer's record shows a stripe's bits as hexadecimal digits.
QString hexOfBits(const QString &bits)
{
    QString hex;
    for (qsizetype at = 0; at < bits.size(); at += 4)
        hex += QString::number(bits.mid(at, 4).toInt(nullptr, 2), 16).toUpper();
    return hex;
}

QStringList schemaOf(const SystemRig &rig)
{
    QStringList lines;
    for (const QVariantMap &row :
         rig.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name")))
        lines << row.value(QStringLiteral("type")).toString() + u' ' +
                     row.value(QStringLiteral("name")).toString() + u' ' +
                     row.value(QStringLiteral("sql")).toString();
    return lines;
}

// The paths of the requests of `method`, as sent.
// The booking requests of `method`: the update check's feed request, which a
// later start also sends to the stub, is no booking's.
QStringList rawPaths(const SystemRig &rig, const QString &method)
{
    QStringList paths;
    for (const QJsonObject &r : rig.serviceRecords())
        if (r.value(u"method").toString() == method &&
            !r.value(u"rawPath").toString().startsWith(QStringLiteral("/bramholt/")))
            paths << r.value(u"rawPath").toString();
    return paths;
}

// The reference of a request's path /coupons/REF[/printReport], checked to be
// one segment; empty when it is not.
QString referenceSegment(const QString &path, bool report)
{
    const QString start = QStringLiteral("/coupons/");
    const QString end = report ? QStringLiteral("/printReport") : QString();
    if (!path.startsWith(start) || !path.endsWith(end))
        return {};
    const QString segment = path.mid(start.size(), path.size() - start.size() - end.size());
    if (segment.isEmpty() || segment.contains(u'/') || segment.contains(u'?') || segment.contains(u'#'))
        return {};
    return QUrl::fromPercentEncoding(segment.toLatin1());
}

} // namespace

void TestSystemInjection::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QFile demo(SystemRigPrograms::demoData() + QStringLiteral("/bookings.json"));
    QVERIFY(demo.open(QIODevice::ReadOnly));
    QJsonObject fare; // a printable X01 fare
    for (const QJsonValue &booking : QJsonDocument::fromJson(demo.readAll()).array()) {
        const QJsonArray coupons = booking[QStringLiteral("coupons")].toArray();
        if (coupons.size() == 1 && coupons.first()[QStringLiteral("ccstFormat")] == QStringLiteral("X01"))
            fare = coupons.first().toObject();
    }
    QVERIFY(!fare.isEmpty());

    // Each row's booking: the fare with the hostile value wherever printing
    // does not depend on it, then a coupon that is the hostile value through
    // and through.
    QJsonArray jsonBookings;
    for (const Hostile &h : kHostile) {
        QJsonObject fareOfRow = fare;
        fareOfRow[QStringLiteral("id")] = QString::number(9100101 + printable.size());
        QJsonObject hostile;
        for (auto it = fare.begin(); it != fare.end(); ++it) {
            if (!kFareKeys.contains(it.key()))
                fareOfRow[it.key()] = h.value;
            hostile[it.key()] = h.value;
        }
        printable << fareOfRow;
        if (!h.printed.isEmpty()) {
            jsonBookings.append(QJsonObject{{QStringLiteral("reference"), h.reference},
                                            {QStringLiteral("coupons"), QJsonArray{fareOfRow, hostile}}});
            continue;
        }
        QByteArray document =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QuorvaneResponse><FetchCouponsResponse reference=\"" +
            h.reference.toUtf8() + "\"><Coupon";
        for (auto it = fareOfRow.begin(); it != fareOfRow.end(); ++it)
            if (it.key() != u"magstripe")
                document += ' ' + it.key().toUtf8() + "=\"" +
                            (kFareKeys.contains(it.key()) ? it.value().toString().toHtmlEscaped() : h.value)
                                .toUtf8() +
                            '"';
        document += '>' + fare[QStringLiteral("magstripe")].toString().toUtf8() +
                    "</Coupon></FetchCouponsResponse></QuorvaneResponse>";
        QFile raw(bookings.filePath(h.reference + QStringLiteral(".xml")));
        QVERIFY(raw.open(QIODevice::WriteOnly) && raw.write(document) == document.size());
    }
    QFile json(bookings.filePath(QStringLiteral("hostile.json")));
    QVERIFY(json.open(QIODevice::WriteOnly) && json.write(QJsonDocument(jsonBookings).toJson()) > 0);
    json.close();

    rig = std::make_unique<SystemRig>();
    QVERIFY2(rig->startAll(bookings.path()), qPrintable(rig->error));
    schema = schemaOf(*rig);
    QVERIFY(schema.size() >= 5);
}

void TestSystemInjection::cleanupTestCase()
{
    rig.reset();
}

void TestSystemInjection::hostileValuesStayValues_data()
{
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(std::size(kHostile)); ++row)
        QTest::newRow(kHostile[row].name) << row;
}

void TestSystemInjection::hostileValuesStayValues()
{
    QFETCH(int, row);
    const Hostile &h = kHostile[row];
    const QString &reference = h.reference;
    const QString &value = h.value;
    const QJsonObject &fare = printable.at(row);
    QCOMPARE(reference.toUcs4().size(), 10);

    const QStringList fetchesBefore = rawPaths(*rig, QStringLiteral("GET"));
    const QStringList postsBefore = rawPaths(*rig, QStringLiteral("POST"));
    const qsizetype reportsBefore = rig->reportBodies().size();
    const qsizetype ticketsBefore = rig->tickets().size();
    rig->notifier.messages.clear();
    CapturingLogSink log;
    bool typed = false;
    bool controlsBack = false;
    QCOMPARE(rig->runProgram([&](MainWindow &window) {
        App::instance().Debug = true; // as the options window's debug switch leaves it
        typed = rig->enterAndPrint(window, reference);
        controlsBack = window.ReferenceField()->isEnabled();
        window.close();
    }),
             0);
    QVERIFY(typed);
    QVERIFY(controlsBack);

    // The fetch asked for the reference as one path segment.
    const QStringList fetches = rawPaths(*rig, QStringLiteral("GET")).mid(fetchesBefore.size());
    QCOMPARE(fetches.size(), 1);
    QCOMPARE(referenceSegment(fetches.first(), false), reference);

    // The database whole, its schema as the set-up made it.
    QCOMPARE(schemaOf(*rig), schema);
    const QList<QVariantMap> integrity = rig->rows(QStringLiteral("PRAGMA integrity_check"));
    QCOMPARE(integrity.size(), 1);
    QCOMPARE(integrity.first().first().toString(), QStringLiteral("ok"));

    QList<QVariantMap> jobs;
    for (const QVariantMap &job : rig->rows(QStringLiteral("SELECT * FROM Jobs")))
        if (job.value(QStringLiteral("QVR_Reference")).toString() == reference)
            jobs << job;
    const QStringList posts = rawPaths(*rig, QStringLiteral("POST")).mid(postsBefore.size());
    const QStringList reports = rig->reportBodies().mid(reportsBefore);
    const QList<RecordedTicket> tickets = rig->tickets().mid(ticketsBefore);
    if (h.printed.isEmpty()) {
        // A reply that is not XML is refused whole.
        QVERIFY(jobs.isEmpty());
        QVERIFY(tickets.isEmpty());
        QVERIFY(posts.isEmpty());
        QVERIFY2(rig->notifier.messages.constLast().startsWith(ProgramTexts::kUnusableReply),
                 qPrintable(rig->notifier.messages.constLast()));
    } else {
        // Stored as sent, the fare printed and the hostile coupon failed.
        QCOMPARE(jobs.size(), 1);
        const QString jobId = jobs.first().value(QStringLiteral("Job_ID")).toString();
        QList<QVariantMap> coupons;
        for (const QVariantMap &coupon : rig->rows(QStringLiteral("SELECT * FROM Coupons ORDER BY rowid")))
            if (coupon.value(QStringLiteral("Job_ID")).toString() == jobId)
                coupons << coupon;
        QCOMPARE(coupons.size(), 2);
        for (const BookingStore::CouponField &field : BookingStore::couponFields()) {
            if (field.column == QLatin1String("OrderNumber"))
                continue; // an integer column
            if (!kFareKeys.contains(field.attribute))
                QCOMPARE(coupons.at(0).value(field.column).toString(), value);
            QCOMPARE(coupons.at(1).value(field.column).toString(), value);
        }
        QVERIFY2(coupons.at(0).value(QStringLiteral("Print_Status")) == QStringLiteral("PRINTED") &&
                     coupons.at(1).value(QStringLiteral("Print_Status")) == QStringLiteral("FAILED"),
                 qPrintable(rig->notifier.messages.join(u'\n')));

        // One ticket, the fare's, its rows free of control bytes.
        QVERIFY(rig->waitForTickets(int(ticketsBefore) + 1, 120s));
        QCOMPARE(rig->tickets().mid(ticketsBefore).size(), 1);
        const RecordedTicket ticket = rig->tickets().constLast();
        QCOMPARE(QString::fromLatin1(ticket.stripe), hexOfBits(fare[QStringLiteral("magstripe")].toString()));
        for (const QByteArray &line : ticket.rows)
            QVERIFY2(std::none_of(line.begin(), line.end(), isControl), line.toHex(' ').constData());
        QVERIFY2(std::any_of(ticket.rows.cbegin(), ticket.rows.cend(),
                             [&](const QByteArray &line) { return line.contains(h.printed); }),
                 qPrintable(QString::fromLatin1(ticket.rows.join('|'))));

        // Reported under the reference, one path segment, the hostile coupon failed.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(referenceSegment(posts.first(), true), reference);
        QCOMPARE(reports.size(), 1);
        const TakenReport report = SystemRig::readReport(reports.first());
        QCOMPARE(report.reference, reference);
        QCOMPARE(report.type, QStringLiteral("PARTIAL"));
        QCOMPARE(report.failed, QStringList{value});
    }

    // No key of the conf in what the program logged or showed.
    Config config;
    QString reason;
    QVERIFY2(config.load(rig->folder() + u'/' + Config::fileName(), &reason), qPrintable(reason));
    const QStringList keys = {config.DatabaseKey, config.LiveGatewayKey, config.TestGatewayKey};
    QVERIFY(!log.lines.isEmpty());
    for (const QString &key : keys) {
        QVERIFY(!key.isEmpty());
        for (const QString &line : log.lines + rig->notifier.messages)
            QVERIFY2(!line.contains(key), qPrintable(line));
    }
}

QTEST_MAIN(TestSystemInjection)
#include "tst_systeminjection.moc"
