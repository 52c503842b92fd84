/*
 * These tests drive a ServiceDesk fixture, which holds a QuorvaneStub, through a fetch, a report
 * or a coupon reset. They then inspect the stub's records, the notifier's messages and everything
 * the desk shows. The desk is built once per test case, and `init` resets it and adds the one
 * booking before every row. Each row may first script a fault or an untrusted certificate on the
 * stub, and the tests check which requests reached it and what was shown. `run` maps the Exchange
 * enum onto the desk's calls, and `methodOf` gives the HTTP method that a scripted fault is made
 * for.
 */
#include "ServiceDesk.h"

#include <QUrl>

using namespace std::chrono_literals;
using Fault = QuorvaneStub::Fault;

// What the installation's secrets and the service's certificate protect, at
// the service client and the coupon reset: no key from Bramholt.conf reaches
// a log line, a message box or the window, whatever the service answers; a
// server whose certificate is not trusted gets no request; a typed reference
// stays one path segment.
class TestServiceSecurity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void keysStayOutOfLogAndMessages_data();
    void keysStayOutOfLogAndMessages();
    void untrustedCertificateIsRefused_data();
    void untrustedCertificateIsRefused();
    void typedReferenceStaysOnePathSegment_data();
    void typedReferenceStaysOnePathSegment();

private:
    std::unique_ptr<ServiceDesk> desk;
};

namespace {

// Ten characters long, the same length the path-segment test asks of every typed reference once it
// is trimmed.
const QString kReference = QStringLiteral("ABCDE12345");

// One booking under kReference with a single coupon; `init` adds it again before each row, so
// every row starts with an unprinted coupon.
QuorvaneStub::Booking booking()
{
    QuorvaneStub::Coupon coupon;
    coupon.attributes = {{QStringLiteral("id"), QStringLiteral("C1")},
                         {QStringLiteral("ccstFormat"), QStringLiteral("X01")},
                         {QStringLiteral("orderNumber"), QStringLiteral("1")}};
    coupon.magstripe = QStringLiteral("0110");
    return {kReference, {coupon}};
}

// Fetch maps to GET in methodOf, and Report and Reset both map to POST; that method is what the
// scripted fault is built for.
enum class Exchange { Fetch, Report, Reset };

const char *methodOf(Exchange exchange)
{
    return exchange == Exchange::Fetch ? "GET" : "POST";
}

// Runs `exchange` for `reference` on `desk` until its outcome; false when none came.
bool run(ServiceDesk &desk, Exchange exchange, const QString &reference)
{
    switch (exchange) {
    case Exchange::Fetch:
        return desk.fetch(reference);
    case Exchange::Report:
        // A report needs a job id, so a job for the reference is added first and its id is passed
        // along.
        return desk.report(desk.addJob(reference), reference);
    case Exchange::Reset:
        return desk.resetCoupons(reference);
    }
    // Reached only if `exchange` holds a value outside the three enumerators.
    return false;
}

} // namespace

void TestServiceSecurity::initTestCase()
{
    // A single desk serves the whole test case; rows are separated by `init`, not by building a
    // new desk.
    desk = std::make_unique<ServiceDesk>();
}

void TestServiceSecurity::cleanupTestCase()
{
    desk.reset();
}

void TestServiceSecurity::init()
{
    desk->reset();
    desk->stub.addBooking(booking()); // not yet printed, whatever an earlier test reported
}

