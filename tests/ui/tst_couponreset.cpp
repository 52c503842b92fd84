// The coupon reset of the options window against the Quorvane service stub:
// what goes on the wire, each answer's message, the button around it, and a
// window closed while the answer is still out.
#include "core/App.h"
#include "peers/service/QuorvaneStub.h"
#include "platform/Config.h"
#include "service/CouponReset.h"
#include "service/PrintReport.h"
#include "service/ServiceConnection.h"
#include "service/ServiceRequest.h"
#include "support/TestSupport.h"
#include "ui/OptionsWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Fault = QuorvaneStub::Fault;
// Lets Fault be carried in the QList<Fault> column of answers_data.
Q_DECLARE_METATYPE(QuorvaneStub::Fault)

namespace {

// How long a test waits for what must come on a loaded machine; a wait ends
// as soon as its condition holds.
constexpr int kWaitMs = 60000;
// An answer that does not come in time ends the reset at its deadline and
// within a fixed slack after it, however busy the machine. The time-out the
// test provokes is more than twice that slack, so a deadline half as long
// again as the one set shows, and long enough that a trickle has begun
// before it.
constexpr std::chrono::milliseconds kTimeOutSlack = 2s;
// Six seconds, which is why the expected time-out messages say "6 seconds".
constexpr std::chrono::milliseconds kProvokedTimeOut = 3 * kTimeOutSlack;
static_assert(kProvokedTimeOut / 2 > kTimeOutSlack);

const QString kProblem =
    u"There was a problem talking to Quorvane. Please contact your IT department and ask "
    u"them to check your network connection and proxy settings."_s;
// Sent as the Authorization header and as the printer attribute of the request body, and checked
// never to appear in a log line or a message.
const QString kApiKey = u"PRINTER-KEY-7"_s;
// Expected as the x-api-key header; the live key is built from a different letter, so the header
// shows which service the request was meant for.
const QString kTestGatewayKey = u"T"_s.repeated(40);

// Records each message with whether the reset button was enabled as it was shown.
class ButtonWatchingNotifier final : public Notifier {
public:
    // Installed on construction and removed on destruction; init builds a new one for each test,
    // so both lists start empty.
    ButtonWatchingNotifier() { Notifier::install(this); }
    ~ButtonWatchingNotifier() override { Notifier::install(nullptr); }
    void showMessage(const QString &text) override
    {
        messages << text;
        // Counts as disabled when the window has already been deleted.
        enabledWhenShown << (window && window->ResetCoupons()->isEnabled());
    }
    // Every question is answered no.
    bool askYesNo(const QString &) override { return false; }
    QPointer<OptionsWindow> window;
    QStringList messages;
    QList<bool> enabledWhenShown;
};

// A scripted answer for a POST to any path ending in /printReport; without arguments the status is
// 0 and the body is left unset.
Fault reply(Fault::Kind kind, int status = 0, const std::optional<QByteArray> &body = {})
{
    Fault fault = Fault::make(kind, "POST", u"*/printReport"_s);
    fault.status = status;
    fault.body = body;
    return fault;
}

// An answer as the usual one but too slow or too large.
Fault bounded(Fault::Kind kind, qint64 bytes, int pauseMs = 0)
{
    // bytes sets the size of the answer and pauseMs the pause while it is sent.
    Fault fault = Fault::make(kind, "POST", u"*/printReport"_s);
    fault.bytes = bytes;
    fault.pauseMs = pauseMs;
    return fault;
}

// A coupon with the given id; every other field is the same for each coupon.
QuorvaneStub::Coupon coupon(const QString &id)
{
    return {{{u"id"_s, id}, {u"type"_s, u"FARE"_s}, {u"ccstFormat"_s, u"X01"_s}}, u"0101"_s};
}

// Used after a window has closed to show that nothing opened another.
bool anOptionsWindowIsOpen()
{
    for (const QWidget *window : QApplication::topLevelWidgets())
        if (qobject_cast<const OptionsWindow *>(window) && window->isVisible())
            return true;
    return false;
}

} // namespace

