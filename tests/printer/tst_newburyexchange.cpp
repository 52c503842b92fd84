// The driver's exchange with a printer over a real pseudo-terminal: the bytes
// every operation writes, how each kind of answer is recognised and judged,
// what the user is shown and what is logged.
#include "core/App.h"
#include "peers/printer/PrinterEmulator.h"
#include "printer/Newbury.h"
#include "printer/NewburyProtocol.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

using Fault = PrinterEmulator::Fault;
using Kind = PrinterEmulator::Fault::Kind;
Q_DECLARE_METATYPE(PrinterEmulator::Fault)

namespace {

const QString Ack = QStringLiteral("[STX][GS][ACK][ETX]");
const QString NotOpen =
    QStringLiteral("The serial port isn't open. Please check that the printer is switched on "
                   "and connected and then try again.");
const QString TimeOut =
    QStringLiteral("A timeout occurred whilst communicating with the printer. Please check that "
                   "the printer is switched on and connected and then try again.");
const QString Checksum = QStringLiteral("The printer reported a checksum failure.");
const QString InternalLow = QStringLiteral("The ticket level in the internal hopper is low.");
const QString ExternalLow = QStringLiteral("The ticket level in the external hopper is low.");
const QString Success = QStringLiteral("The printer completed the command successfully.");
const QString AnswerLine = QStringLiteral("The printer responded with the following: ");

bool runOperation(const QString &name)
{
    static const QHash<QString, std::function<bool()>> operations = {
        {"clean", [] { return Newbury::Clean(); }},
        {"erase A1", [] { return Newbury::Erase("A", "1"); }},
        {"load 6", [] { return Newbury::Load("6"); }},
        {"pectab B1", [] { return Newbury::PECTAB("B", "1", "", true); }},
        {"pectab B1 P02", [] { return Newbury::PECTAB("B", "1", "", false); }},
        {"print AB", [] { return Newbury::Print("A1", "AB\r\n"); }},
        {"print pound dollar", [] { return Newbury::Print("A1", QString(QChar(163)) + "$\r\n"); }},
        {"issue", [] { return Newbury::Issue(); }},
        {"keep", [] { return Newbury::Keep(); }},
        {"darken", [] { return Newbury::Darken(); }},
        {"lighten", [] { return Newbury::Lighten(); }},
        {"enquiry", [] { return Newbury::Enquiry(); }},
        {"status", [] { return Newbury::Status(); }},
        {"soft reset", [] { return Newbury::SoftReset(); }},
    };
    Q_ASSERT(operations.contains(name));
    return operations.value(name)();
}

// The emulator's name for the command an operation sends.
QString commandOf(const QString &operation)
{
    static const QHash<QString, QString> commands = {
        {"clean", "C"},
        {"erase A1", "E"},
        {"load 6", "L"},
        {"pectab B1", "P"},
        {"pectab B1 P02", "P"},
        {"print AB", "D"},
        {"print pound dollar", "D"},
        {"enquiry", "[ENQ]"},
        {"status", "[BEL]"},
        {"soft reset", "[EM]"},
    };
    return commands.value(operation);
}

Fault fault(Kind kind, const QByteArray &code = "00", bool nak = false)
{
    Fault f;
    f.kind = kind;
    f.code = code;
    f.nak = nak;
    return f;
}

const Fault Normal = fault(Kind::Status);

// How long a test waits for what must come, the driver's time-out included
// where an answer must come within it: a loaded machine may be many times
// slower, and a wait ends as soon as what it waits for is there.
constexpr int kWaitMs = 60000;
constexpr std::chrono::milliseconds kWideTimeOut{kWaitMs};
// A command that meets no answer gives up at its deadline and within a fixed
// slack after it, however busy the machine: giving up costs the driver a few
// milliseconds. A time-out the test provokes where nothing comes is more than
// twice that slack, so a wait half as long again as its time-out shows; where
// part of an answer must come before it, the time-out is wide enough for that.
constexpr int kSlackMs = 2000;
constexpr int kQuickTimeOutMs = 3 * kSlackMs;
constexpr int kPartialTimeOutMs = 10000;
static_assert(kQuickTimeOutMs / 2 > kSlackMs && kPartialTimeOutMs / 2 > kSlackMs);
// The driver's own, when no one sets another.
constexpr int kOwnTimeOutMs = 10000;

struct Timed {
    bool result = false;
    qint64 ms = 0;
};

// Runs one command and says how long it took. A command still waiting well
// past its deadline and the slack has its printer unplugged, which ends any
// wait on the port: a driver that ignores its deadline fails the test there
// instead of hanging the suite.
Timed timed(PrinterEmulator &printer, int timeOutMs, const std::function<bool()> &command)
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread unplug([&] {
        std::unique_lock lock(mutex);
        if (returned.wait_for(lock, std::chrono::milliseconds(timeOutMs + 2 * kSlackMs),
                              [&] { return done; }))
            return;
        lock.unlock();
        printer.stop();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    Timed run;
    run.result = command();
    run.ms = elapsed.elapsed();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    unplug.join();
    return run;
}

// Not before the deadline, and after it by no more than the slack.
bool gaveUpInTime(const Timed &run, int timeOutMs)
{
    qInfo("gave up after %lld ms, time-out %d ms", run.ms, timeOutMs);
    return run.ms >= timeOutMs && run.ms < timeOutMs + kSlackMs;
}

QString took(const Timed &run, int timeOutMs)
{
    return QStringLiteral("%1 ms for a time-out of %2 ms").arg(run.ms).arg(timeOutMs);
}

// Keeps the log lines and lets the printer's next held piece go whenever an
// arrival has been logged.
class ReleasingLogSink final : public LogSink {
public:
    explicit ReleasingLogSink(PrinterEmulator &printer) : printer(printer) { LogSink::install(this); }
    ~ReleasingLogSink() override { LogSink::install(nullptr); }
    void write(const QString &line) override
    {
        lines << line;
        if (line.startsWith(QLatin1String(Newbury::Text::Received)))
            printer.releaseAnswer();
    }
    PrinterEmulator &printer;
    QStringList lines;
};

// Says for every message shown whether it had been logged just before.
class LogCheckingNotifier final : public Notifier {
public:
    explicit LogCheckingNotifier(const CapturingLogSink &log) : log(log) { Notifier::install(this); }
    ~LogCheckingNotifier() override { Notifier::install(nullptr); }
    void showMessage(const QString &text) override
    {
        messages << text;
        loggedFirst << (!log.lines.isEmpty() && log.lines.last() == text);
    }
    bool askYesNo(const QString &) override { return false; }
    const CapturingLogSink &log;
    QStringList messages;
    QList<bool> loggedFirst;
};

} // namespace

class TestNewburyExchange : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Run first, in this order: no Initialise has happened in this process
    // yet, and no time-out has been set.
    void usedBeforeInitialise();
    void ownTimeOutIsTenSeconds();
    void init();
    void cleanup();
    void operationBytes_data();
    void operationBytes();
    void answers_data();
    void answers();
    void logLinesFollowTheArrivals();
    void messagesAreLoggedBeforeShown();
    void portNotThere_data();
    void portNotThere();
    void noPortGiven();
    void requestIdNeverRepeatsThePrevious();
    void requestIdDiffersFromTheLastEight();
    void answerBetweenCommandsIsNotTakenForTheNext();
    void lateAnswerDuringTheNextCommandIsPassedOver();
    void talkingLineKeepsABoundedAnswer();
    void printerUnpluggedAndPluggedBack_data();
    void printerUnpluggedAndPluggedBack();
    void unpluggedDuringTheWait();
    void unpluggedPrinterCostsNoCpuBetweenCommands();
    void unsentByteIsNoSuccess_data();
    void unsentByteIsNoSuccess();

private:
    bool plugInPrinter();
    bool startPrinter(std::chrono::milliseconds timeOut = kWideTimeOut);