void TestServiceSecurity::keysStayOutOfLogAndMessages_data()
{
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<int>("faultKind"); // -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("untrusted");
    QTest::addColumn<bool>("reachesService");

    // The faultKind column holds Fault::Kind cast to int, so -1 marks a row without a scripted
    // fault; the test scripts one only when faultKind >= 0.
    const int none = -1;
    auto kind = [](Fault::Kind k) { return int(k); };
    // Column order is exchange, reference, fault kind, status, text, untrusted, reachesService;
    // for example "fetch status 500" scripts a Status fault with 500 and expects the service to be
    // reached.
    QTest::newRow("fetch stored") << Exchange::Fetch << kReference << none << 0 << "" << false << true;
    QTest::newRow("fetch unknown booking")
        << Exchange::Fetch << "ZZZZZ99999" << none << 0 << "" << false << true;
    QTest::newRow("fetch out of date") << Exchange::Fetch << kReference << kind(Fault::Kind::ErrorReply) << 0
                                       << "SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE" << false << true;
    QTest::newRow("fetch malformed") << Exchange::Fetch << kReference << kind(Fault::Kind::MalformedXml) << 0
                                     << "" << false << true;
    QTest::newRow("fetch invalid UTF-8")
        << Exchange::Fetch << kReference << kind(Fault::Kind::InvalidUtf8) << 0 << "" << false << true;
    QTest::newRow("fetch status 500")
        << Exchange::Fetch << kReference << kind(Fault::Kind::Status) << 500 << "" << false << true;
    QTest::newRow("fetch dropped") << Exchange::Fetch << kReference << kind(Fault::Kind::Drop) << 0 << ""
                                   << false << true;
    // Untrusted rows expect reachesService false, meaning the stub records no request at all.
    QTest::newRow("fetch untrusted") << Exchange::Fetch << kReference << none << 0 << "" << true << false;
    QTest::newRow("report accepted") << Exchange::Report << kReference << none << 0 << "" << false << true;
    QTest::newRow("report error reply") << Exchange::Report << kReference << kind(Fault::Kind::ErrorReply)
                                        << 0 << "Report refused" << false << true;
    QTest::newRow("report malformed")
        << Exchange::Report << kReference << kind(Fault::Kind::MalformedXml) << 0 << "" << false << true;
    QTest::newRow("report status 403")
        << Exchange::Report << kReference << kind(Fault::Kind::Status) << 403 << "" << false << true;
    QTest::newRow("report untrusted") << Exchange::Report << kReference << none << 0 << "" << true << false;
    QTest::newRow("reset accepted") << Exchange::Reset << kReference << none << 0 << "" << false << true;
    QTest::newRow("reset error reply") << Exchange::Reset << kReference << kind(Fault::Kind::ErrorReply) << 0
                                       << "Reset refused" << false << true;
    QTest::newRow("reset status 500")
        << Exchange::Reset << kReference << kind(Fault::Kind::Status) << 500 << "" << false << true;
    QTest::newRow("reset untrusted") << Exchange::Reset << kReference << none << 0 << "" << true << false;
}

