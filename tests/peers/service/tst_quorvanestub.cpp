/*
 * Exercises the ticketing-service stub end to end over real TLS. An in-process stub answers a
 * QNetworkAccessManager client or hand-written bytes on a socket, and the stub program runs as a
 * child process so its command line, output and stop can be checked. init gives each test a fresh
 * stub with bookings and a Client that trusts that stub's CA. Helpers build the report bodies and
 * URLs the client sends and read reply documents by position. Each check compares what the client
 * received with what the stub recorded and holds printed, under scripted faults, certificate
 * switches, redirects and body faults.
 */
#include "peers/service/HttpWire.h"
#include "peers/service/QuorvaneStub.h"
#include "peers/service/StubFaultFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;
using Fault = QuorvaneStub::Fault;
using Kind = Fault::Kind;

namespace {

// How long a test waits for what must come: TLS under the sanitizers on a
// loaded machine. A wait ends as soon as its condition holds.
constexpr int answerDeadlineMs = 60'000;

// Builds a coupon whose serviceID is "S" followed by its id, so coupon("3") has id "3", type
// "FARE" and serviceID "S3". A nullopt magstripe gives a coupon with no text, which readDocument
// shows as "-".
QuorvaneStub::Coupon coupon(const QString &id,
                            const std::optional<QString> &magstripe = QStringLiteral("0110"))
{
    return {{{QStringLiteral("id"), id},
             {QStringLiteral("type"), QStringLiteral("FARE")},
             {QStringLiteral("serviceID"), QStringLiteral("S") + id}},
            magstripe};
}

// The three-coupon booking's reference, in the upper case the stub echoes back; requests in lower
// case find it as well.
const QString reference = QStringLiteral("ABCDE12345");

// Coupon "2" has no magstripe, so the rendered fetch carries the texts "0110", "-", "0110" in that
// order.
QuorvaneStub::Booking threeCoupons()
{
    return {reference,
            {coupon(QStringLiteral("1")), coupon(QStringLiteral("2"), std::nullopt),
             coupon(QStringLiteral("3"))}};
}

// A print report as the client posts it, with the reference and type inserted unescaped. Only
// PARTIAL gets a Failures element, holding one CouponPrintFailure per failed id. A PARTIAL with no
// ids still gets an empty Failures, which the "OK with Failures" row turns into an OK by renaming
// the type.
QByteArray reportBody(const QString &ref, const QString &type, const QStringList &failures = {})
{
    QByteArray body =
        "<?xml version=\"1.0\"?><QuorvaneRequest><Header LanguageCode=\"EN\" PartnerID=\"pellmoor\" "
        "PartnerPassword=\"\"/><PrintReportRequest reference=\"" +
        ref.toUtf8() + "\" type=\"" + type.toUtf8() + "\" printer=\"key\" printerVersion=\"5\">";
    if (type == u"PARTIAL") {
        body += "<Failures>";
        for (const QString &id : failures)
            body += "<CouponPrintFailure couponId=\"" + id.toUtf8() + "\"/>";
        body += "</Failures>";
    }
    return body + "</PrintReportRequest></QuorvaneRequest>";
}

// What a reply document says, read the way the client reads it: by position.
struct Document {
    // Tag of the root's first child; empty when the body is not XML.
    QString replyName;
    QString reference;      // FetchCouponsResponse
    QStringList couponIds;  // FetchCouponsResponse
    QStringList magstripes; // "-" for a coupon without text
    QString text;           // error reply's message, or PrintReportResponse's response
};

// Returns an empty Document when the body does not parse, so an empty replyName means "no
// document". Otherwise everything comes from the root's first child. A PrintReportResponse gives
// its response attribute, and a FetchCouponsResponse gives each child's id and first text node.
// Any other reply gives the text inside its own first child. For example, a fetch holding <Coupon
// id="2"/> yields id "2" and magstripe "-".
Document readDocument(const QByteArray &body)
{
    QDomDocument dom;
    Document d;
    if (!dom.setContent(body))
        return d;
    const QDomElement reply = dom.documentElement().firstChild().toElement();
    d.replyName = reply.tagName();
    d.reference = reply.attribute(QStringLiteral("reference"));
    if (d.replyName == u"PrintReportResponse")
        d.text = reply.attribute(QStringLiteral("response"));
    else if (d.replyName != u"FetchCouponsResponse")
        d.text = reply.firstChild().firstChild().nodeValue();
    else
        for (QDomNode c = reply.firstChild(); !c.isNull(); c = c.nextSibling()) {
            d.couponIds << c.toElement().attribute(QStringLiteral("id"));
            d.magstripes << (c.hasChildNodes() ? c.firstChild().nodeValue() : QStringLiteral("-"));
        }
    return d;
}

// status stays 0 when no HTTP status came back, as for a dropped connection; finished is false
// when the deadline ended the wait first.
struct Answer {
    int status = 0;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool finished = false;
};

// A client that trusts only the stub's test CA and always verifies the peer.
class Client {
public:
    // Redirects are handed back rather than followed, so a test sees each 3xx and can walk the
    // chain itself.
    explicit Client(const QString &caPath)
    {
        tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(caPath));
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    // Every request carries x-api-key, Authorization and User-Agent. A zero timeout sets no
    // transfer timeout at all, and only POST gets the XML content type. The reply belongs to the
    // manager and is meant to be passed to finish().
    QNetworkReply *start(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                         std::chrono::milliseconds timeout = 0ms)
    {
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        request.setRawHeader("x-api-key", "GatewayKey0123456789012345678901234567890");
        request.setRawHeader("Authorization", "ApiKey-1");
        request.setRawHeader("User-Agent", "Bramholt/5.0.0");
        if (timeout > 0ms)
            request.setTransferTimeout(int(timeout.count()));
        if (method == "POST")
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
        return nam.sendCustomRequest(request, method, body);
    }

    // Waits only for a reply that is still running, and at most the deadline; the body is read
    // only while the reply is open. The reply is deleted later, so the caller must not touch it
    // afterwards. A reply still running at the deadline is returned as it stands, with finished
    // false.
    static Answer finish(QNetworkReply *reply)
    {
        Answer a;
        if (!reply->isFinished()) {
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(answerDeadlineMs);
        }
        a.finished = reply->isFinished();
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->isOpen())
            a.body = reply->readAll();
        a.headers = reply->rawHeaderPairs();
        a.error = reply->error();
        reply->deleteLater();
        return a;
    }

    Answer send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                std::chrono::milliseconds timeout = 0ms)
    {
        return finish(start(method, url, body, timeout));
    }

    // Public so a test can build its own request with the same TLS settings, or put a proxy on the
    // same manager.
    QNetworkAccessManager nam;
    QSslConfiguration tls;
};

// A TLS connection to the stub for hand-made requests, trusting its CA.
bool openRaw(QSslSocket *raw, const QuorvaneStub &stub)
{
    // Only the stub's CA is added to the default configuration, and the handshake checks the
    // stub's certificate against it.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(stub.caPath()));
    raw->setSslConfiguration(tls);
    QSignalSpy encrypted(raw, &QSslSocket::encrypted);
    raw->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(stub.url().port()));
    return encrypted.wait(answerDeadlineMs); // the stub answers in this thread: no blocking wait
}

// The status line and headers the stub answers `request` with, sent as it stands over
// TLS: no client normalises the path or drops an empty header.
QByteArray rawHead(const QuorvaneStub &stub, const QByteArray &request)
{
    // Writes the request untouched and gathers bytes until a blank line ends the head or the
    // deadline passes, polling in 50 ms slices. The result keeps the last header's CRLF but drops
    // the blank line. An empty result means the TLS connection was never made.
    QSslSocket raw;
    if (!openRaw(&raw, stub))
        return {};
    raw.write(request);
    QDeadlineTimer deadline(answerDeadlineMs);
    QByteArray head;
    while (!head.contains("\r\n\r\n") && !deadline.hasExpired()) {
        if (raw.bytesAvailable() == 0)
            QSignalSpy(&raw, &QSslSocket::readyRead).wait(50);
        head += raw.readAll();
    }
    return head.left(head.indexOf("\r\n\r\n") + 2);
}

// Appends an already-encoded path to the stub's URL and parses it strictly, so escapes stay as
// written. "/coupons/AB%2FCD%201%3F%23%25" is one segment, while "/coupons/AB/CD%201%3F%23%25" is
// two segments and a different path.
QUrl at(const QuorvaneStub &stub, const QByteArray &encodedPath)
{
    return QUrl::fromEncoded(stub.url().toEncoded() + encodedPath, QUrl::StrictMode);
}

// Percent-encodes the whole reference, so "AB/CD 1?#%" becomes the single segment
// "AB%2FCD%201%3F%23%25".
QUrl fetchUrl(const QuorvaneStub &stub, const QString &ref = reference)
{
    return at(stub, "/coupons/" + QUrl::toPercentEncoding(ref));
}

QUrl reportUrl(const QuorvaneStub &stub, const QString &ref = reference)
{
    return at(stub, "/coupons/" + QUrl::toPercentEncoding(ref) + "/printReport");
}