    std::unique_ptr<App> app;
    std::unique_ptr<CapturingLogSink> log;
    std::unique_ptr<RecordingNotifier> notifier;
    std::unique_ptr<PrinterEmulator> printer;
    QList<int> requestIds;
};

bool TestNewburyExchange::plugInPrinter()
{
    printer = std::make_unique<PrinterEmulator>();
    QString error;
    if (!printer->start(&error)) {
        qWarning() << "emulator:" << error;
        return false;
    }
    Newbury::Initialise(printer->devicePath());
    return true;
}

bool TestNewburyExchange::startPrinter(std::chrono::milliseconds timeOut)
{
    if (!plugInPrinter())
        return false;
    Newbury::setTimeOut(timeOut);
    return true;
}

void TestNewburyExchange::init()
{
    app = std::make_unique<App>();
    app->Debug = true;
    log = std::make_unique<CapturingLogSink>();
    notifier = std::make_unique<RecordingNotifier>();
    requestIds.clear();
    // Fixed request numbers; 42 once the list is used up.
    Newbury::setRequestIdSource([this] { return requestIds.isEmpty() ? 42 : requestIds.takeFirst(); });
}

void TestNewburyExchange::cleanup()
{
    Newbury::Initialise(QString());
    printer.reset();
    notifier.reset();
    log.reset();
    app.reset();
    Newbury::setRequestIdSource({});
}