class TestCouponReset : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void ownTimeOutIsSixtySeconds();
    void groupShownOnlyForTheTestService();
    void refusedReferences_data();
    void refusedReferences();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void resetServesTheCouponsAgain();
    void answers_data();
    void answers();
    void closingWhileTheAnswerIsOut();

private:
    void press(const QString &reference);
    bool waitForMessage();

    std::unique_ptr<App> app;
    std::unique_ptr<CapturingLogSink> log;
    std::unique_ptr<ButtonWatchingNotifier> notifier;
    std::unique_ptr<QuorvaneStub> stub;
    QPointer<OptionsWindow> window;
};

void TestCouponReset::initTestCase()
{
    // Started first, because its address and certificate feed the configuration that follows.
    stub = std::make_unique<QuorvaneStub>();
    QString error;
    QVERIFY2(stub->start(&error), qPrintable(error));
    // The booking every reset here refers to, with coupons 1 and 2.
    stub->addBooking({u"ABCDE12345"_s, {coupon(u"1"_s), coupon(u"2"_s)}});
    app = std::make_unique<App>();
    app->ApiKey = kApiKey;
    app->Debug = true;
    Config &config = Config::current();
    // Both service addresses point at the stub, so either choice of service reaches it.
    config.QuorvaneURL = stub->url().toString();
    config.QuorvaneURLDev = stub->url().toString();
    config.LiveGatewayKey = u"L"_s.repeated(40);
    config.TestGatewayKey = kTestGatewayKey;
    // The TLS handshake trusts the stub's certificate; setUntrustedCertificate makes it serve one
    // outside this set.
    config.CACertificates = stub->caPath();
    // Forces the reset group to show whatever the build's own setting is.
    CouponReset::overrideOfferedForTests(true);
}

void TestCouponReset::cleanupTestCase()
{
    // Restores the build-time answer and the default configuration before the App and the stub go.
    CouponReset::overrideOfferedForTests(std::nullopt);
    Config::current() = Config();
    app.reset();
    stub.reset();
}

void TestCouponReset::init()
{
    log = std::make_unique<CapturingLogSink>();
    notifier = std::make_unique<ButtonWatchingNotifier>();
    // Faults scripted by an earlier row must not reach this one, and the "refused" row changes the
    // test address, so it is pointed back at the stub.
    stub->clearFaults();
    Config::current().QuorvaneURLDev = stub->url().toString();
    window = OptionsWindow::instance();
    // Set before the wait, so a message shown while the window opens already reports the button
    // state.
    notifier->window = window;
    QVERIFY(QTest::qWaitForWindowExposed(window, kWaitMs));
}

void TestCouponReset::cleanup()
{
    // The certificate is restored and held requests are released so they can end; the window is
    // then closed and waited out, so the next init's instance() builds a new one.
    stub->setUntrustedCertificate(false);
    stub->releaseAll();
    if (window) {
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kWaitMs);
    }
    // Removing the notifier also uninstalls it.
    notifier.reset();
    log.reset();
}

void TestCouponReset::press(const QString &reference)
{
    // setText keeps to the field's maximum length, so a typed reference must fit the field.
    window->ReferenceTextField()->setText(reference);
    QTest::mouseClick(window->ResetCoupons(), Qt::LeftButton);
}

bool TestCouponReset::waitForMessage()
{
    // True as soon as at least one message has been shown, false after kWaitMs.
    return QTest::qWaitFor([this] { return !notifier->messages.isEmpty(); }, kWaitMs);
}