void TestServiceSecurity::keysStayOutOfLogAndMessages()
{
    QFETCH(Exchange, exchange);
    QFETCH(QString, reference);
    QFETCH(int, faultKind);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, untrusted);
    QFETCH(bool, reachesService);

    if (faultKind >= 0) {
        // The fault is made for the exchange's HTTP method and then takes the row's status and
        // text; rows that use neither pass 0 and an empty text.
        Fault fault = Fault::make(Fault::Kind(faultKind), methodOf(exchange), "*", 0);
        fault.status = status;
        fault.text = text;
        desk->stub.scriptFault(fault);
    }
    // Set on every row, trusted or not, so the certificate state comes from the row itself.
    desk->stub.setUntrustedCertificate(untrusted);
    // `run` is false only when no outcome came, so refused and failing exchanges must still
    // finish.
    QVERIFY(run(*desk, exchange, reference));

    // The keys were in play: the service got the gateway key where it was reached.
    const QList<QuorvaneStub::Record> records = desk->records();
    // There is at least one recorded request exactly when the row expects the service to be
    // reached.
    QCOMPARE(!records.isEmpty(), reachesService);
    // Reset must carry the test gateway key and fetch and report the live one, in the x-api-key
    // header of every recorded request.
    const QString gatewayKey =
        exchange == Exchange::Reset ? ServiceDesk::kTestGatewayKey : ServiceDesk::kLiveGatewayKey;
    for (const QuorvaneStub::Record &record : records)
        QCOMPARE(record.header("x-api-key"), gatewayKey.toUtf8());
    // A non-empty list keeps the secret search below from passing on nothing.
    const QStringList shown = desk->everythingShown();
    QVERIFY(!shown.isEmpty());
    for (const QString &secret : {ServiceDesk::kDatabaseKey, ServiceDesk::kLiveGatewayKey,
                                  ServiceDesk::kTestGatewayKey, QStringLiteral("GatewaySecret")}) {
        for (const QString &line : shown)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

void TestServiceSecurity::untrustedCertificateIsRefused_data()
{
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<bool>("caConfigured"); // false: only the system's CAs, which never signed the stub's
    QTest::newRow("fetch, another authority") << Exchange::Fetch << true;
    QTest::newRow("fetch, stub's authority not configured") << Exchange::Fetch << false;
    QTest::newRow("report, another authority") << Exchange::Report << true;
    QTest::newRow("report, stub's authority not configured") << Exchange::Report << false;
    QTest::newRow("coupon reset, another authority") << Exchange::Reset << true;
    QTest::newRow("coupon reset, stub's authority not configured") << Exchange::Reset << false;
}

void TestServiceSecurity::untrustedCertificateIsRefused()
{
    QFETCH(Exchange, exchange);
    QFETCH(bool, caConfigured);
    // The client is renewed before the trust settings change for this row.
    desk->renewClient();

    // With caConfigured the stub presents a certificate from another authority; without it the
    // configured CA list is emptied instead.
    if (caConfigured)
        desk->stub.setUntrustedCertificate(true);
    else
        Config::current().CACertificates.clear();
    // Compared as a prefix of the last message, so further text may follow it.
    const QString problem =
        QStringLiteral("There was a problem talking to Quorvane. Please contact your IT "
                       "department and ask them to check your network connection and proxy "
                       "settings.");
    // Only Report needs a job; the -1 is never used by the other exchanges.
    const qint64 jobId = exchange == Exchange::Report ? desk->addJob(kReference) : -1;
    switch (exchange) {
    case Exchange::Fetch:
        QVERIFY(desk->fetch(kReference));
        QCOMPARE(desk->notifier.messages.size(), 2); // the confirmation, then the failure
        // A refused fetch stores no job and starts no print run.
        QCOMPARE(
            desk->db().select(QStringLiteral("SELECT COUNT(*) AS n FROM Jobs"))->field(QStringLiteral("n")),
            QStringLiteral("0"));
        QCOMPARE(desk->printRuns, 0);
        break;
    case Exchange::Report:
        QVERIFY(desk->report(jobId, kReference));
        QCOMPARE(desk->jobStatus(jobId), QStringLiteral("NEW")); // reported again at the next start
        break;
    case Exchange::Reset:
        QVERIFY(desk->resetCoupons(kReference));
        // Reset shows only the failure message, with no confirmation before it.
        QCOMPARE(desk->notifier.messages.size(), 1);
        break;
    }
    // Report is left out because its check is the job status above, not a message.
    if (exchange != Exchange::Report)
        QVERIFY2(desk->notifier.messages.last().startsWith(problem),
                 qPrintable(desk->notifier.messages.last()));
    // No request reached the stub, and at least one handshake was refused, so the refusal happened
    // at the TLS handshake rather than from never connecting.
    QVERIFY(desk->records().isEmpty());
    QVERIFY(desk->refusedHandshakes() > 0);
    // The controls are enabled again after the refusal.
    QVERIFY(desk->ui.controlsEnabled);
}

void TestServiceSecurity::typedReferenceStaysOnePathSegment_data()
{
    QTest::addColumn<QString>("reference");
    QTest::newRow("dot segments") << QStringLiteral("../../../x");
    QTest::newRow("encoded slashes") << QStringLiteral("%2F..%2Fab");
    QTest::newRow("query and fragment") << QStringLiteral("ab?c=d#e/f");
    QTest::newRow("blanks") << QStringLiteral("AB CD EF G");
    QTest::newRow("quotes and SQL") << QStringLiteral("x';DROP--1");
    QTest::newRow("non-ASCII") << QStringLiteral("ÄÖÜ\u20AC\u00A0ab/\\c");
    QTest::newRow("backslashes") << QStringLiteral("..\\..\\abcd");
}

void TestServiceSecurity::typedReferenceStaysOnePathSegment()
{
    QFETCH(QString, reference);
    QCOMPARE(reference.trimmed().size(), 10);

    QVERIFY(desk->fetch(reference));
    const QList<QuorvaneStub::Record> records = desk->records();
    // Exactly one fetch request is recorded for the typed reference.
    QCOMPARE(records.size(), 1);
    const QByteArray rawPath = records.first().rawPath;
    QVERIFY2(rawPath.startsWith("/coupons/"), rawPath.constData());
    // sizeof counts the literal's terminating null, hence the -1; the segment is everything after
    // "/coupons/".
    const QByteArray segment = rawPath.mid(qsizetype(sizeof "/coupons/") - 1);
    // The raw segment must carry no slash, query mark, fragment mark or backslash, so any of these
    // in the reference must arrive percent-encoded.
    QVERIFY2(!segment.contains('/') && !segment.contains('?') && !segment.contains('#') &&
                 !segment.contains('\\'),
             rawPath.constData());
    // Decoding the segment gives back the trimmed reference, so the whole reference travelled in
    // that one segment.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)), reference.trimmed());
    // The stub's decoded path must also be exactly the prefix plus the trimmed reference.
    QCOMPARE(records.first().path, QStringLiteral("/coupons/") + reference.trimmed());
}

QTEST_GUILESS_MAIN(TestServiceSecurity)
#include "tst_servicesecurity.moc"