void TestNewburyExchange::usedBeforeInitialise()
{
    QVERIFY(!Newbury::Clean());
    QCOMPARE(notifier->messages, QStringList{NotOpen});
    QCOMPARE(log->lines, QStringList{NotOpen});
}

// The wait a printer that says nothing gets when no one has set one: the
// program's own.
void TestNewburyExchange::ownTimeOutIsTenSeconds()
{
    QCOMPARE(qint64(Newbury::timeOut().count()), 10'000'000LL);
    QVERIFY(plugInPrinter());
    printer->scriptFault("C", fault(Kind::Silence));

    const Timed run = timed(*printer, kOwnTimeOutMs, [] { return Newbury::Clean(); });
    QVERIFY(!run.result);
    QVERIFY2(gaveUpInTime(run, kOwnTimeOutMs), qPrintable(took(run, kOwnTimeOutMs)));
    QCOMPARE(notifier->messages, QStringList{TimeOut});
}

void TestNewburyExchange::operationBytes_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("requestId");
    QTest::addColumn<QByteArray>("expected");
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray result;
        for (int v : values)
            result += char(v);
        return result;
    };
    QTest::newRow("clean") << "clean" << 12 << bytes({1, '1', '2', 'C', '0', 4, 117});
    QTest::newRow("erase") << "erase A1" << 37 << bytes({1, '3', '7', 'E', 'A', '1', 4, 52});
    QTest::newRow("load") << "load 6" << 55 << bytes({1, '5', '5', 'L', '6', '0', '0', 4, 127});
    QTest::newRow("pectab") << "pectab B1" << 64 << bytes({1, '6', '4', 'P', '1', 'B', '1', 'v', 4, 99});
    QTest::newRow("pectab without format flag")
        << "pectab B1 P02" << 64 << bytes({1, '6', '4', 'P', '0', 'B', '1', 'v', 4, 98});
    QTest::newRow("print") << "print AB" << 20
                           << bytes({1, '2', '0', 'D', '0', 'A', '1', 'A', 'B', 13, 10, 4, 7});
    QTest::newRow("print: pound is byte 163, dollar not counted")
        << "print pound dollar" << 20 << bytes({1, '2', '0', 'D', '0', 'A', '1', 163, '$', 13, 10, 4, 167});
    QTest::newRow("issue") << "issue" << 0 << bytes({17});
    QTest::newRow("keep") << "keep" << 0 << bytes({18});
    QTest::newRow("darken") << "darken" << 0 << bytes({19});
    QTest::newRow("lighten") << "lighten" << 0 << bytes({20});
    QTest::newRow("enquiry") << "enquiry" << 0 << bytes({5});
    QTest::newRow("status") << "status" << 0 << bytes({7});
    QTest::newRow("soft reset") << "soft reset" << 0 << bytes({25});
}

void TestNewburyExchange::operationBytes()
{
    QFETCH(QString, operation);
    QFETCH(int, requestId);
    QFETCH(QByteArray, expected);
    QVERIFY(startPrinter());
    requestIds = {requestId};
    // Every block command answered with success, whatever the emulator makes of it.
    if (!commandOf(operation).isEmpty())
        printer->scriptFault(commandOf(operation), Normal);

    QVERIFY(runOperation(operation));
    QVERIFY(printer->waitForReceived(1, kWaitMs));
    QCOMPARE(printer->received(), QList<QByteArray>{expected});
    QCOMPARE(notifier->messages, QStringList());
    QCOMPARE(log->lines.last(), Success);
}