// The reset's deadline when no one has set another: the program's own.
void TestCouponReset::ownTimeOutIsSixtySeconds()
{
    // The transfer time-out of the window's connection, 60000 ms, when no test has set another.
    QCOMPARE(qint64(window->OptionsWindowSocket()->currentTransferTimeout().count()), 60'000LL);
}

void TestCouponReset::groupShownOnlyForTheTestService()
{
    // For each setting the window is closed and rebuilt, so the new setting applies to a newly
    // built window; the debug group shows either way.
    for (bool offered : {false, true}) {
        CouponReset::overrideOfferedForTests(offered);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kWaitMs);
        window = OptionsWindow::instance();
        QCOMPARE(window->GroupBoxResetCoupons()->isVisible(), offered);
        QCOMPARE(window->ReferenceTextField()->isVisible(), offered);
        QCOMPARE(window->ResetCoupons()->isVisible(), offered);
        QVERIFY(window->GroupBoxTestDebug()->isVisible());
    }
    // The delivered build talks to the live service and never offers the reset;
    // the switch stays a build-time constant.
    CouponReset::overrideOfferedForTests(std::nullopt);
    // offered() must equal !live and must also be false, so both hold only in a build that uses
    // the live service.
    constexpr bool live = kUseLiveService;
    QCOMPARE(CouponReset::offered(), !live);
    QVERIFY(!CouponReset::offered());
    // Restores the forced setting for the tests that follow.
    CouponReset::overrideOfferedForTests(true);
}

void TestCouponReset::refusedReferences_data()
{
    QTest::addColumn<QString>("reference");
    QTest::newRow("empty") << QString();
    QTest::newRow("9 characters") << u"ABCDE1234"_s;
    // Ten characters, but the trailing blank does not count, leaving nine, which is refused like
    // the empty and all-blank rows.
    QTest::newRow("9 characters and a blank") << u"ABCDE1234 "_s;
    QTest::newRow("blanks only") << u"          "_s;
}

void TestCouponReset::refusedReferences()
{
    QFETCH(QString, reference);
    // The count before the press, to show that no request was sent.
    const qsizetype before = stub->records().size();
    press(reference);
    QCOMPARE(notifier->messages, QStringList{u"You must enter a reference."_s});
    // The button was still enabled when the message appeared: the reset never began.
    QCOMPARE(notifier->enabledWhenShown, QList<bool>{true});
    QVERIFY(window->ResetCoupons()->isEnabled());
    QVERIFY(window->OptionsWindowSocket()->jobsInFlight().isEmpty());
    QCOMPARE(stub->records().size(), before);
}

void TestCouponReset::requestOnTheWire_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QByteArray>("rawPath");
    QTest::addColumn<QString>("sentReference");
    QTest::newRow("typed") << u"ABCDE12345"_s << true << QByteArray("/coupons/ABCDE12345/printReport")
                           << u"ABCDE12345"_s;
    // Longer than the field holds, so handed to the reset directly.
    QTest::newRow("blank-padded") << u"  ABCDE12345\t"_s << false
                                  << QByteArray("/coupons/ABCDE12345/printReport") << u"ABCDE12345"_s;
    // Slash, question mark and hash are percent-encoded inside the one path segment, so the whole
    // reference stays a single segment; the body carries the text itself, XML-escaped.
    QTest::newRow("slash and question mark in one segment")
        << u"AB/CD?EF#1"_s << true << QByteArray("/coupons/AB%2FCD%3FEF%231/printReport") << u"AB/CD?EF#1"_s;
}