// A stateless UTF-8 decoder flags any invalid byte sequence. In the fault rows only invalid-utf8
// expects false.
bool isStrictUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes); // decode() is lazy: only a QString runs it
    return !utf8.hasError();
}

// A stub serving a feed folder, with the plain listener; a file outside the folder too.
struct FeedStub {
    // Holds files/, the served folder, and secret.txt beside it, which no request may reach.
    QTemporaryDir root;
    QuorvaneStub stub;
    QByteArray feed = "<rss><channel><item/></channel></rss>";
    QByteArray installer = QByteArray(1000, 'i');

    // Creates files/bramholt/Bramholt.xml and files/install.exe, then secret.txt outside files/.
    // The && chain stops at the first failed step, so the stub starts only once every file is
    // written. The comma expression sets the folder and the plain listener before start() runs.
    bool start()
    {
        const QString files = root.filePath(QStringLiteral("files"));
        return QDir().mkpath(files + QStringLiteral("/bramholt")) &&
               write(files + QStringLiteral("/bramholt/Bramholt.xml"), feed) &&
               write(files + QStringLiteral("/install.exe"), installer) &&
               write(root.filePath(QStringLiteral("secret.txt")), "secret") &&
               (stub.setFilesDir(files), stub.setPlainListener(true), stub.start());
    }
    // True only when the file opens and every byte is written.
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
};

} // namespace