void TestNewburyExchange::answers_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Fault>("answer");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("response");
    QTest::addColumn<bool>("waitsFullTimeOut");

    const QString done = Ack + "[STX]42C[ACK]00[ETX]";
    const QString zeros = QString(38, QLatin1Char('0'));
    Fault split = fault(Kind::Split);
    split.pieceSize = 1;
    split.pauseMs = 5;
    Fault late = fault(Kind::Late);
    late.delayMs = 200;
    // Past the latest moment the driver may give up, so it can never win.
    Fault tooLate = fault(Kind::Late);
    tooLate.delayMs = 2 * kQuickTimeOutMs;

    QTest::newRow("success") << "clean" << Normal << true << QStringList() << done << false;
    QTest::newRow("30: internal hopper low")
        << "clean" << fault(Kind::Status, "30") << true << QStringList{InternalLow}
        << Ack + "[STX]42C[ACK]30[ETX]" << false;
    QTest::newRow("40: external hopper low")
        << "clean" << fault(Kind::Status, "40") << true << QStringList{ExternalLow}
        << Ack + "[STX]42C[ACK]40[ETX]" << false;
    QTest::newRow("38 with ACK") << "clean" << fault(Kind::Status, "38") << true << QStringList()
                                 << Ack + "[STX]42C[ACK]38[ETX]" << false;
    QTest::newRow("48 with ACK") << "clean" << fault(Kind::Status, "48") << true << QStringList()
                                 << Ack + "[STX]42C[ACK]48[ETX]" << false;
    QTest::newRow("print, 30") << "print AB" << fault(Kind::Status, "30") << true << QStringList{InternalLow}
                               << Ack + "[STX]42D[ACK]30[ETX]" << false;
    QTest::newRow("38 with NAK") << "print AB" << fault(Kind::Status, "38", true) << false
                                 << QStringList{"There are no tickets left in the internal hopper."}
                                 << Ack + "[STX]42D[NAK]38[ETX]" << false;
    QTest::newRow("67 with NAK") << "clean" << fault(Kind::Status, "67", true) << false
                                 << QStringList{"A cover open error has occurred."}
                                 << Ack + "[STX]42C[NAK]67[ETX]" << false;
    QTest::newRow("unknown code") << "clean" << fault(Kind::Status, "77", true) << false
                                  << QStringList{"The printer reported an unknown status code: 77."}
                                  << Ack + "[STX]42C[NAK]77[ETX]" << false;
    QTest::newRow("40 characters, ACK 30")
        << "clean" << fault(Kind::LongStatus, "30") << true << QStringList{InternalLow}
        << Ack + "[STX]42C[ACK]30" + zeros + "[ETX]" << false;
    QTest::newRow("40 characters, NAK 05") << "clean" << fault(Kind::LongStatus, "05", true) << false
                                           << QStringList{"A ticket jam has been detected."}
                                           << Ack + "[STX]42C[NAK]05" + zeros + "[ETX]" << false;
    QTest::newRow("checksum failure") << "clean" << fault(Kind::ChecksumFailure) << false
                                      << QStringList{Checksum} << "[STX][GS][NAK][ETX]" << false;
    // A status frame for another request is passed over; the wait goes on
    // for the command's own, which never comes.
    QTest::newRow("another request, passed over")
        << "clean" << fault(Kind::OtherRequestId) << false << QStringList{TimeOut}
        << Ack + Newbury::PassedOverMark << true;
    QTest::newRow("SUB after acknowledge") << "pectab B1" << fault(Kind::SubAfterAck) << true << QStringList()
                                           << Ack + "[STX]42P[ACK]00[ETX]" << false;
    QTest::newRow("SUB after status STX, at once")
        << "clean" << fault(Kind::SubAfterStatusStx) << true << QStringList()
        << Ack + "[STX][SUB]42C[ACK]00[ETX]" << false;
    // The emulator's [SUB] forms carry the command's own outcome: a print
    // to an empty slot fails with 02, at once.
    QTest::newRow("SUB after status STX with NAK")
        << "print AB" << fault(Kind::SubAfterStatusStx) << false
        << QStringList{"The requested PECTAB was not found."} << Ack + "[STX][SUB]42D[NAK]02[ETX]" << false;
    QTest::newRow("answer byte by byte") << "clean" << split << true << QStringList() << done << false;
    Fault chatter = fault(Kind::Chatter);
    chatter.delayMs = 200;
    QTest::newRow("answer after a line that kept talking")
        << "clean" << chatter << true << QStringList() << done << false;
    QTest::newRow("late within the time-out") << "clean" << late << true << QStringList() << done << false;
    QTest::newRow("after the time-out") << "clean" << tooLate << false << QStringList{TimeOut} << "" << true;
    QTest::newRow("silence") << "clean" << fault(Kind::Silence) << false << QStringList{TimeOut} << ""
                             << true;
    QTest::newRow("cut after ACK") << "clean" << fault(Kind::Partial) << true << QStringList()
                                   << Ack + "[STX]42C[ACK]" << true;
    QTest::newRow("cut after NAK") << "print AB" << fault(Kind::Partial) << false
                                   << QStringList{"The printer reported an unknown status code: ."}
                                   << Ack + "[STX]42D[NAK]" << true;
    QTest::newRow("enquiry") << "enquiry" << Normal << true << QStringList()
                             << "[STX][ENQ]NEWBURY TICKET PRINTER EMULATOR V1.0[ETX]" << false;
    QTest::newRow("enquiry byte by byte") << "enquiry" << split << true << QStringList()
                                          << "[STX][ENQ]NEWBURY TICKET PRINTER EMULATOR V1.0[ETX]" << false;
    QTest::newRow("status") << "status" << Normal << true << QStringList() << "[STX][BEL]00 READY[ETX]"
                            << false;
    QTest::newRow("soft reset") << "soft reset" << Normal << true << QStringList() << "[STX][EM][ACK][ETX]"
                                << false;
    QTest::newRow("enquiry unanswered")
        << "enquiry" << fault(Kind::Silence) << false << QStringList{TimeOut} << "" << true;
    QTest::newRow("status unanswered")
        << "status" << fault(Kind::Silence) << false << QStringList{TimeOut} << "" << true;
    QTest::newRow("soft reset unanswered")
        << "soft reset" << fault(Kind::Silence) << false << QStringList{TimeOut} << "" << true;
}