void TestCouponReset::requestOnTheWire()
{
    QFETCH(QString, reference);
    QFETCH(bool, typed);
    QFETCH(QByteArray, rawPath);
    QFETCH(QString, sentReference);
    const qsizetype before = stub->records().size();
    // Built for every row but started only for the row that is not typed; it lives until the
    // request has been recorded.
    CouponReset direct;
    if (typed)
        press(reference);
    else
        QVERIFY(direct.start(reference));
    // Waits for exactly one new record after those already kept.
    QVERIFY(stub->waitForRecords(int(before) + 1, std::chrono::milliseconds(kWaitMs)));
    // The new record is the one at index before.
    const QuorvaneStub::Record record = stub->records().at(before);
    QCOMPARE(record.method, QByteArray("POST"));
    QCOMPARE(record.rawPath, rawPath);

    QList<QPair<QByteArray, QByteArray>> service;
    // Only the three service headers are kept, in the order they arrived, so the comparison also
    // checks their order.
    for (const auto &[name, value] : record.headers)
        if (QList<QByteArray>{"Authorization", "User-Agent", "x-api-key"}.contains(name))
            service.append({name, value});
    const QList<QPair<QByteArray, QByteArray>> expected = {{"Authorization", kApiKey.toUtf8()},
                                                           {"User-Agent", "Bramholt/5.0.0"},
                                                           {"x-api-key", kTestGatewayKey.toUtf8()}};
    QCOMPARE(service, expected);
    QCOMPARE(record.header("Content-Type"), QByteArray("application/xml"));
    // The whole body down to its final newline; sentReference is HTML-escaped as it would appear
    // in the XML attribute.
    QCOMPARE(QString::fromUtf8(record.body),
             u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><QuorvaneRequest><Header LanguageCode=\"EN\" "
             u"PartnerID=\"pellmoor\" PartnerPassword=\"\"/><PrintReportRequest reference=\""_s +
                 sentReference.toHtmlEscaped() +
                 u"\" type=\"ALL\" printer=\"PRINTER-KEY-7\" printerVersion=\"5\"/></QuorvaneRequest>\n"_s);
    // A typed reset is seen through to its message and a re-enabled button, so cleanup never
    // closes the window while the request is still out.
    if (typed) {
        QVERIFY(waitForMessage());
        QTRY_VERIFY_WITH_TIMEOUT(window->ResetCoupons()->isEnabled(), kWaitMs);
    }
    // Neither key reaches the log or a message.
    for (const QString &line : log->lines + notifier->messages) {
        QVERIFY(!line.contains(kApiKey));
        QVERIFY(!line.contains(kTestGatewayKey));
    }
}

void TestCouponReset::resetServesTheCouponsAgain()
{
    // A separate connection first sends a print run, so the stub has both coupons marked printed
    // before the reset clears them.
    ServiceConnection printRun;
    QSignalSpy answered(&printRun, &ServiceConnection::pageReceived);
    PrintReport::post(ReportSender::PrintRun, printRun, u"ABCDE12345"_s, {});
    QVERIFY(answered.wait(kWaitMs));
    QCOMPARE(stub->printedCoupons(u"ABCDE12345"_s), QStringList({u"1"_s, u"2"_s}));

    press(u"ABCDE12345"_s);
    QVERIFY(waitForMessage());
    // One message and one log line, and afterwards the stub lists no printed coupons for the
    // booking.
    QCOMPARE(notifier->messages, QStringList{u"Response: Coupons reset."_s});
    QCOMPARE(log->lines, QStringList{u"Received a PrintReportResponse from Quorvane."_s});
    QCOMPARE(stub->printedCoupons(u"ABCDE12345"_s), QStringList());
}