class TestQuorvaneStub : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test: a new stub, started, then a client built from its CA path. The
    // bookings cover three coupons, a reference that needs percent-encoding, a booking with no
    // coupons, and a raw reply kept as text. Nothing is printed yet.
    void init()
    {
        stub = std::make_unique<QuorvaneStub>();
        stub->addBooking(threeCoupons());
        stub->addBooking({QStringLiteral("AB/CD 1?#%"), {coupon(QStringLiteral("9"))}});
        stub->addBooking({QStringLiteral("EMPTY00000"), {}});
        stub->addRawReply(QStringLiteral("RAW0000001"),
                          "<Odd>\n  <FetchCouponsResponse reference='x'/>\n</Odd>\n");
        QString error;
        QVERIFY2(stub->start(&error), qPrintable(error));
        client = std::make_unique<Client>(stub->caPath());
    }
    // The client goes first, so its manager and any open replies are gone before the stub's
    // server.
    void cleanup()
    {
        client.reset();
        stub.reset();
    }

    // Rows with an empty replyName expect only a 404; the others expect a 200 XML document. Lower
    // case finds the booking, but the reply echoes the stored reference. An unknown reference gets
    // an error document rather than a 404.
    void fetchServesBookingsByReference_data()
    {
        QTest::addColumn<QByteArray>("encodedReference");
        QTest::addColumn<QString>("replyName");
        QTest::addColumn<QString>("echoed");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("errorText");

        const QStringList all{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
        const QString fetched = QStringLiteral("FetchCouponsResponse");
        QTest::newRow("as stored") << QByteArray("ABCDE12345") << fetched << reference << all << QString();
        QTest::newRow("lower case echoes the booking's own")
            << QByteArray("abcde12345") << fetched << reference << all << QString();
        QTest::newRow("one segment with / ? # % and a space")
            << QByteArray("AB%2FCD%201%3F%23%25") << fetched << QStringLiteral("AB/CD 1?#%")
            << QStringList{QStringLiteral("9")} << QString();
        QTest::newRow("no coupons") << QByteArray("EMPTY00000") << fetched << QStringLiteral("EMPTY00000")
                                    << QStringList() << QString();
        QTest::newRow("unknown") << QByteArray("ZZZZZ99999") << QStringLiteral("ErrorResponse") << QString()
                                 << QStringList() << QStringLiteral("Booking not found");
        QTest::newRow("an unencoded / is another path")
            << QByteArray("AB/CD%201%3F%23%25") << QString() << QString() << QStringList() << QString();
    }
    void fetchServesBookingsByReference()
    {
        QFETCH(QByteArray, encodedReference);
        QFETCH(QString, replyName);
        QFETCH(QString, echoed);
        QFETCH(QStringList, ids);
        QFETCH(QString, errorText);

        // The reference is appended exactly as the row wrote it, so its escapes reach the stub
        // unchanged.
        const Answer a = client->send("GET", at(*stub, "/coupons/" + encodedReference));
        if (replyName.isEmpty()) {
            QCOMPARE(a.status, 404);
            return;
        }
        QCOMPARE(a.status, 200);
        QVERIFY(a.headers.contains(
            std::pair<QByteArray, QByteArray>("Content-Type", "application/xml; charset=utf-8")));
        const Document d = readDocument(a.body);
        QCOMPARE(d.replyName, replyName);
        QCOMPARE(d.reference, echoed);
        QCOMPARE(d.couponIds, ids);
        QCOMPARE(d.text, errorText);
    }

    // The start of the rendered document is compared byte for byte, and one coupon is compared in
    // full. The raw booking, asked for in lower case, must come back exactly as it was added, not
    // rendered.
    void fetchRendersCouponsAndServesRawRepliesAsStored()
    {
        const Answer a = client->send("GET", fetchUrl(*stub));
        QVERIFY(a.body.startsWith(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QuorvaneResponse><FetchCouponsResponse"));
        QVERIFY(a.body.contains("<Coupon id=\"1\" type=\"FARE\" serviceID=\"S1\">0110</Coupon>"));
        QCOMPARE(readDocument(a.body).magstripes,
                 (QStringList{QStringLiteral("0110"), QStringLiteral("-"), QStringLiteral("0110")}));

        const Answer raw = client->send("GET", fetchUrl(*stub, QStringLiteral("raw0000001")));
        QCOMPARE(raw.body, QByteArray("<Odd>\n  <FetchCouponsResponse reference='x'/>\n</Odd>\n"));
    }

    // The service's memory: printed coupons are not served again until a reset.
    void reportsRemoveThePrintedCouponsUntilAReset()
    {
        const auto fetchIds = [&] { return readDocument(client->send("GET", fetchUrl(*stub)).body); };
        const auto report = [&](const QString &type, const QStringList &failures = {}) {
            return readDocument(
                client->send("POST", reportUrl(*stub), reportBody(reference, type, failures)).body);
        };

        // Traced: all three coupons are served at first. A PARTIAL failing "2" marks 1 and 3
        // printed, so only 2 is served. An OK then marks all three, and the fetch becomes "Booking
        // already printed". ALL clears the printed set, and the three are served again.
        QCOMPARE(fetchIds().couponIds.size(), 3);
        Document r = report(QStringLiteral("PARTIAL"), {QStringLiteral("2")});
        QCOMPARE(r.replyName, QStringLiteral("PrintReportResponse"));
        QCOMPARE(r.text, QStringLiteral("Print report accepted."));
        QCOMPARE(stub->printedCoupons(reference), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
        QCOMPARE(fetchIds().couponIds, QStringList{QStringLiteral("2")});

        QCOMPARE(report(QStringLiteral("OK")).replyName, QStringLiteral("PrintReportResponse"));
        const Document done = fetchIds();
        QCOMPARE(done.replyName, QStringLiteral("ErrorResponse"));
        QCOMPARE(done.text, QStringLiteral("Booking already printed"));

        r = report(QStringLiteral("ALL"));
        QCOMPARE(r.text, QStringLiteral("Coupons reset."));
        QCOMPARE(stub->printedCoupons(reference), QStringList());
        QCOMPARE(fetchIds().couponIds.size(), 3);

        // A failure report of every coupon (a store that failed) prints nothing.
        report(QStringLiteral("PARTIAL"), {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        // Every coupon failed, so nothing was marked printed and all three are still served.
        QCOMPARE(fetchIds().couponIds.size(), 3);
    }

    // A booking amended between two fetches: the new coupons are served with
    // what was not reported printed; a file naming a booking not served
    // changes nothing.
    void amendedBookingKeepsWhatWasReportedPrinted()
    {
        const auto fetchIds = [&] {
            return readDocument(client->send("GET", fetchUrl(*stub)).body).couponIds;
        };
        // Coupon "2" failed, so 1 and 3 count as printed before any amendment.
        client->send("POST", reportUrl(*stub), reportBody(reference, QStringLiteral("PARTIAL"), {"2"}));
        QCOMPARE(fetchIds(), QStringList{QStringLiteral("2")});

        QTemporaryDir dir;
        // Returns the written file's path, or an empty string when writing failed.
        const auto write = [&](const QString &name, const QByteArray &json) {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() ? file.fileName()
                                                                                      : QString();
        };
        QString error;
        const QString unknown = write(QStringLiteral("unknown.json"),
                                      R"([{"reference": "ABCDE12345", "coupons": [{"id": "4"}]},
                                          {"reference": "NOTSERVED1", "coupons": [{"id": "5"}]}])");
        // One booking the stub does not serve refuses the whole file. The amendment to ABCDE12345
        // in the same file is not applied either, so 2 alone is still served.
        QVERIFY(!stub->amendBookings(unknown, &error));
        QVERIFY2(error.contains(u"booking NOTSERVED1 is not served yet"), qPrintable(error));
        QCOMPARE(fetchIds(), QStringList{QStringLiteral("2")});

        // The lower-case reference matches the stored booking. Of coupons 1 to 4, 1 and 3 stay
        // printed, so 2 and 4 are served and the printed list is unchanged.
        const QString amended = write(
            QStringLiteral("amended.json"),
            R"([{"reference": "abcde12345", "coupons": [{"id": "1"}, {"id": "2"}, {"id": "3"}, {"id": "4"}]}])");
        QVERIFY2(stub->amendBookings(amended, &error), qPrintable(error));
        QCOMPARE(fetchIds(), (QStringList{QStringLiteral("2"), QStringLiteral("4")}));
        QCOMPARE(stub->printedCoupons(reference), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    }

    // How reports of one booking add up to what the stub holds printed, in
    // either reading. A report is "TYPE [failed ids]"; "!" before it: its
    // reply is refused (the service did not take it).
    void reportsReadAddingUpOrTheLatestAsTheWord_data()
    {
        // Each row is added twice, once per reading. Take "OK" then "PARTIAL 2": adding-up keeps
        // 1, 2 and 3 printed. Latest takes that PARTIAL as the word and holds only 1 and 3.
        QTest::addColumn<bool>("latest");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("printed");

        const struct {
            const char *name;
            QStringList reports;
            QStringList addingUp;
            QStringList latest;
        } rows[] = {
            {"one partial", {"PARTIAL 2"}, {"1", "3"}, {"1", "3"}},
            {"an older partial after an OK", {"OK", "PARTIAL 2"}, {"1", "2", "3"}, {"1", "3"}},
            {"an OK after a partial", {"PARTIAL 2", "OK"}, {"1", "2", "3"}, {"1", "2", "3"}},
            {"partials naming other coupons", {"PARTIAL 1", "PARTIAL 3"}, {"1", "2", "3"}, {"1", "2"}},
            {"a refused partial is not the word", {"OK", "!PARTIAL 2"}, {"1", "2", "3"}, {"1", "2", "3"}},
            {"every coupon failed after an OK", {"OK", "PARTIAL 1 2 3"}, {"1", "2", "3"}, {}},
            {"a reset, then a partial", {"OK", "ALL", "PARTIAL 1 2"}, {"3"}, {"3"}},
            {"a reset forgets", {"OK", "ALL"}, {}, {}},
        };
        for (const auto &row : rows) {
            QTest::addRow("adding up: %s", row.name) << false << row.reports << row.addingUp;
            QTest::addRow("latest: %s", row.name) << true << row.reports << row.latest;
        }
    }
    void reportsReadAddingUpOrTheLatestAsTheWord()
    {
        QFETCH(bool, latest);
        QFETCH(QStringList, reports);
        QFETCH(QStringList, printed);
        stub->setReportReading(latest ? StubBookings::ReportReading::Latest
                                      : StubBookings::ReportReading::AddingUp);
        // Reports are sent in the row's order, each as its own request, so the refused one is the
        // one after the fault was scripted.
        for (QString report : std::as_const(reports)) {
            if (report.startsWith(u'!')) {
                report.remove(0, 1);
                // Scripted just before it: the next report is its first.
                Fault refused = Fault::make(Kind::Status, "POST", QStringLiteral("*/printReport"));
                refused.status = 500;
                stub->scriptFault(refused);
            }
            // "PARTIAL 1 2" gives type PARTIAL with failures 1 and 2; "OK" leaves the failure list
            // empty.
            QStringList words = report.split(u' ');
            const QString type = words.takeFirst();
            client->send("POST", reportUrl(*stub), reportBody(reference, type, words));
        }
        QCOMPARE(stub->printedCoupons(reference), printed);

        const Document served = readDocument(client->send("GET", fetchUrl(*stub)).body);
        // With all three printed, the fetch is an error reply, so only its text is compared.
        if (printed.size() == 3) {
            QCOMPARE(served.text, QStringLiteral("Booking already printed"));
            return;
        }
        // The expected coupons are those not printed, in booking order: printed {1, 3} leaves {2}.
        QStringList left{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
        for (const QString &id : std::as_const(printed))
            left.removeOne(id);
        QCOMPARE(served.couponIds, left);
    }

    void badReportsGetAnErrorReplyAndChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorText");

        const QByteArray path = "/coupons/ABCDE12345/printReport";
        const QByteArray ok = reportBody(reference, QStringLiteral("OK"));
        QTest::newRow("not XML") << path << QByteArray("<QuorvaneRequest>")
                                 << QStringLiteral("Invalid print report: the body is not XML: ");
        // The 0xff byte inside an attribute makes the body invalid UTF-8 while it stays
        // well-formed XML.
        QTest::newRow("not UTF-8") << path << QByteArray(ok).replace("printer=\"key\"", "printer=\"\xff\"")
                                   << QStringLiteral("Invalid print report: the body is not UTF-8");
        QTest::newRow("unknown type") << path << reportBody(reference, QStringLiteral("ok"))
                                      << QStringLiteral("Invalid print report: unknown type \"ok\"");
        // An OK body renamed to PARTIAL has no Failures element at all.
        QTest::newRow("PARTIAL without Failures")
            << path << QByteArray(ok).replace("type=\"OK\"", "type=\"PARTIAL\"")
            << QStringLiteral("Invalid print report: a PARTIAL report needs one Failures element");
        // A PARTIAL with no ids carries an empty Failures; renamed to OK, it becomes an OK that
        // has Failures.
        QTest::newRow("OK with Failures")
            << path
            << reportBody(reference, QStringLiteral("PARTIAL")).replace("type=\"PARTIAL\"", "type=\"OK\"")
            << QStringLiteral("Invalid print report: only a PARTIAL report has Failures");
        QTest::newRow("no PartnerPassword")
            << path << QByteArray(ok).replace(" PartnerPassword=\"\"", "")
            << QStringLiteral("Invalid print report: Header has no PartnerPassword");
        QTest::newRow("no printerVersion")
            << path << QByteArray(ok).replace(" printerVersion=\"5\"", "")
            << QStringLiteral("Invalid print report: PrintReportRequest has no printerVersion");
        QTest::newRow("another booking's reference")
            << path << reportBody(QStringLiteral("EMPTY00000"), QStringLiteral("OK"))
            << QStringLiteral("Invalid print report: reference EMPTY00000 posted to ABCDE12345");
        QTest::newRow("unknown booking") << QByteArray("/coupons/ZZZZZ99999/printReport")
                                         << reportBody(QStringLiteral("ZZZZZ99999"), QStringLiteral("OK"))
                                         << QStringLiteral("Booking not found");
    }
    // Each bad report is answered with status 200 and an error document. The text is matched by
    // its start, since the not-XML reason goes on with the XML parser's message. The last check
    // requires that nothing was printed.
    void badReportsGetAnErrorReplyAndChangeNothing()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorText);

        const Answer a = client->send("POST", at(*stub, path), body);
        QCOMPARE(a.status, 200);
        const Document d = readDocument(a.body);
        QCOMPARE(d.replyName, QStringLiteral("ErrorResponse"));
        QVERIFY2(d.text.startsWith(errorText), qPrintable(d.text));
        QCOMPARE(stub->printedCoupons(reference), QStringList());
    }

    // A wrong method gets 405 and an unknown path 404, with no document checked. A missing header
    // still gets 200, with an error document naming the header.
    void requestsAreCheckedLikeTheService_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("dropHeader");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("POST to a booking")
            << QByteArray("POST") << QByteArray("/coupons/ABCDE12345") << QByteArray() << 405 << QString();
        QTest::newRow("GET of a report") << QByteArray("GET") << QByteArray("/coupons/ABCDE12345/printReport")
                                         << QByteArray() << 405 << QString();
        QTest::newRow("another path")
            << QByteArray("GET") << QByteArray("/bookings/ABCDE12345") << QByteArray() << 404 << QString();
        QTest::newRow("no gateway key")
            << QByteArray("GET") << QByteArray("/coupons/ABCDE12345") << QByteArray("x-api-key") << 200
            << QStringLiteral("Missing header x-api-key");
        QTest::newRow("no Authorization")
            << QByteArray("GET") << QByteArray("/coupons/ABCDE12345") << QByteArray("Authorization") << 200
            << QStringLiteral("Missing header Authorization");
    }
    void requestsAreCheckedLikeTheService()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, dropHeader);
        QFETCH(int, status);
        QFETCH(QString, errorText);

        // Built by hand rather than with Client::start, so one of the three headers can be left
        // out.
        QNetworkRequest request(at(*stub, path));
        request.setSslConfiguration(client->tls);
        for (const QByteArray name : {"x-api-key", "Authorization", "User-Agent"})
            if (name != dropHeader)
                request.setRawHeader(name, "value");
        const Answer a = Client::finish(client->nam.sendCustomRequest(request, method));
        QCOMPARE(a.status, status);
        if (!errorText.isEmpty())
            QCOMPARE(readDocument(a.body).text, errorText);
    }

    // Each fault over real TLS: what the client gets, and what the record says.
    void faultsChangeTheReply_data()
    {
        // recordedFault is the fault named in the stub's last record, empty where the script did
        // not apply. networkError is what QNetworkReply reports. A 500 or 404 gives an error code,
        // while a 302 gives none, since redirects are not followed.
        QTest::addColumn<QByteArray>("faultLine");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("replyName"); // "" when the body is no document
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<QString>("recordedFault");

        const int none = QNetworkReply::NoError;
        QTest::newRow("500 with the usual body")
            << QByteArray("{\"method\":\"GET\",\"path\":\"/coupons/"
                          "ABCDE12345\",\"fault\":\"status\",\"status\":500}")
            << 500 << QStringLiteral("FetchCouponsResponse") << true
            << int(QNetworkReply::InternalServerError) << QStringLiteral("status");
        QTest::newRow("404 with its own body")
            << QByteArray("{\"path\":\"/coupons/*\",\"fault\":\"status\",\"status\":404,\"body\":\"gone\"}")
            << 404 << QString() << true << int(QNetworkReply::ContentNotFoundError)
            << QStringLiteral("status");
        QTest::newRow("a redirect") << QByteArray("{\"fault\":\"status\",\"status\":302,\"headers\":{"
                                                  "\"Location\":\"https://127.0.0.1:1/x\"}}")
                                    << 302 << QStringLiteral("FetchCouponsResponse") << true << none
                                    << QStringLiteral("status");
        QTest::newRow("error reply")
            << QByteArray(
                   "{\"fault\":\"error-reply\",\"text\":\"SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE\"}")
            << 200 << QStringLiteral("ErrorResponse") << true << none << QStringLiteral("error-reply");
        QTest::newRow("malformed XML") << QByteArray("{\"fault\":\"malformed-xml\"}") << 200 << QString()
                                       << true << none << QStringLiteral("malformed-xml");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"fault\":\"invalid-utf8\"}") << 200 << QString()
                                       << false << none << QStringLiteral("invalid-utf8");
        // Every time: a client retries an unanswered GET on a new connection.
        QTest::newRow("dropped") << QByteArray("{\"method\":\"GET\",\"every\":true,\"fault\":\"drop\"}") << 0
                                 << QString() << true << int(QNetworkReply::RemoteHostClosedError)
                                 << QStringLiteral("drop");
        // The fault waits for the second request, so the single fetch sent here goes through
        // unchanged.
        QTest::newRow("second request only")
            << QByteArray("{\"fault\":\"status\",\"status\":503,\"nth\":2}") << 200
            << QStringLiteral("FetchCouponsResponse") << true << none << QString();
        // A fault limited to POST leaves the GET alone.
        QTest::newRow("other method") << QByteArray("{\"method\":\"POST\",\"fault\":\"drop\"}") << 200
                                      << QStringLiteral("FetchCouponsResponse") << true << none << QString();
    }
    void faultsChangeTheReply()
    {
        QFETCH(QByteArray, faultLine);
        QFETCH(int, status);
        QFETCH(QString, replyName);
        QFETCH(bool, utf8);
        QFETCH(int, networkError);
        QFETCH(QString, recordedFault);

        QString error;
        // A single line without a newline is a whole fault text.
        QVERIFY2(stub->scriptFaults(faultLine, &error), qPrintable(error));
        const Answer a = client->send("GET", fetchUrl(*stub));
        QVERIFY(a.finished);
        QCOMPARE(a.status, status);
        QCOMPARE(int(a.error), networkError);
        QCOMPARE(readDocument(a.body).replyName, replyName);
        QCOMPARE(isStrictUtf8(a.body), utf8);
        // The last record must be settled and carry the fault name and status the client saw.
        QCOMPARE(stub->records().constLast().fault, recordedFault);
        QCOMPARE(stub->records().constLast().status, status);
        QVERIFY(stub->records().constLast().settled);
    }

    // Two faults at once: the first answers every report with an error reply, the second hits only
    // the second GET. Three rounds of fetch and report give statuses 200, 500, 200, while each
    // report gets the "Down" error.
    void everyMatchingRequestOrOnlyTheNth()
    {
        QVERIFY(stub->scriptFaults(
            "{\"path\":\"*/printReport\",\"every\":true,\"fault\":\"error-reply\",\"text\":\"Down\"}"
            "\n"
            "{\"method\":\"GET\",\"nth\":2,\"fault\":\"status\",\"status\":500}"));
        QList<int> statuses;
        for (int i = 0; i < 3; ++i) {
            statuses << client->send("GET", fetchUrl(*stub)).status;
            QCOMPARE(
                readDocument(
                    client->send("POST", reportUrl(*stub), reportBody(reference, QStringLiteral("OK"))).body)
                    .text,
                QStringLiteral("Down"));
        }
        QCOMPARE(statuses, (QList<int>{200, 500, 200}));
        // A report that got an error reply instead of its acknowledgement changed nothing.
        QCOMPARE(stub->printedCoupons(reference), QStringList());
    }

    // Whether the service took a report follows the reply by default; `acts` says otherwise.
    void actsDecidesWhetherAReportCounts_data()
    {
        // A 1 ms delay leaves the usual 200 reply, but with acts false the report is not taken. A
        // 500 with acts true is refused to the client, yet all three coupons count as printed.
        QTest::addColumn<QByteArray>("faultLine");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("counted");
        QTest::newRow("usual reply, not acted on")
            << QByteArray(R"({"path":"*/printReport","fault":"delay","delayMs":1,"acts":false})") << 200
            << false;
        QTest::newRow("refused, yet acted on")
            << QByteArray(R"({"path":"*/printReport","fault":"status","status":500,"acts":true})") << 500
            << true;
    }
    void actsDecidesWhetherAReportCounts()
    {
        QFETCH(QByteArray, faultLine);
        QFETCH(int, status);
        QFETCH(bool, counted);
        QVERIFY(stub->scriptFaults(faultLine));
        const Answer a = client->send("POST", reportUrl(*stub), reportBody(reference, QStringLiteral("OK")));
        QCOMPARE(a.status, status);
        QCOMPARE(stub->printedCoupons(reference).size(), counted ? 3 : 0);
    }

    // A stub started again in the same folder is trusted by a client of the first.
    void aStubStartedAgainInItsFolderKeepsItsIdentity()
    {
        // The first stub writes its CA into the folder and stops, which frees its port. A second
        // stub on the same folder and port must load the same CA, so a client built from ca.pem
        // before the restart still verifies it.
        QTemporaryDir certificates;
        QuorvaneStub first;
        first.setCertificateDir(certificates.path());
        QVERIFY(first.start());
        const QList<QSslCertificate> authority = QSslCertificate::fromPath(first.caPath());
        QCOMPARE(authority.size(), 1);
        const quint16 port = quint16(first.url().port());
        first.stop();

        QuorvaneStub again;
        again.setCertificateDir(certificates.path());
        again.setPort(port);
        again.addBooking(threeCoupons());
        QVERIFY(again.start());
        QCOMPARE(QSslCertificate::fromPath(again.caPath()), authority);
        Client trustingTheFirst(certificates.filePath(QStringLiteral("ca.pem")));
        QCOMPARE(trustingTheFirst.send("GET", fetchUrl(again)).status, 200);
    }

    // A reply slower than the client's time-out: the client gives up and the stub sees it go.
    void aDelayPastTheTimeOutIsSeenAsTheClientClosing()
    {
        // A connection made first, so the timed request needs no handshake
        // and reaches the stub long before its time-out; the delay is far
        // past the time-out, so the reply can never win.
        QCOMPARE(client->send("GET", fetchUrl(*stub)).status, 200);
        // Attached before the request, so a signal that comes early is not missed.
        QSignalSpy closed(stub.get(), &QuorvaneStub::clientClosedBeforeReply);
        QVERIFY(stub->scriptFaults("{\"fault\":\"delay\",\"delayMs\":60000}"));
        const Answer a = client->send("GET", fetchUrl(*stub), {}, 5000ms);
        QCOMPARE(a.error, QNetworkReply::OperationCanceledError);
        // The signal may already have come while finish() was waiting, so the spy is checked
        // before any further wait.
        QVERIFY(!closed.isEmpty() || closed.wait(answerDeadlineMs));
        // The timed request is the second one recorded, so its record sits at position 1, and the
        // signal's first argument is expected to be 1 too.
        QCOMPARE(closed.first().first().toInt(), 1);
        const QuorvaneStub::Record r = stub->records().at(1);
        QVERIFY(r.closedBeforeReply);
        QVERIFY(!r.replied);
        QCOMPARE(r.fault, QStringLiteral("delay"));
    }

    void heldRepliesGoOutInTheOrderReleased()
    {
        QSignalSpy held(stub.get(), &QuorvaneStub::requestHeld);
        // A Normal fault with hold set leaves the reply as usual but keeps it back until it is
        // released.
        Fault hold = Fault::make(Kind::Normal, "POST", QStringLiteral("*/printReport"), 0);
        hold.hold = true;
        stub->scriptFault(hold);

        QNetworkReply *first =
            client->start("POST", reportUrl(*stub), reportBody(reference, QStringLiteral("OK")));
        QNetworkReply *second =
            client->start("POST", reportUrl(*stub),
                          reportBody(reference, QStringLiteral("PARTIAL"), {QStringLiteral("1")}));
        // Both reports must have reached the stub and been held before either is released.
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 2, answerDeadlineMs);
        QCOMPARE(stub->heldRequests().size(), 2);
        QVERIFY(!first->isFinished() && !second->isFinished());

        QSignalSpy firstDone(first, &QNetworkReply::finished);
        // Which report arrived first is not fixed, so the PARTIAL's position is read from the
        // first record.
        const int secondIndex = stub->records().at(0).body.contains("PARTIAL") ? 0 : 1;
        // After this release only the PARTIAL's reply completes. Releasing the same position again
        // returns false, and releaseAll lets out the OK.
        QVERIFY(stub->release(secondIndex));
        QCOMPARE(readDocument(Client::finish(second).body).replyName, QStringLiteral("PrintReportResponse"));
        QCOMPARE(firstDone.size(), 0);
        QVERIFY(!stub->release(secondIndex));
        stub->releaseAll();
        QCOMPARE(readDocument(Client::finish(first).body).replyName, QStringLiteral("PrintReportResponse"));
        QVERIFY(stub->heldRequests().isEmpty());
    }

    void untrustedCertificateIsRefusedByAVerifyingClient()
    {
        // Applies to the GET's handshake, so the verifying client fails before any HTTP is
        // exchanged.
        QVERIFY(stub->scriptFaults("{\"method\":\"GET\",\"fault\":\"untrusted-certificate\"}"));
        const Answer a = client->send("GET", fetchUrl(*stub));
        QCOMPARE(a.error, QNetworkReply::SslHandshakeFailedError);
        // The stub counts the refusal on its own side, possibly after the client has already
        // failed, hence the polling wait.
        QTRY_COMPARE_WITH_TIMEOUT(stub->refusedHandshakes(), 1, answerDeadlineMs);

        // The same client trusting the other authority gets through it.
        Client other(stub->untrustedCaPath());
        // With the untrusted certificate on for every connection, a client trusting the untrusted
        // CA gets through. Switched off again, the usual client does too.
        stub->setUntrustedCertificate(true);
        QCOMPARE(other.send("GET", fetchUrl(*stub)).status, 200);
        stub->setUntrustedCertificate(false);
        QCOMPARE(client->send("GET", fetchUrl(*stub)).status, 200);
    }

    // Scripted on the fetch, so the report after it meets the untrusted certificate.
    void untrustedCertificateAfterTheReplyReachesTheNextRequest()
    {
        // afterReply lets the fetch be answered normally with three coupons. The report's new
        // connection then gets the untrusted certificate and fails its handshake, so only the
        // fetch is recorded and nothing is printed.
        QVERIFY(stub->scriptFaults(
            "{\"method\":\"GET\",\"fault\":\"untrusted-certificate\",\"afterReply\":true}"));
        QCOMPARE(readDocument(client->send("GET", fetchUrl(*stub)).body).couponIds.size(), 3);
        const Answer report =
            client->send("POST", reportUrl(*stub), reportBody(reference, QStringLiteral("OK")));
        QCOMPARE(report.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(stub->records().size(), 1);
        QCOMPARE(stub->printedCoupons(reference), QStringList());
    }

    // A raw client, to send what a Qt client never does: repeated headers, a close.
    void recordsKeepHeadersInOrderWithRepeatsAndTheBody()
    {
        // The recording stub writes one JSON line per request to this file, read back after the
        // stub stops.
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("record.jsonl"));
        QuorvaneStub recording;
        recording.setRecordFile(log);
        recording.addBooking(threeCoupons());
        QVERIFY(recording.start());

        QSslSocket raw;
        QVERIFY(openRaw(&raw, recording));
        const QByteArray body = reportBody(reference, QStringLiteral("OK"));
        // The request carries a query string, a header repeated under another case with a padded
        // value, and Connection: close. Header positions are Host 0, x-api-key 1, Authorization 2,
        // User-Agent 3, X-Twice 4 and x-twice 5.
        raw.write("POST /coupons/abcde12345/printReport?x=1 HTTP/1.1\r\nHost: h\r\nx-api-key: "
                  "K\r\nAuthorization: A\r\n"
                  "User-Agent: U\r\nX-Twice: one\r\nx-twice:  two \r\nContent-Type: application/xml\r\n"
                  "Connection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // Waits until the connection is closed or the first record settles, whichever comes first.
        QTRY_VERIFY_WITH_TIMEOUT(raw.state() == QAbstractSocket::UnconnectedState ||
                                     recording.records().value(0).settled,
                                 answerDeadlineMs);

        const QuorvaneStub::Record r = recording.records().constFirst();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.rawPath, QByteArray("/coupons/abcde12345/printReport?x=1"));
        // path drops the query that rawPath keeps. The repeated header keeps each spelling, its
        // padded value is trimmed to "two", and headerCount ignores case.
        QCOMPARE(r.path, QStringLiteral("/coupons/abcde12345/printReport"));
        QCOMPARE(r.headers.at(4), (std::pair<QByteArray, QByteArray>("X-Twice", "one")));
        QCOMPARE(r.headers.at(5), (std::pair<QByteArray, QByteArray>("x-twice", "two")));
        QCOMPARE(r.headerCount("X-TWICE"), 2);
        QCOMPARE(r.body, body);
        QVERIFY(r.replied);
        // The lower-case reference in the path still finds the booking, so the OK report prints
        // all three.
        QCOMPARE(recording.printedCoupons(reference).size(), 3);
        // A body that is not UTF-8 is kept whole, in base 64.
        const QByteArray latin1 = reportBody(reference, QStringLiteral("ALL")).replace("key", "k\xe9y");
        // The 0xe9 byte makes this ALL report invalid UTF-8; only its record is checked, not its
        // reply.
        Client(recording.caPath()).send("POST", reportUrl(recording), latin1);
        // Stopped before the file is read, so both request lines are there to read.
        recording.stop();

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // two lines and the final newline
        const QJsonObject o = QJsonDocument::fromJson(lines.at(0)).object();
        QCOMPARE(o.value(u"method").toString(), QStringLiteral("POST"));
        QCOMPARE(o.value(u"rawPath").toString(), QStringLiteral("/coupons/abcde12345/printReport?x=1"));
        QCOMPARE(o.value(u"headers").toArray().at(5).toArray(),
                 (QJsonArray{QStringLiteral("x-twice"), QStringLiteral("two")}));
        // A UTF-8 body is kept as text under "body". The second, non-UTF-8 body leaves "body"
        // empty and puts its bytes under "bodyBase64".
        QCOMPARE(o.value(u"body").toString().toUtf8(), body);
        QCOMPARE(o.value(u"status").toInt(), 200);
        QCOMPARE(o.value(u"closedBeforeReply").toBool(), false);
        const QJsonObject second = QJsonDocument::fromJson(lines.at(1)).object();
        QCOMPARE(second.value(u"body").toString(), QString());
        QCOMPARE(QByteArray::fromBase64(second.value(u"bodyBase64").toString().toLatin1()), latin1);
    }

    // State 0 waits for more bytes with no status, 1 is a whole request, and 2 is a refusal with
    // the status it gets. Ill-formed lines get 400 and chunked gets 501. A length of 99999999999
    // gets 413. A head followed by maxHeaderBytes more bytes, with no end, gets 431.
    void requestParserBoundsWhatItReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state"); // 0 incomplete, 1 complete, 2 bad
        QTest::addColumn<int>("status");

        const QByteArray head = "GET /a HTTP/1.1\r\nHost: h\r\n";
        QTest::newRow("complete") << head + "\r\n" << 1 << 0;
        QTest::newRow("header not ended") << head << 0 << 0;
        QTest::newRow("body not all there")
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc") << 0 << 0;
        QTest::newRow("bare LF") << QByteArray("GET /a HTTP/1.1\nHost: h\r\n\r\n") << 2 << 400;
        QTest::newRow("folded line") << head + " more\r\n\r\n" << 2 << 400;
        QTest::newRow("no colon") << head + "Broken\r\n\r\n" << 2 << 400;
        QTest::newRow("HTTP/2 line") << QByteArray("GET /a HTTP/2\r\n\r\n") << 2 << 400;
        QTest::newRow("chunked") << head + "Transfer-Encoding: chunked\r\n\r\n" << 2 << 501;
        QTest::newRow("two lengths") << head + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx" << 2 << 400;
        QTest::newRow("signed length") << head + "Content-Length: +1\r\n\r\nx" << 2 << 400;
        QTest::newRow("huge length") << head + "Content-Length: 99999999999\r\n\r\n" << 2 << 413;
        QTest::newRow("endless header") << head + QByteArray(StubHttp::maxHeaderBytes, 'a') << 2 << 431;
    }
    void requestParserBoundsWhatItReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(int, status);
        // Calls the parser directly, with no connection.
        const StubHttp::ParseResult r = StubHttp::parseRequest(bytes);
        QCOMPARE(int(r.state), state);
        QCOMPARE(r.status, status);
        // A complete request uses every byte given, as none of these rows has bytes after its end.
        if (state == 1)
            QCOMPARE(r.used, bytes.size());
    }

    void badBookingsAndFaultLinesAreRefusedWithAReason_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");

        QTest::newRow("not JSON") << QStringLiteral("b.json") << QByteArray("[{")
                                  << QStringLiteral("b.json: ");
        QTest::newRow("coupons misspelt")
            << QStringLiteral("b.json") << QByteArray("{\"reference\":\"R\",\"coupon\":[]}")
            << QStringLiteral("a booking is an object of");
        QTest::newRow("attribute not text")
            << QStringLiteral("b.json") << QByteArray("{\"reference\":\"R\",\"coupons\":[{\"id\":true}]}")
            << QStringLiteral("R: coupon attribute id is not a string or number");
        // R1 and r1 are the same booking, as references match without regard to case.
        QTest::newRow("twice, by letter case")
            << QStringLiteral("b.json")
            << QByteArray("[{\"reference\":\"R1\",\"coupons\":[]},{\"reference\":\"r1\",\"coupons\":[]}]")
            << QStringLiteral("booking r1 is given twice");
        QTest::newRow("fault: unknown") << QStringLiteral("faults") << QByteArray("{\"fault\":\"explode\"}")
                                        << QStringLiteral("line 1: unknown fault \"explode\"");
        QTest::newRow("fault: hold from a file")
            << QStringLiteral("faults") << QByteArray("# c\n\n{\"fault\":\"drop\",\"hold\":true}")
            << QStringLiteral("line 3: hold needs a stub that takes commands (--control)");
        QTest::newRow("fault: status without one")
            << QStringLiteral("faults") << QByteArray("{\"fault\":\"status\"}")
            << QStringLiteral("line 1: status needs status");
        QTest::newRow("fault: acts not true or false")
            << QStringLiteral("faults") << QByteArray("{\"fault\":\"drop\",\"acts\":1}")
            << QStringLiteral("line 1: acts is true or false");
        QTest::newRow("fault: trickle without a pause")
            << QStringLiteral("faults") << QByteArray("{\"fault\":\"trickle\"}")
            << QStringLiteral("line 1: trickle needs pauseMs");
        QTest::newRow("fault: oversize without a size")
            << QStringLiteral("faults") << QByteArray("{\"fault\":\"oversize\"}")
            << QStringLiteral("line 1: oversize needs bytes");
        QTest::newRow("fault: nth negative")
            << QStringLiteral("faults") << QByteArray("{\"fault\":\"drop\",\"nth\":-1}")
            << QStringLiteral("line 1: nth must be a whole number");
    }
    void badBookingsAndFaultLinesAreRefusedWithAReason()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);

        QString error;
        if (fileName == u"faults") {
            // Called without allowing holds, so the hold row is refused as it would be from
            // --faults without --control.
            QVERIFY(!stub->scriptFaults(content, &error));
        } else {
            QTemporaryDir dir;
            QFile file(dir.filePath(fileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            QVERIFY(!stub->loadBookings(file.fileName(), &error));
        }
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(client->send("GET", fetchUrl(*stub)).status, 200); // what was there still serves
    }

    // The program: URL first, bookings from a folder, faults and record from files, clean stop.
    void programServesFromFilesUntilStopped()
    {
        // Builds a bookings folder with a JSON file and a raw XML file named by its reference,
        // plus a faults file. It starts the program on them with a record file, then checks its
        // first output line, its answers and its exit on SIGTERM.
        QTemporaryDir dir;
        const QString bookings = dir.filePath(QStringLiteral("bookings"));
        QVERIFY(QDir().mkpath(bookings));
        QFile json(bookings + QStringLiteral("/demo.json"));
        QVERIFY(json.open(QIODevice::WriteOnly));
        // orderNumber is a JSON number here and is rendered as the attribute orderNumber="3".
        json.write("[{\"reference\":\"DEMO000001\",\"coupons\":[{\"id\":\"7\",\"orderNumber\":3,"
                   "\"magstripe\":\"01\"}]}]");
        json.close();
        QFile raw(bookings + QStringLiteral("/RAW0000002.xml"));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        // Served as stored when its file name's reference is fetched, as the RAW0000002 check
        // below shows.
        raw.write("<r><FetchCouponsResponse reference=\"RAW0000002\"/></r>");
        raw.close();
        QFile faults(dir.filePath(QStringLiteral("faults.jsonl")));
        QVERIFY(faults.open(QIODevice::WriteOnly));
        // A comment line first, then a fault that fails only the second fetch of DEMO000001.
        faults.write("# the second fetch of the demo fails\n"
                     "{\"path\":\"/coupons/DEMO000001\",\"nth\":2,\"fault\":\"status\",\"status\":500}");
        faults.close();

        QProcess program;
        program.start(QStringLiteral(QUORVANE_STUB_PROGRAM),
                      {QStringLiteral("--certs"), dir.filePath(QStringLiteral("certs")),
                       QStringLiteral("--bookings"), bookings, QStringLiteral("--faults"), faults.fileName(),
                       QStringLiteral("--record"), dir.filePath(QStringLiteral("record.jsonl"))});
        QVERIFY(program.waitForStarted(answerDeadlineMs));
        // The URL is printed as the first line once the stub has started; the poll waits until
        // that line is complete.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), answerDeadlineMs);
        const QUrl url(QString::fromUtf8(program.readLine()).trimmed());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(url.port() > 0);

        Client outside(dir.filePath(QStringLiteral("certs/ca.pem")));
        const auto get = [&](const QByteArray &ref) {
            return outside.send("GET", QUrl::fromEncoded(url.toEncoded() + "/coupons/" + ref));
        };
        const Answer first = get("DEMO000001");
        QCOMPARE(first.status, 200);
        QVERIFY(first.body.contains("<Coupon id=\"7\" orderNumber=\"3\">01</Coupon>"));
        // The second fetch of the demo meets the scripted 500.
        QCOMPARE(get("DEMO000001").status, 500);
        QCOMPARE(get("RAW0000002").body,
                 QByteArray("<r><FetchCouponsResponse reference=\"RAW0000002\"/></r>"));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("certs/untrusted-ca.pem"))));

        ::kill(pid_t(program.processId()), SIGTERM);
        // SIGTERM is taken through the program's signalfd, so it quits its loop and exits normally
        // with code 0 rather than dying by the signal.
        QVERIFY(program.waitForFinished(answerDeadlineMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile record(dir.filePath(QStringLiteral("record.jsonl")));
        QVERIFY(record.open(QIODevice::ReadOnly));
        // trimmed drops the final newline, so three requests give exactly three lines; the second
        // is the fetch that got the fault.
        const QList<QByteArray> lines = record.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value(u"fault").toString(),
                 QStringLiteral("status"));
    }

    // The program chooses the reading at start: an older partial taken last
    // is the word in "latest" only.
    void programReadsReportsAsChosen_data()
    {
        // Each row follows an OK with a PARTIAL failing coupon 8. Adding-up, also the default,
        // keeps both coupons printed, so the fetch is an error. Latest takes the PARTIAL as the
        // word, so coupon 8 alone is served.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("served"); // after OK, then PARTIAL failing coupon 8
        QTest::newRow("default") << QStringList() << QStringLiteral("Booking already printed");
        QTest::newRow("adding-up") << QStringList{QStringLiteral("--reports"), QStringLiteral("adding-up")}
                                   << QStringLiteral("Booking already printed");
        QTest::newRow("latest") << QStringList{QStringLiteral("--reports"), QStringLiteral("latest")}
                                << QStringLiteral("8");
    }
    void programReadsReportsAsChosen()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, served);
        QTemporaryDir dir;
        QFile json(dir.filePath(QStringLiteral("two.json")));
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(R"({"reference":"TWO0000001","coupons":[{"id":"7"},{"id":"8"}]})");
        json.close();
        QProcess program;
        program.start(QStringLiteral(QUORVANE_STUB_PROGRAM),
                      QStringList{QStringLiteral("--certs"), dir.filePath(QStringLiteral("certs")),
                                  QStringLiteral("--bookings"), json.fileName()} +
                          arguments);
        QVERIFY(program.waitForStarted(answerDeadlineMs));
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), answerDeadlineMs);
        const QByteArray url = program.readLine().trimmed();
        const QString ref = QStringLiteral("TWO0000001");
        Client outside(dir.filePath(QStringLiteral("certs/ca.pem")));
        const QUrl report = QUrl::fromEncoded(url + "/coupons/TWO0000001/printReport");
        QCOMPARE(outside.send("POST", report, reportBody(ref, QStringLiteral("OK"))).status, 200);
        QCOMPARE(
            outside.send("POST", report, reportBody(ref, QStringLiteral("PARTIAL"), {QStringLiteral("8")}))
                .status,
            200);
        const Document d =
            readDocument(outside.send("GET", QUrl::fromEncoded(url + "/coupons/TWO0000001")).body);
        // Compares the served ids joined by spaces, or the error text when none are served.
        QCOMPARE(d.couponIds.isEmpty() ? d.text : d.couponIds.join(u' '), served);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(answerDeadlineMs));
        QCOMPARE(program.exitCode(), 0);

        // An unknown reading is refused before anything starts, with exit code 1 and the reason on
        // standard error.
        QProcess refused;
        refused.start(QStringLiteral(QUORVANE_STUB_PROGRAM),
                      {QStringLiteral("--reports"), QStringLiteral("all")});
        QVERIFY(refused.waitForFinished(answerDeadlineMs));
        QCOMPARE(refused.exitCode(), 1);
        QVERIFY(refused.readAllStandardError().contains("--reports needs adding-up or latest"));
    }

    // The program appends the formats text to its description, so --help prints it after the
    // options.
    void programHelpGivesTheFormats()
    {
        QProcess program;
        program.start(QStringLiteral(QUORVANE_STUB_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(program.waitForFinished(answerDeadlineMs));
        const QByteArray help = program.readAllStandardOutput();
        QVERIFY(help.contains("Faults file (--faults)"));
        QVERIFY(help.contains("\"magstripe\""));
        QVERIFY(help.contains("untrusted-certificate"));
        QVERIFY(help.contains("trickle pauseMs"));
        QVERIFY(help.contains("oversize bytes"));
    }

    // Regular files inside the folder are served with their content type. A folder gets 404, and
    // so does a path whose separators are percent-encoded, rather than serving secret.txt.
    void filesAreServedAndNothingOutsideTheFolder_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("feed") << QByteArray("/bramholt/Bramholt.xml") << 200 << QByteArray("application/xml");
        QTest::newRow("installer") << QByteArray("/install.exe") << 200
                                   << QByteArray("application/octet-stream");
        QTest::newRow("missing") << QByteArray("/bramholt/Other.xml") << 404 << QByteArray();
        QTest::newRow("a folder") << QByteArray("/bramholt") << 404 << QByteArray();
        QTest::newRow("a separator, encoded")
            << QByteArray("/bramholt/..%2F..%2Fsecret.txt") << 404 << QByteArray();
    }
    void filesAreServedAndNothingOutsideTheFolder()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);

        FeedStub feed;
        QVERIFY(feed.start());
        Client reader(feed.stub.caPath());
        const Answer a = reader.send("GET", at(feed.stub, path));
        QCOMPARE(a.status, status);
        if (status == 200) {
            // The .xml row serves the feed and the other 200 row the installer.
            QCOMPARE(a.body, path.endsWith(".xml") ? feed.feed : feed.installer);
            QVERIFY(a.headers.contains(std::pair<QByteArray, QByteArray>("Content-Type", contentType)));
        }
        // The record keeps the path as sent, escapes included.
        QCOMPARE(feed.stub.records().constFirst().rawPath, path);
    }

    // Each path goes out raw through rawHead, so ".." and empty segments reach the stub as
    // written; every one must get 404 rather than secret.txt.
    void climbingOutOfTheFolderIsRefused_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("..") << QByteArray("/../secret.txt");
        QTest::newRow("encoded ..") << QByteArray("/%2e%2e/secret.txt");
        QTest::newRow("down and up") << QByteArray("/bramholt/../../secret.txt");
        QTest::newRow("empty segment") << QByteArray("//secret.txt");
    }
    void climbingOutOfTheFolderIsRefused()
    {
        QFETCH(QByteArray, path);
        FeedStub feed;
        QVERIFY(feed.start());
        QVERIFY(rawHead(feed.stub, "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n")
                    .startsWith("HTTP/1.1 404 Not Found\r\n"));
        // The record holds the path exactly as sent, "%2e%2e" included.
        QCOMPARE(feed.stub.records().constFirst().rawPath, path);
    }

    // Followed by hand, as the update client does: each hop's Location, resolved.
    void redirectChainsLeadToTheTarget_data()
    {
        // locationStart "TLS" or "PLAIN" stands for that listener's URL plus "/_hop/", and
        // anything else is a literal start. n hops give n+1 https records, while the "http" row's
        // single hop lands on the plain listener. Rows with an empty or missing Location stop at
        // the first 3xx, whose body is "moved".
        QTest::addColumn<QByteArray>("faultLine");
        QTest::addColumn<int>("redirects");
        QTest::addColumn<QByteArray>("locationStart"); // "PLAIN", "TLS" or literal
        QTest::addColumn<bool>("reachesTarget");
        QTest::addColumn<QStringList>("listeners");

        const QByteArray feed = "\"path\":\"/bramholt/Bramholt.xml\",\"every\":true,\"fault\":\"redirect\"";
        QTest::newRow("three absolute") << "{" + feed + ",\"hops\":3}" << 3 << QByteArray("TLS") << true
                                        << QStringList(4, QStringLiteral("https"));
        QTest::newRow("five, 301") << "{" + feed + ",\"hops\":5,\"status\":301}" << 5 << QByteArray("TLS")
                                   << true << QStringList(6, QStringLiteral("https"));
        QTest::newRow("two relative")
            << "{" + feed + ",\"hops\":2,\"location\":\"relative\"}" << 2 << QByteArray("/_hop/") << true
            << QStringList(3, QStringLiteral("https"));
        QTest::newRow("to http") << "{" + feed + ",\"location\":\"http\"}" << 1 << QByteArray("PLAIN") << true
                                 << QStringList{QStringLiteral("https"), QStringLiteral("http")};
        QTest::newRow("empty Location") << "{" + feed + ",\"location\":\"empty\",\"body\":\"moved\"}" << 1
                                        << QByteArray() << false << QStringList{QStringLiteral("https")};
        QTest::newRow("no Location") << "{" + feed +
                                            ",\"hops\":4,\"location\":\"missing\",\"body\":\"moved\"}"
                                     << 1 << QByteArray() << false << QStringList{QStringLiteral("https")};
    }
    void redirectChainsLeadToTheTarget()
    {
        QFETCH(QByteArray, faultLine);
        QFETCH(int, redirects);
        QFETCH(QByteArray, locationStart);
        QFETCH(bool, reachesTarget);
        QFETCH(QStringList, listeners);

        FeedStub feed;
        QVERIFY(feed.start());
        QVERIFY(feed.stub.scriptFaults(faultLine));
        Client reader(feed.stub.caPath());
        const QByteArray expectedStart = locationStart == "TLS" ? feed.stub.url().toEncoded() + "/_hop/"
                                         : locationStart == "PLAIN"
                                             ? feed.stub.plainUrl().toEncoded() + "/_hop/"
                                             : locationStart;
        QUrl url = at(feed.stub, "/bramholt/Bramholt.xml");
        int followed = 0;
        Answer a = reader.send("GET", url);
        // Follows 3xx replies only. Each Location must start as expected and is resolved against
        // the current URL, so a relative "/_hop/..." keeps the scheme and host.
        while (a.status >= 300 && a.status < 400) {
            ++followed;
            const auto location = std::find_if(a.headers.begin(), a.headers.end(),
                                               [](const auto &h) { return h.first == "Location"; });
            // Without a usable Location the chain ends at this reply, which must carry the
            // scripted body.
            if (location == a.headers.end() || location->second.isEmpty()) {
                QCOMPARE(a.body, QByteArray("moved"));
                break;
            }
            QVERIFY2(location->second.startsWith(expectedStart), location->second.constData());
            url = url.resolved(QUrl::fromEncoded(location->second));
            a = reader.send("GET", url);
        }
        QCOMPARE(followed, redirects);
        // The target counts as reached only if the last reply is a 200 carrying the feed itself.
        QCOMPARE(a.status == 200 && a.body == feed.feed, reachesTarget);
        QStringList seen;
        for (const QuorvaneStub::Record &r : feed.stub.records())
            seen << r.listener;
        QCOMPARE(seen, listeners);
        if (!reachesTarget) // the empty header is there, the missing one is not
            QCOMPARE(rawHead(feed.stub, "GET /bramholt/Bramholt.xml HTTP/1.1\r\n\r\n")
                         .contains("\r\nLocation: \r\n"),
                     faultLine.contains("empty"));
    }

    // Three faults on the installer, one per request in order: the first is cut after 10 bytes,
    // the second has no Content-Length, and the third pauses for 300 ms.
    void bodiesCutShortSlowOrUnsized()
    {
        FeedStub feed;
        QVERIFY(feed.start());
        QVERIFY(feed.stub.scriptFaults(
            "{\"path\":\"/install.exe\",\"fault\":\"cut-body\",\"bytes\":10}\n"
            "{\"path\":\"/install.exe\",\"nth\":2,\"fault\":\"no-content-length\"}\n"
            "{\"path\":\"/install.exe\",\"nth\":3,\"fault\":\"slow-body\",\"pauseMs\":300}"));
        Client reader(feed.stub.caPath());
        const QUrl url = at(feed.stub, "/install.exe");

        const Answer cut = reader.send("GET", url);
        // The client gets the ten bytes, then the close, and the stub's record shows no reply
        // sent.
        QCOMPARE(cut.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(cut.body, feed.installer.left(10));
        QVERIFY(!feed.stub.records().at(0).replied);

        const Answer unsized = reader.send("GET", url);
        QCOMPARE(unsized.error, QNetworkReply::NoError);
        QCOMPARE(unsized.body, feed.installer);
        // Without a Content-Length header, the whole installer still arrives.
        QVERIFY(std::none_of(unsized.headers.begin(), unsized.headers.end(), [](const auto &h) {
            return h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }));

        QElapsedTimer clock;
        clock.start();
        const Answer slow = reader.send("GET", url);
        QCOMPARE(slow.body, feed.installer);
        // The 300 ms pause sets a lower bound on the time taken, and the record counts this reply
        // as sent.
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY(feed.stub.records().at(2).replied);
    }

    // A service answering too slowly or too much: the same document, a byte at
    // a time or padded with blanks, and the service acts on the report.
    void bodiesTrickledOrOversize_data()
    {
        // trickle sends the usual body with 3 ms between bytes. The oversize rows pad it to 100000
        // bytes, with or without a Content-Length announcing that size.
        QTest::addColumn<QByteArray>("faultLine");
        QTest::addColumn<qint64>("size"); // 0: the usual body's
        QTest::addColumn<bool>("announced");
        QTest::addColumn<int>("pauseMs"); // between the body's bytes

        QTest::newRow("trickle") << QByteArray("{\"fault\":\"trickle\",\"pauseMs\":3}") << qint64(0) << true
                                 << 3;
        QTest::newRow("oversize") << QByteArray("{\"fault\":\"oversize\",\"bytes\":100000}") << qint64(100000)
                                  << true << 0;
        QTest::newRow("oversize without a length")
            << QByteArray("{\"fault\":\"no-content-length\",\"bytes\":100000}") << qint64(100000) << false
            << 0;
    }
    void bodiesTrickledOrOversize()
    {
        QFETCH(QByteArray, faultLine);
        QFETCH(qint64, size);
        QFETCH(bool, announced);
        QFETCH(int, pauseMs);

        // The usual fetch body, taken before any fault, is the length and start every faulted
        // fetch is compared with.
        const QByteArray usualFetch = client->send("GET", fetchUrl(*stub)).body;
        // The same fault twice, the copy with "nth":2 inserted after "{":
        // {"fault":"trickle","pauseMs":3} becomes {"nth":2,"fault":"trickle","pauseMs":3}. The
        // first line hits the next fetch and the copy hits the report after it, as the checks on
        // records 1 and 2 require.
        QVERIFY(stub->scriptFaults(faultLine + '\n' + QByteArray(faultLine).insert(1, "\"nth\":2,")));
        QElapsedTimer clock;
        clock.start();
        const Answer fetch = client->send("GET", fetchUrl(*stub));
        // With N body bytes and P ms between them, the fetch takes at least (N-1)·P ms; the
        // oversize rows have P = 0.
        QVERIFY(clock.elapsed() >= (usualFetch.size() - 1) * pauseMs);
        QCOMPARE(fetch.error, QNetworkReply::NoError);
        QCOMPARE(fetch.body.size(), size > 0 ? size : usualFetch.size());
        QVERIFY(fetch.body.startsWith(usualFetch));
        // Every byte past the usual body is a space.
        QCOMPARE(fetch.body.mid(usualFetch.size()), QByteArray(fetch.body.size() - usualFetch.size(), ' '));
        QCOMPARE(std::any_of(fetch.headers.begin(), fetch.headers.end(),
                             [](const auto &h) {
                                 return h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
                             }),
                 announced);

        const Answer report =
            client->send("POST", reportUrl(*stub), reportBody(reference, QStringLiteral("OK")));
        QCOMPARE(report.error, QNetworkReply::NoError);
        QCOMPARE(readDocument(report.body).replyName, QStringLiteral("PrintReportResponse"));
        // Slow or padded, the report is still acted on, so all three coupons are printed.
        QCOMPARE(stub->printedCoupons(reference), QStringList({"1", "2", "3"}));
        QVERIFY(stub->records().at(2).replied);
        QVERIFY(!stub->records().at(1).fault.isEmpty());
        QCOMPARE(stub->records().at(2).fault, stub->records().at(1).fault);
    }

    // The client gives up while the stub holds back the last byte: the stub sees it go.
    void aClientLeavingDuringASlowBodyIsSeen()
    {
        // The slow body's ten-minute pause keeps back the last byte. The client aborts with
        // everything else received, and the stub must report that the client left after status 200
        // was already sent.
        FeedStub feed;
        QVERIFY(feed.start());
        QVERIFY(
            feed.stub.scriptFaults("{\"path\":\"/install.exe\",\"fault\":\"slow-body\",\"pauseMs\":600000}"));
        QSignalSpy closed(&feed.stub, &QuorvaneStub::clientClosedBeforeReply);
        Client reader(feed.stub.caPath());
        QNetworkReply *reply = reader.start("GET", at(feed.stub, "/install.exe"));
        // Waits until exactly one byte of the installer is still held back.
        QTRY_COMPARE_WITH_TIMEOUT(reply->bytesAvailable(), feed.installer.size() - 1, answerDeadlineMs);
        reply->abort();
        QVERIFY(closed.wait(answerDeadlineMs));
        QVERIFY(feed.stub.records().constFirst().closedBeforeReply);
        QCOMPARE(feed.stub.records().constFirst().status, 200);
        reply->deleteLater();
    }

    void plainListenerRecordsAndTunnelsConnectToLoopbackOnly()
    {
        FeedStub feed;
        QVERIFY(feed.start());
        Client viaProxy(feed.stub.caPath());
        // The plain listener acts as an HTTP proxy, so for the https URL the client opens a tunnel
        // with CONNECT.
        viaProxy.nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                            quint16(feed.stub.plainUrl().port())));
        const Answer tunnelled = viaProxy.send("GET", at(feed.stub, "/bramholt/Bramholt.xml"));
        QCOMPARE(tunnelled.body, feed.feed);
        QuorvaneStub::Record connect = feed.stub.records().at(0);
        QCOMPARE(connect.listener, QStringLiteral("http"));
        QCOMPARE(connect.method, QByteArray("CONNECT"));
        QCOMPARE(connect.rawPath, "127.0.0.1:" + QByteArray::number(feed.stub.url().port()));
        QCOMPARE(connect.status, 200);
        QCOMPARE(feed.stub.records().at(1).listener, QStringLiteral("https"));

        QTcpSocket raw;
        raw.connectToHost(QStringLiteral("127.0.0.1"), quint16(feed.stub.plainUrl().port()));
        // Written by hand to name a host that is not loopback; the stub answers 403 instead of
        // tunnelling.
        raw.write("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(raw.canReadLine(), answerDeadlineMs);
        QCOMPARE(raw.readLine(), QByteArray("HTTP/1.1 403 Forbidden\r\n"));

        // A plain http URL sent through the same proxy goes to the plain listener as an ordinary
        // request, which serves the feed and is recorded as http.
        const Answer plain = Client::finish(viaProxy.nam.get(
            QNetworkRequest(QUrl::fromEncoded(feed.stub.plainUrl().toEncoded() + "/bramholt/Bramholt.xml"))));
        QCOMPARE(plain.body, feed.feed);
        QCOMPARE(feed.stub.records().constLast().listener, QStringLiteral("http"));
    }

    void programFeedModeGivesBothUrls()
    {
        FeedStub feed;
        QVERIFY(feed.start());
        feed.stub.stop();
        QProcess program;
        program.start(QStringLiteral(QUORVANE_STUB_PROGRAM),
                      {QStringLiteral("--files"), feed.root.filePath(QStringLiteral("files")),
                       QStringLiteral("--plain-port"), QStringLiteral("0"), QStringLiteral("--certs"),
                       feed.root.filePath(QStringLiteral("certs"))});
        QVERIFY(program.waitForStarted(answerDeadlineMs));
        // Waits until both URL lines can be peeked, so neither readLine meets a half-written line.
        QTRY_VERIFY_WITH_TIMEOUT(program.bytesAvailable() > 0 && program.peek(4096).count('\n') >= 2,
                                 answerDeadlineMs);
        const QUrl tls(QString::fromUtf8(program.readLine()).trimmed());
        const QUrl plain(QString::fromUtf8(program.readLine()).trimmed());
        QCOMPARE(plain.scheme(), QStringLiteral("http"));
        Client reader(feed.root.filePath(QStringLiteral("certs/ca.pem")));
        QCOMPARE(reader.send("GET", QUrl::fromEncoded(tls.toEncoded() + "/install.exe")).body,
                 feed.installer);
        ::kill(pid_t(program.processId()), SIGINT);
        // SIGINT is blocked and read through the signalfd just like SIGTERM, so the program still
        // exits with code 0.
        QVERIFY(program.waitForFinished(answerDeadlineMs));
        QCOMPARE(program.exitCode(), 0);
    }

private:
    // Created in init and reset in cleanup.
    std::unique_ptr<QuorvaneStub> stub;
    std::unique_ptr<Client> client;
};

// Runs the tests under a QCoreApplication, whose event loop the sockets, signal spies and child
// processes need.
QTEST_GUILESS_MAIN(TestQuorvaneStub)
#include "tst_quorvanestub.moc"