void TestNewburyExchange::answers()
{
    QFETCH(QString, operation);
    QFETCH(Fault, answer);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);
    QFETCH(QString, response);
    QFETCH(bool, waitsFullTimeOut);
    // An answered command gets a wide time-out: it returns with its answer.
    // One that waits for the time-out gets a short one, unless part of an
    // answer must arrive before it.
    const int timeOutMs = !waitsFullTimeOut    ? kWaitMs
                          : response.isEmpty() ? kQuickTimeOutMs
                                               : kPartialTimeOutMs;
    QVERIFY(startPrinter(std::chrono::milliseconds(timeOutMs)));
    printer->scriptFault(commandOf(operation), answer);

    const Timed run = timed(*printer, timeOutMs, [&] { return runOperation(operation); });

    if (waitsFullTimeOut)
        QVERIFY2(gaveUpInTime(run, timeOutMs), qPrintable(took(run, timeOutMs)));
    else
        QVERIFY2(run.ms < timeOutMs / 2, qPrintable(took(run, timeOutMs)));
    QCOMPARE(run.result, result);
    QCOMPARE(notifier->messages, messages);
    QCOMPARE(Newbury::PrinterResponse(), response);
    QCOMPARE(log->lines.last(), result ? Success : messages.last());
    if (!waitsFullTimeOut)
        QVERIFY(log->lines.contains(AnswerLine + response));
}