void TestCouponReset::answers_data()
{
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("message"); // a trailing "*" matches any rest
    QTest::addColumn<QStringList>("logLines");
    const QStringList acknowledged = {u"Received a PrintReportResponse from Quorvane."_s};
    const QStringList errorReply = {u"Received an ErrorResponse from Quorvane."_s};
    // The network-problem text, then a blank line, then the detail.
    const QString problem = kProblem + u"\n\n"_s;

    // The reply element's name matches whatever its letter case, and the message shows its
    // response attribute.
    QTest::newRow("acknowledged, name in other case")
        << QList<Fault>{reply(
               Fault::Kind::Status, 200,
               "<QuorvaneResponse><printreportresponse response=\"Done\"/></QuorvaneResponse>")}
        << QString() << u"Response: Done"_s << acknowledged;
    // The stub answers with an error reply carrying this text; the message is "Error: " followed
    // by the text, and the log notes the error reply.
    QTest::newRow("error reply") << QList<Fault>{[] {
        Fault f = reply(Fault::Kind::ErrorReply);
        f.text = u"Booking locked"_s;
        return f;
    }()} << QString() << u"Error: Booking locked"_s
                                 << errorReply;
    QTest::newRow("404") << QList<Fault>{reply(Fault::Kind::Status, 404, "<html/>")} << QString()
                         << problem + u"HTTP Status: 404"_s << QStringList();
    QTest::newRow("not XML") << QList<Fault>{reply(Fault::Kind::Status, 200, "Service unavailable")}
                             << QString() << u"XML Exception: *"_s << QStringList();
    QTest::newRow("malformed") << QList<Fault>{reply(Fault::Kind::MalformedXml)} << QString()
                               << u"XML Exception: *"_s << QStringList();
    QTest::newRow("not UTF-8") << QList<Fault>{reply(Fault::Kind::InvalidUtf8)} << QString()
                               << u"XML Exception: The reply is not valid UTF-8."_s << QStringList();
    QTest::newRow("no root") << QList<Fault>{reply(Fault::Kind::Status, 200, "<?xml version=\"1.0\"?>")}
                             << QString() << u"XML Exception: *"_s << QStringList();
    // An external entity is neither fetched nor expanded.
    QTest::newRow("external entity")
        << QList<Fault>{reply(Fault::Kind::Status, 200,
                              "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><QuorvaneResponse>"
                              "<PrintReportResponse response=\"&x;\"/></QuorvaneResponse>")}
        << QString() << u"XML Exception: *"_s << QStringList();
    QTest::newRow("no reply element")
        << QList<Fault>{reply(Fault::Kind::Status, 200, "<QuorvaneResponse/>")} << QString()
        << u"XML Exception: The reply has no reply element."_s << QStringList();
    // A malformed error reply still logs that an error reply was received.
    QTest::newRow("error reply without text")
        << QList<Fault>{reply(Fault::Kind::Status, 200,
                              "<QuorvaneResponse><ErrorResponse><Error/></ErrorResponse></QuorvaneResponse>")}
        << QString() << u"XML Exception: The error reply carries no error text."_s << errorReply;
    // Every time: the network layer sends a request again once on a dropped connection.
    QTest::newRow("connection dropped") << QList<Fault>{[] {
        Fault f = reply(Fault::Kind::Drop);
        f.nth = 0;
        return f;
    }()} << QString() << problem + u"*"_s
                                        << QStringList();
    // Nothing is scripted: the address is moved to port 1 on the loopback address, and the detail
    // must be exactly "Connection refused".
    QTest::newRow("connection refused")
        << QList<Fault>() << u"refused"_s << problem + u"Connection refused"_s << QStringList();
    QTest::newRow("untrusted certificate")
        << QList<Fault>() << u"untrusted"_s << problem + u"*"_s << QStringList();
    // The answer is held and never sent, so only the 6 second deadline ends the reset.
    QTest::newRow("time-out") << QList<Fault>{[] {
        Fault f = reply(Fault::Kind::Normal);
        f.hold = true;
        return f;
    }()} << u"timeout"_s << problem + u"The service did not answer within 6 seconds."_s
                              << QStringList();
    // The deadline is for the whole answer, not for a pause in it.
    QTest::newRow("answer trickling in")
        << QList<Fault>{bounded(Fault::Kind::Trickle, 0, 500)} << u"timeout"_s
        << problem + u"The service did not answer within 6 seconds."_s << QStringList();
    // An answer of exactly kAnswerCap bytes is still read and accepted; one byte more is refused.
    QTest::newRow("answer of the largest size")
        << QList<Fault>{bounded(Fault::Kind::Oversize, ServiceConnection::kAnswerCap)} << QString()
        << u"Response: Coupons reset."_s << acknowledged;
    QTest::newRow("answer a byte too large")
        << QList<Fault>{bounded(Fault::Kind::Oversize, ServiceConnection::kAnswerCap + 1)} << QString()
        << problem + u"The reply is larger than 65536 bytes."_s << QStringList();
    // With no length announced, the cap must be enforced while reading, at twice its size.
    QTest::newRow("unannounced answer too large")
        << QList<Fault>{bounded(Fault::Kind::NoContentLength, 2 * ServiceConnection::kAnswerCap)} << QString()
        << problem + u"The reply is larger than 65536 bytes."_s << QStringList();
}