void TestNewburyExchange::logLinesFollowTheArrivals()
{
    QVERIFY(startPrinter());
    Fault pieces = fault(Kind::Split);
    pieces.pieceSize = 4;
    pieces.hold = true;
    printer->scriptFault("C", pieces);
    // Each piece goes once the one before has been logged: every arrival is
    // one piece, however the two threads are scheduled.
    ReleasingLogSink released(*printer);
    printer->releaseAnswer();

    QVERIFY(Newbury::Clean());
    const QStringList expected = {
        "Received: [STX][GS][ACK][ETX]",
        "Received: [STX][GS][ACK][ETX][STX]42C",
        "Received: [STX][GS][ACK][ETX][STX]42C[ACK]00[ETX]",
        AnswerLine + "[STX][GS][ACK][ETX][STX]42C[ACK]00[ETX]",
        Success,
    };
    QCOMPARE(released.lines, expected);
}

void TestNewburyExchange::messagesAreLoggedBeforeShown()
{
    notifier.reset();
    LogCheckingNotifier checking(*log);
    QVERIFY(startPrinter());
    printer->scriptFault("C", fault(Kind::Status, "40"));
    printer->scriptFault("E", fault(Kind::Status, "02", true));

    QVERIFY(Newbury::Clean());
    QCOMPARE(log->lines.last(), Success);
    QVERIFY(!Newbury::Erase("A", "1"));
    QCOMPARE(checking.messages, (QStringList{ExternalLow, "The requested PECTAB was not found."}));
    QCOMPARE(checking.loggedFirst, (QList<bool>{true, true}));
}

void TestNewburyExchange::portNotThere_data()
{
    QTest::addColumn<QString>("operation");
    for (const char *operation : {"clean", "erase A1", "load 6", "pectab B1", "print AB", "issue", "keep",
                                  "darken", "lighten", "enquiry", "status", "soft reset"})
        QTest::newRow(operation) << operation;
}

void TestNewburyExchange::portNotThere()
{
    QFETCH(QString, operation);
    Newbury::Initialise("/dev/bramholt-no-such-port");
    QVERIFY(!runOperation(operation));
    QCOMPARE(notifier->messages, QStringList{NotOpen});
    QCOMPARE(log->lines, QStringList{NotOpen});
    QCOMPARE(Newbury::PrinterResponse(), QString());
}

void TestNewburyExchange::noPortGiven()
{
    Newbury::Initialise(QString());
    QVERIFY(!Newbury::Print("A1", "AB\r\n"));
    QVERIFY(!Newbury::Keep());
    QCOMPARE(notifier->messages, (QStringList{NotOpen, NotOpen}));
}

void TestNewburyExchange::requestIdNeverRepeatsThePrevious()
{
    QVERIFY(startPrinter());
    requestIds = {42, 42, 42, 57};
    QVERIFY(Newbury::Clean());
    QVERIFY(Newbury::Clean());
    QVERIFY(printer->waitForReceived(2, kWaitMs));
    const QList<QByteArray> frames = printer->received();
    QCOMPARE(frames.at(0).mid(1, 2), QByteArray("42"));
    QCOMPARE(frames.at(1).mid(1, 2), QByteArray("57"));
}

// An answer that comes after its command gave up waits in the port; the next
// command must hand it over as the event loop would, not read it as its own.
void TestNewburyExchange::answerBetweenCommandsIsNotTakenForTheNext()
{
    const int timeOutMs = 300;
    QVERIFY(startPrinter(std::chrono::milliseconds(timeOutMs)));
    Fault late = Normal;
    late.hold = true;
    printer->scriptFault("C", late);
    requestIds = {42, 57};

    const Timed first = timed(*printer, timeOutMs, [] { return Newbury::Clean(); });
    QVERIFY(!first.result);
    QVERIFY2(gaveUpInTime(first, timeOutMs), qPrintable(took(first, timeOutMs)));
    // The answer comes once the command has given up. No event loop runs
    // meanwhile: it waits in the line, wholly, for the next command.
    printer->releaseAnswer();
    const int answerBytes = 4 + 8; // the acknowledge frame and the status frame
    const QDeadlineTimer written(kWaitMs);
    while (printer->unreadByDriver() < answerBytes && !written.hasExpired())
        QThread::msleep(10);
    QCOMPARE(printer->unreadByDriver(), answerBytes);

    Newbury::setTimeOut(kWideTimeOut);
    QVERIFY(Newbury::Clean());
    QCOMPARE(notifier->messages, QStringList{TimeOut});
    QCOMPARE(Newbury::PrinterResponse(), Ack + "[STX]57C[ACK]00[ETX]");
    QVERIFY(log->lines.contains("Received: " + Ack + "[STX]42C[ACK]00[ETX]"));
}