void TestCouponReset::answers()
{
    QFETCH(QList<Fault>, faults);
    QFETCH(QString, setUp);
    QFETCH(QString, message);
    QFETCH(QStringList, logLines);
    // Faults are scripted before the press so the request meets them.
    for (const Fault &fault : faults)
        stub->scriptFault(fault);
    if (setUp == u"refused")
        Config::current().QuorvaneURLDev = u"https://127.0.0.1:1"_s;
    if (setUp == u"untrusted")
        stub->setUntrustedCertificate(true);
    if (setUp == u"timeout")
        window->OptionsWindowSocket()->setTransferTimeout(kProvokedTimeOut);

    // Started before the press, so the time includes the whole round trip.
    QElapsedTimer elapsed;
    elapsed.start();
    press(u"ABCDE12345"_s);
    // The button is disabled as soon as the click is handled.
    QVERIFY(!window->ResetCoupons()->isEnabled());
    QVERIFY(waitForMessage());
    const qint64 ms = elapsed.elapsed();
    if (setUp == u"timeout") {
        // Not before the deadline, and after it by no more than the slack.
        qInfo("ended after %lld ms, time-out %lld ms", ms, qint64(kProvokedTimeOut.count()));
        // With a 6000 ms deadline and 2000 ms slack: 6000 <= ms < 8000.
        QVERIFY2(ms >= kProvokedTimeOut.count() && ms < (kProvokedTimeOut + kTimeOutSlack).count(),
                 qPrintable(
                     QStringLiteral("%1 ms for a time-out of %2 ms").arg(ms).arg(kProvokedTimeOut.count())));
    }
    // Exactly one message per reset, whatever went wrong.
    QCOMPARE(notifier->messages.size(), 1);
    const QString shown = notifier->messages.first();
    // Everything before the "*" must match, and at least one more character must follow it.
    if (message.endsWith(u'*')) {
        QVERIFY2(shown.startsWith(message.chopped(1)), qPrintable(shown));
        QVERIFY2(shown.size() > message.size() - 1, qPrintable(shown));
    } else {
        QCOMPARE(shown, message);
    }
    // The log lines must match exactly, including having none.
    QCOMPARE(log->lines, logLines);
    // Enabled again only once the message has been shown.
    QCOMPARE(notifier->enabledWhenShown, QList<bool>{false});
    QVERIFY(window->ResetCoupons()->isEnabled());
    // The stub learns of the refusal on its own side of the connection.
    if (setUp == u"untrusted")
        QTRY_VERIFY_WITH_TIMEOUT(stub->refusedHandshakes() > 0, kWaitMs);
}

void TestCouponReset::closingWhileTheAnswerIsOut()
{
    // The answer is held so the window can be closed while it is still out.
    Fault held = reply(Fault::Kind::Normal);
    held.hold = true;
    stub->scriptFault(held);
    QSignalSpy heldSpy(stub.get(), &QuorvaneStub::requestHeld);
    QSignalSpy closedSpy(stub.get(), &QuorvaneStub::clientClosedBeforeReply);
    press(u"ABCDE12345"_s);
    QVERIFY(heldSpy.wait(kWaitMs));
    // The stub reports which request it holds; the same index is checked on close and on release.
    const int index = heldSpy.first().first().toInt();

    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kWaitMs);
    // The close may already have been reported before the wait starts, so an earlier report
    // counts.
    QVERIFY(closedSpy.count() > 0 || closedSpy.wait(kWaitMs));
    QCOMPARE(closedSpy.first().first().toInt(), index);
    // Releasing it lets the stub finish that request.
    stub->release(index);
    QTRY_VERIFY_WITH_TIMEOUT(stub->records().at(index).settled, kWaitMs);
    // The answer that came after the close showed no message.
    QVERIFY(notifier->messages.isEmpty());
    // And nothing opened a new options window to show it.
    QVERIFY(!anOptionsWindowIsOpen());
}

QTEST_MAIN(TestCouponReset)
#include "tst_couponreset.moc"