void TestNewburyExchange::requestIdDiffersFromTheLastEight()
{
    QVERIFY(startPrinter());
    requestIds = {10, 11, 12, 13, 14, 15, 16, 17, 12, 17, 10, 30};
    for (int i = 0; i < 9; ++i)
        QVERIFY(Newbury::Clean());
    QVERIFY(printer->waitForReceived(9, kWaitMs));
    QCOMPARE(printer->received().at(8).mid(1, 2), QByteArray("30"));
}

// A print that gave up waits no longer, but the printer carries it out and
// answers late, once the next command is on the line and 50 ms before that
// command's own answer. The late answer must not end the wait: the next print
// was carried out too, and reporting it failed would let the ticket be
// printed again.
void TestNewburyExchange::lateAnswerDuringTheNextCommandIsPassedOver()
{
    const int timeOutMs = 300;
    QVERIFY(startPrinter(std::chrono::milliseconds(timeOutMs)));
    Fault late = Normal;
    late.hold = true;
    Fault behind = fault(Kind::Late);
    behind.delayMs = 50;
    printer->scriptFault("C", late);
    printer->scriptFault("C", behind);
    requestIds = {41, 42};

    const Timed first = timed(*printer, timeOutMs, [] { return Newbury::Clean(); });
    QVERIFY(!first.result);
    QVERIFY2(gaveUpInTime(first, timeOutMs), qPrintable(took(first, timeOutMs)));
    Newbury::setTimeOut(kWideTimeOut);
    std::thread release([this] {
        if (printer->waitForUnread(kWaitMs))
            printer->releaseAnswer();
    });
    const bool taken = Newbury::Clean();
    release.join();
    QVERIFY(taken);
    QCOMPARE(notifier->messages, QStringList{TimeOut});
    QCOMPARE(Newbury::PrinterResponse(), Ack + "[STX]42C[ACK]00[ETX]");
    QVERIFY(log->lines.contains("Passed over an answer to another command: " + Ack + "[STX]41C[ACK]00[ETX]"));
    QCOMPARE(log->lines.last(), Success);
}

// A line that keeps talking neither grows the answer text nor hides the
// time-out.
void TestNewburyExchange::talkingLineKeepsABoundedAnswer()
{
    // Talk must reach the driver before its deadline.
    QVERIFY(startPrinter(std::chrono::milliseconds(kPartialTimeOutMs)));
    Fault chatter = fault(Kind::Chatter);
    // The talk outlasts the deadline by far, so a wait that it kept alive shows.
    chatter.delayMs = 120 * kPartialTimeOutMs;
    printer->scriptFault("C", chatter);

    const Timed run = timed(*printer, kPartialTimeOutMs, [] { return Newbury::Clean(); });
    QVERIFY(!run.result);
    QVERIFY2(gaveUpInTime(run, kPartialTimeOutMs), qPrintable(took(run, kPartialTimeOutMs)));
    QCOMPARE(notifier->messages, QStringList{TimeOut});
    const QString response = Newbury::PrinterResponse();
    QVERIFY2(response.size() <= 4 * 82, qPrintable(QString::number(response.size())));
    QVERIFY(response.endsWith(Ack.repeated(4)));
}

void TestNewburyExchange::printerUnpluggedAndPluggedBack_data()
{
    QTest::addColumn<bool>("commandWhileUnplugged");
    QTest::newRow("plugged back before the next command") << false;
    QTest::newRow("a command while unplugged") << true;
}

// The printer's path is a link to its device, as a udev name is: unplugging
// removes the device, plugging back in makes a new one under the same name.
void TestNewburyExchange::printerUnpluggedAndPluggedBack()
{
    QFETCH(bool, commandWhileUnplugged);
    QTemporaryDir dir;
    const QString link = dir.filePath("printer");
    QVERIFY(startPrinter());
    QVERIFY(QFile::link(printer->devicePath(), link));
    Newbury::Initialise(link);
    QVERIFY(Newbury::Clean());

    printer->stop();
    QVERIFY(QFile::remove(link));
    if (commandWhileUnplugged) {
        QVERIFY(!Newbury::Clean());
        QCOMPARE(notifier->messages, QStringList{NotOpen});
        QVERIFY(!Newbury::Keep());
        QCOMPARE(notifier->messages, (QStringList{NotOpen, NotOpen}));
    }

    PrinterEmulator pluggedBack;
    QVERIFY(pluggedBack.start());
    QVERIFY(QFile::link(pluggedBack.devicePath(), link));
    notifier->messages.clear();
    QVERIFY(Newbury::Clean());
    QVERIFY(!Newbury::Print("A1", "AB\r\n")); // the new printer holds no PECTAB yet
    QCOMPARE(notifier->messages, QStringList{"The requested PECTAB was not found."});
    QVERIFY(pluggedBack.waitForReceived(2, kWaitMs));
    QCOMPARE(pluggedBack.received().at(0).at(3), 'C');
    Newbury::Initialise(QString());
}

// The port fails while a command waits for its answer: the wait ends there,
// not at the deadline.
void TestNewburyExchange::unpluggedDuringTheWait()
{
    QVERIFY(startPrinter(kWideTimeOut));
    printer->scriptFault("C", fault(Kind::Silence));
    std::thread unplug([this] {
        printer->waitForReceived(1, kWaitMs);
        printer->stop();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    const bool result = Newbury::Clean();
    const qint64 ms = elapsed.elapsed();
    unplug.join();
    QVERIFY(!result);
    QVERIFY2(ms < kWaitMs / 2, qPrintable(QString::number(ms)));
    QCOMPARE(notifier->messages, QStringList{TimeOut});
}

// A device that went away keeps waking a port left open on it; the driver
// lets go of it, so the event loop idles until the next command.
void TestNewburyExchange::unpluggedPrinterCostsNoCpuBetweenCommands()
{
    // Through a link, as a udev name: a pseudo-terminal's number is free for
    // another process to take once it is gone, so its bare path may answer again.
    QTemporaryDir dir;
    const QString link = dir.filePath("printer");
    QVERIFY(startPrinter());
    QVERIFY(QFile::link(printer->devicePath(), link));
    Newbury::Initialise(link);
    QVERIFY(Newbury::Clean());
    printer->stop();
    QVERIFY(QFile::remove(link));

    const auto threadCpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    const double before = threadCpuMs();
    QTest::qWait(300);
    const double used = threadCpuMs() - before;
    QVERIFY2(used < 60, qPrintable(QString::number(used) + " ms of CPU in 300 ms"));
    QVERIFY(!Newbury::Clean());
    QCOMPARE(notifier->messages, QStringList{NotOpen});
}

void TestNewburyExchange::unsentByteIsNoSuccess_data()
{
    QTest::addColumn<QString>("operation");
    for (const char *operation : {"issue", "keep", "darken", "lighten"})
        QTest::newRow(operation) << operation;
}

// A command that awaits no answer succeeds only when its byte has gone out.
void TestNewburyExchange::unsentByteIsNoSuccess()
{
    QFETCH(QString, operation);
    const int timeOutMs = 200;
    QVERIFY(startPrinter(std::chrono::milliseconds(timeOutMs)));
    printer->holdInput(true);
    // More than the terminal holds: the line is full behind it.
    const Timed filling =
        timed(*printer, timeOutMs, [] { return Newbury::PECTAB("B", "1", QString(200'000, u'x'), true); });
    QVERIFY(!filling.result);
    QVERIFY2(gaveUpInTime(filling, timeOutMs), qPrintable(took(filling, timeOutMs)));
    QCOMPARE(notifier->messages, QStringList{TimeOut});

    const Timed unsent = timed(*printer, timeOutMs, [&] { return runOperation(operation); });
    QVERIFY(!unsent.result);
    QVERIFY2(gaveUpInTime(unsent, timeOutMs), qPrintable(took(unsent, timeOutMs)));
    QCOMPARE(notifier->messages, (QStringList{TimeOut, TimeOut}));
    QCOMPARE(log->lines.last(), TimeOut);
    QVERIFY(!log->lines.contains(Success));
}

QTEST_GUILESS_MAIN(TestNewburyExchange)
#include "tst_newburyexchange.moc"
