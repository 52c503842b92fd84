/*
 * Drives the emulator from the driver's side of its pseudo-terminal, through RawLine. init gives
 * every test a freshly started emulator, and cleanup destroys it afterwards. A test writes frames
 * built with blockFrame and compares what it reads back with answer(), the reply the emulator
 * should give. Data-driven tests cover check bytes, block commands, single-byte commands, scripted
 * faults and fault-script lines; the others cover slots, tickets, held input, held answers, reset,
 * pacing, the record file, reopening through QSerialPort and the standalone program. kWaitMs only
 * bounds a wait, and a short readFor checks that nothing more arrives.
 */
#include "peers/printer/FaultScript.h"
#include "peers/printer/PrinterEmulator.h"
#include "peers/printer/RawLine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

using Fault = PrinterEmulator::Fault;
// Registering the type lets Fault be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Fault)

namespace {

const QByteArray SOH("\x01");
const QByteArray STX("\x02");
const QByteArray ETX("\x03");
const QByteArray EOT("\x04");
const QByteArray ACK("\x06");
const QByteArray NAK("\x15");
const QByteArray SUB("\x1a");
const QByteArray pound("\xa3"); // ISO-8859-1
const QByteArray ackFrame("\x02\x1d\x06\x03", 4);
const QByteArray checksumFailure("\x02\x1d\x15\x03", 4);
// Two definition lines of exactly 8 bytes each, ending in CR LF: a slot loaded with these needs
// exactly two print rows.
const QByteArray twoLines("0100L1\r\n0200L1\r\n");
// How long a test waits for what must come: a loaded machine may be many
// times slower, and a wait ends as soon as its bytes are there.
constexpr int kWaitMs = 60000;

using Line = RawLine;

QByteArray frame(const QByteArray &body)
{
    return blockFrame(body);
}

// The acknowledge frame and the status frame that `body`'s request should get.
QByteArray answer(const QByteArray &body, bool nak, const QByteArray &code)
{
    // Takes the body's first three bytes, the two request digits and the command letter: "12C0"
    // gives "12C". A body that is already three bytes, such as "20P", works the same way.
    return ackFrame + STX + body.left(3) + (nak ? NAK : ACK) + code + ETX;
}

QByteArray ok(const QByteArray &body)
{
    return answer(body, false, "00");
}

qint64 monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The same clock that the emulator stamps its record lines and lastAnswerWrittenAtUs with, so
    // the values can be compared directly.
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The parameters follow Fault's fields in order, and their defaults match Fault's own, so
// fault(kind) equals a default Fault with only its kind set. Callers set hold and stripe
// themselves.
Fault fault(Fault::Kind kind, const QByteArray &code = "00", bool nak = false, int pieceSize = 1,
            int pauseMs = 0, int delayMs = 0)
{
    Fault f;
    f.kind = kind;
    f.code = code;
    f.nak = nak;
    f.pieceSize = pieceSize;
    f.pauseMs = pauseMs;
    f.delayMs = delayMs;
    return f;
}

} // namespace

class TestPrinterEmulator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void checkByteDecidesAcceptance_data();
    void checkByteDecidesAcceptance();
    void blockCommands_data();
    void blockCommands();
    void pectabFillsAndEraseEmptiesSlot();
    void printRecordsRowsAndStripe();
    void abandonedFrameIsDropped();
    void singleByteCommands_data();
    void singleByteCommands();
    void faults_data();
    void faults();
    void faultedPrintTakesEffectUnlessRejected_data();
    void faultedPrintTakesEffectUnlessRejected();
    void faultsAreUsedOnceInOrder();
    void stripeFaultWaitsForItsTicket();
    void chatterPrecedesTheAnswer();
    void vanishedDeviceIsGone();
    void heldInputWaitsInTheLine();
    void heldAnswerGoesPieceByPieceAsReleased();
    void resetForgetsStateAndUnreadAnswers();
    void pacesTheLineAtTheSetBaud();
    void recordsFramesAndTicketsToFile();
    void recordTimesStampEveryLine();
    void serialPortCanCloseAndReopen();
    void faultLines_data();
    void faultLines();
    void standaloneProgram();
    void standaloneProgramRejectsBadFaultFile();

private:
    // Sends `body` framed and returns the whole block answer.
    QByteArray exchange(const Line &line, const QByteArray &body);

    std::unique_ptr<PrinterEmulator> emulator;
};

void TestPrinterEmulator::init()
{
    // A new emulator per test keeps slots, faults and received frames from carrying over between
    // tests.
    emulator = std::make_unique<PrinterEmulator>();
    QString error;
    QVERIFY2(emulator->start(&error), qPrintable(error));
}

void TestPrinterEmulator::cleanup()
{
    // The emulator is destroyed here, so the next init opens a fresh terminal.
    emulator.reset();
}

QByteArray TestPrinterEmulator::exchange(const Line &line, const QByteArray &body)
{
    line.write(frame(body));
    // An acknowledge frame and a 2-character status frame: 4 + 8 bytes.
    return line.read(12, kWaitMs);
}

void TestPrinterEmulator::checkByteDecidesAcceptance_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    // The check byte 'u' follows from XOR: 01 ^ '1' ^ '2' ^ 'C' ^ '0' ^ 04 = 0x75. The two pectab
    // rows differ by one bit in the flag, and so do their check bytes 'c' and 'b'.
    const QByteArray accepted12C = ackFrame + STX + "12C" + ACK + "00" + ETX;
    QTest::newRow("clean") << SOH + "12C0" + EOT + "u" << accepted12C;
    QTest::newRow("erase") << SOH + "37EA1" + EOT + "4" << ackFrame + STX + "37E" + ACK + "00" + ETX;
    QTest::newRow("load") << SOH + "55L600" + EOT + "\x7f" << ackFrame + STX + "55L" + ACK + "00" + ETX;
    QTest::newRow("pectab flagged") << SOH + "64P1B1v" + EOT + "c"
                                    << ackFrame + STX + "64P" + ACK + "00" + ETX;
    QTest::newRow("pectab unflagged")
        << SOH + "64P0B1v" + EOT + "b" << ackFrame + STX + "64P" + ACK + "00" + ETX;
    // 'v' is 'u' plus one.
    QTest::newRow("check byte off by one") << SOH + "12C0" + EOT + "v" << checksumFailure;
    // The body "12C1" would need a different check byte than "12C0", yet 'u' is sent.
    QTest::newRow("check byte of another frame") << SOH + "12C1" + EOT + "u" << checksumFailure;
    // '$' is left out of the check byte, so this frame is whole; its letter is '$'.
    QTest::newRow("dollar skipped") << SOH + "12$C0" + EOT + "u" << ackFrame + STX + "12$" + NAK + "95" + ETX;
    // Counting '$' would give 'u' ^ '$', and that check byte is refused, which shows the emulator
    // leaves '$' out.
    QTest::newRow("dollar counted") << SOH + "12$C0" + EOT + char('u' ^ '$') << checksumFailure;
}

void TestPrinterEmulator::checkByteDecidesAcceptance()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);

    Line line(emulator->devicePath());
    QVERIFY(line.isOpen());
    line.write(bytes);
    QCOMPARE(line.read(expected.size(), kWaitMs), expected);
    QCOMPARE(line.readFor(30), QByteArray());
    // The frame is recorded exactly as sent, whether or not it was accepted.
    QCOMPARE(emulator->received(), QList<QByteArray>{bytes});
}

void TestPrinterEmulator::blockCommands_data()
{
    QTest::addColumn<QList<QByteArray>>("setup");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("nak");
    QTest::addColumn<QByteArray>("code");

    // Each setup body goes through exchange first and must get a plain "00" answer before the body
    // under test is sent.
    const QList<QByteArray> none;
    const QList<QByteArray> a1Loaded{"11P1A1" + twoLines + "v"};
    const QList<QByteArray> p02Loaded{"11P0A1" + twoLines + "v"};

    QTest::newRow("clean") << none << QByteArray("12C0") << false << QByteArray("00");
    // In these rows, malformed bodies expect code 03, prints to an empty or erased slot 02, and an
    // unknown letter 95.
    QTest::newRow("clean, other field") << none << QByteArray("12C1") << true << QByteArray("03");
    QTest::newRow("load") << none << QByteArray("13L600") << false << QByteArray("00");
    QTest::newRow("load without 00") << none << QByteArray("13L6") << true << QByteArray("03");
    QTest::newRow("erase empty slot") << none << QByteArray("14EA1") << false << QByteArray("00");
    QTest::newRow("erase, bad slot name") << none << QByteArray("14Ea1") << true << QByteArray("03");
    QTest::newRow("pectab") << none << "15P1A1" + twoLines + "v" << false << QByteArray("00");
    QTest::newRow("pectab, no lines") << none << QByteArray("15P1A1v") << false << QByteArray("00");
    // A trailing "010" is shorter than a definition line, so the whole pectab is refused.
    QTest::newRow("pectab, short line") << none << "15P1A1" + twoLines + "010v" << true << QByteArray("03");
    QTest::newRow("pectab, line without CR LF")
        << none << QByteArray("15P1A10100L1xxv") << true << QByteArray("03");
    QTest::newRow("pectab without v") << none << "15P1A1" + twoLines << true << QByteArray("03");
    // Only the flags 0 and 1 are accepted.
    QTest::newRow("pectab, flag 2") << none << "15P2A1" + twoLines + "v" << true << QByteArray("03");
    QTest::newRow("print, empty slot")
        << none << QByteArray("16D0A1AB\r\nCD\r\n0F") << true << QByteArray("02");
    QTest::newRow("print, erased slot") << QList<QByteArray>{a1Loaded.first(), "12EA1"}
                                        << QByteArray("16D0A1AB\r\nCD\r\n0F") << true << QByteArray("02");
    QTest::newRow("print with stripe")
        << a1Loaded << QByteArray("16D0A1AB\r\nCD\r\n0F3A") << false << QByteArray("00");
    // Two rows, the second empty, and no stripe after them: the row count matches the slot's two
    // lines, so the print is accepted.
    QTest::newRow("print without stripe")
        << p02Loaded << QByteArray("16D0A1AB\r\n\r\n") << false << QByteArray("00");
    // The row count must equal the slot's number of definition lines: one row too few or too many
    // is refused, and nothing is printed.
    QTest::newRow("print, a row too few")
        << a1Loaded << QByteArray("16D0A1AB\r\n0F") << true << QByteArray("03");
    QTest::newRow("print, a row too many")
        << a1Loaded << QByteArray("16D0A1AB\r\nCD\r\nEF\r\n0F") << true << QByteArray("03");
    QTest::newRow("print, stripe not hex")
        << a1Loaded << QByteArray("16D0A1AB\r\nCD\r\n0G") << true << QByteArray("03");
    QTest::newRow("print without 0") << a1Loaded << QByteArray("16DA1AB\r\nCD\r\n0F") << true
                                     << QByteArray("03");
    QTest::newRow("unknown letter") << none << QByteArray("17Q0") << true << QByteArray("95");
    QTest::newRow("request id not digits") << none << QByteArray("1xC0") << true << QByteArray("03");
}

void TestPrinterEmulator::blockCommands()
{
    QFETCH(QList<QByteArray>, setup);
    QFETCH(QByteArray, body);
    QFETCH(bool, nak);
    QFETCH(QByteArray, code);

    Line line(emulator->devicePath());
    for (const QByteArray &step : setup)
        QCOMPARE(exchange(line, step), ok(step));

    QCOMPARE(exchange(line, body), answer(body, nak, code));
    QCOMPARE(line.readFor(30), QByteArray());
    // A ticket is expected only when the body is a print (third byte 'D') that was answered with
    // ACK.
    QCOMPARE(emulator->tickets().size(), body.at(2) == 'D' && !nak ? 1 : 0);
}

void TestPrinterEmulator::pectabFillsAndEraseEmptiesSlot()
{
    Line line(emulator->devicePath());
    QCOMPARE(exchange(line, "20P1B1" + twoLines + "v"), ok("20P"));
    // A pectab with no lines still creates its slot, with empty definitions.
    QCOMPARE(exchange(line, "21P0C1v"), ok("21P"));
    QCOMPARE(emulator->pectabSlots(), (QHash<QString, QByteArray>{{"B1", twoLines}, {"C1", QByteArray()}}));

    // Loading B1 again replaces its lines instead of adding to them.
    QCOMPARE(exchange(line, "22P1B10300L1\r\nv"), ok("22P"));
    QCOMPARE(emulator->pectabSlots().value("B1"), QByteArray("0300L1\r\n"));

    QCOMPARE(exchange(line, "23EB1"), ok("23E"));
    // Erasing removes the key itself, not just its lines.
    QCOMPARE(emulator->pectabSlots().keys(), QList<QString>{"C1"});
}

void TestPrinterEmulator::printRecordsRowsAndStripe()
{
    Line line(emulator->devicePath());
    QCOMPARE(exchange(line, "30P1K1" + twoLines + "0300L1\r\nv"), ok("30P"));
    // A pound sign goes as one ISO-8859-1 byte; '$' travels but leaves the check byte alone.
    const QByteArray data = "FARE " + pound + "12.50\r\n\r\n$ONE\r\n0F3A";
    QCOMPARE(exchange(line, "31D0K1" + data), ok("31D"));

    const QList<PrinterEmulator::PrintedTicket> tickets = emulator->tickets();
    QCOMPARE(tickets.size(), 1);
    QCOMPARE(tickets.at(0).pectabId, QString("K1"));
    // Rows are kept without their CR LF, and an empty row stays in the list as an empty entry.
    QCOMPARE(tickets.at(0).rows, (QList<QByteArray>{"FARE " + pound + "12.50", "", "$ONE"}));
    QCOMPARE(tickets.at(0).stripe, QByteArray("0F3A"));
}

void TestPrinterEmulator::abandonedFrameIsDropped()
{
    // A driver that gave up mid-frame must not swallow its next frame.
    QTemporaryDir dir;
    const QString record = dir.filePath("record.txt");
    emulator->setRecordFile(record);
    Line line(emulator->devicePath());
    // An incomplete frame with neither EOT nor check byte, so the emulator can only give up on it.
    line.write(SOH + "12C");
    // Sent once the emulator has dropped the stalled frame, however late it looked.
    const auto dropped = [&] {
        QFile file(record);
        // No answer comes for a dropped frame; the record's "incomplete" line with the frame's hex
        // bytes is the only sign of it.
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("incomplete 01 31 32 43");
    };
    QTRY_VERIFY_WITH_TIMEOUT(dropped(), kWaitMs);
    QCOMPARE(line.readFor(30), QByteArray());
    QCOMPARE(exchange(line, "13C0"), ok("13C"));
    // Only the complete frame is counted; the dropped bytes never show up in received().
    QCOMPARE(emulator->received(), QList<QByteArray>{frame("13C0")});
}

void TestPrinterEmulator::singleByteCommands_data()
{
    QTest::addColumn<char>("byte");
    QTest::addColumn<QByteArray>("start"); // empty: no answer

    // [ENQ] and [BEL] answers vary in length, so only their start and the closing ETX are checked;
    // [EM] gets a fixed four bytes; DC1 to DC4 get no answer.
    QTest::newRow("[ENQ]") << '\x05' << QByteArray("\x02\x05");
    QTest::newRow("[BEL]") << '\x07' << QByteArray("\x02\x07");
    QTest::newRow("[EM]") << '\x19' << QByteArray("\x02\x19\x06\x03");
    QTest::newRow("[DC1]") << '\x11' << QByteArray();
    QTest::newRow("[DC2]") << '\x12' << QByteArray();
    QTest::newRow("[DC3]") << '\x13' << QByteArray();
    QTest::newRow("[DC4]") << '\x14' << QByteArray();
}

void TestPrinterEmulator::singleByteCommands()
{
    QFETCH(char, byte);
    QFETCH(QByteArray, start);

    Line line(emulator->devicePath());
    line.write(QByteArray(1, byte));
    // The answer's length is not fixed, so the read stops at the first ETX; an empty start means
    // 100 ms of silence is expected instead.
    const QByteArray got = start.isEmpty() ? line.readFor(100) : line.read(200, kWaitMs, '\x03');
    // A command without an answer may still be on its way in on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(emulator->received(), QList<QByteArray>{QByteArray(1, byte)}, kWaitMs);
    if (start.isEmpty()) {
        QCOMPARE(got, QByteArray());
        return;
    }
    QVERIFY2(got.startsWith(start) && got.endsWith('\x03'), got.toHex(' ').constData());
    if (byte == '\x07')
        QVERIFY(!got.contains('.'));
    QCOMPARE(line.readFor(30), QByteArray());
}

void TestPrinterEmulator::faults_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<Fault>("scripted");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("minElapsedMs");

    using K = Fault::Kind;
    const QByteArray clean = frame("12C0");
    const QByteArray em("\x19");
    const QByteArray emAnswer("\x02\x19\x06\x03");

    QTest::newRow("status nak") << "C" << fault(K::Status, "38", true) << clean << answer("12C", true, "38")
                                << 0;
    QTest::newRow("status ack") << "C" << fault(K::Status, "30") << clean << answer("12C", false, "30") << 0;
    // 40 characters: the code "65" followed by 38 zeros.
    QTest::newRow("long status") << "C" << fault(K::LongStatus, "65", true) << clean
                                 << answer("12C", true, "65" + QByteArray(38, '0')) << 0;
    QTest::newRow("checksum failure") << "C" << fault(K::ChecksumFailure) << clean << checksumFailure << 0;
    // An empty expectation is checked as 150 ms with nothing read.
    QTest::newRow("silence") << "C" << fault(K::Silence) << clean << QByteArray() << 0;
    // Twelve bytes in pieces of three make four pieces with three 20 ms pauses between them, so at
    // least 60 ms pass.
    QTest::newRow("split") << "C" << fault(K::Split, "00", false, 3, 20) << clean << ok("12C") << 60;
    // For request 12 the status frame here carries 13 instead.
    QTest::newRow("other request id") << "C" << fault(K::OtherRequestId) << clean << ok("13C") << 0;
    QTest::newRow("sub after ack") << "C" << fault(K::SubAfterAck) << clean
                                   << ackFrame + SUB + STX + "12C" + ACK + "00" + ETX << 0;
    QTest::newRow("sub in status") << "C" << fault(K::SubAfterStatusStx) << clean
                                   << ackFrame + STX + SUB + "12C" + ACK + "00" + ETX << 0;
    QTest::newRow("partial") << "C" << fault(K::Partial) << clean << ackFrame + STX + "12C" + ACK << 0;
    QTest::newRow("late") << "C" << fault(K::Late, "00", false, 1, 0, 80) << clean << ok("12C") << 80;
    QTest::newRow("[EM] silence") << "[EM]" << fault(K::Silence) << em << QByteArray() << 0;
    // Four bytes in single-byte pieces leave three 15 ms gaps, so at least 45 ms.
    QTest::newRow("[EM] split") << "[EM]" << fault(K::Split, "00", false, 1, 15) << em << emAnswer << 45;
    QTest::newRow("[EM] late") << "[EM]" << fault(K::Late, "00", false, 1, 0, 50) << em << emAnswer << 50;
}

void TestPrinterEmulator::faults()
{
    QFETCH(QString, command);
    QFETCH(Fault, scripted);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QFETCH(int, minElapsedMs);

    Line line(emulator->devicePath());
    emulator->scriptFault(command, scripted);
    QElapsedTimer timer;
    timer.start();
    line.write(bytes);
    if (expected.isEmpty()) {
        QCOMPARE(line.readFor(150), QByteArray());
    } else {
        QCOMPARE(line.read(expected.size(), kWaitMs), expected);
        QVERIFY2(timer.elapsed() >= minElapsedMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(line.readFor(30), QByteArray());
    }

    // Used up: the same command is answered normally again.
    line.write(bytes);
    const QByteArray normal = command == "[EM]" ? QByteArray("\x02\x19\x06\x03") : ok("12C");
    QCOMPARE(line.read(normal.size(), kWaitMs), normal);
}

void TestPrinterEmulator::faultedPrintTakesEffectUnlessRejected_data()
{
    QTest::addColumn<Fault>("scripted");
    QTest::addColumn<bool>("printed");

    using K = Fault::Kind;
    QTest::newRow("nak status") << fault(K::Status, "38", true) << false;
    QTest::newRow("checksum failure") << fault(K::ChecksumFailure) << false;
    QTest::newRow("ack status") << fault(K::Status, "30") << true;
    QTest::newRow("silence") << fault(K::Silence) << true;
    QTest::newRow("partial") << fault(K::Partial) << true;
}

void TestPrinterEmulator::faultedPrintTakesEffectUnlessRejected()
{
    QFETCH(Fault, scripted);
    QFETCH(bool, printed);

    Line line(emulator->devicePath());
    // A slot with no lines, so the print "41D0A1", with no rows and no stripe, fits it.
    QCOMPARE(exchange(line, "40P0A1v"), ok("40P"));
    emulator->scriptFault("D", scripted);
    line.write(frame("41D0A1"));
    // Commands are handled in turn: once the next one is answered, the print is behind it.
    line.write(frame("42C0"));
    // readUntil is used because the faulted print's answer, whole, cut or missing, may come before
    // the clean's answer.
    QVERIFY(line.readUntil(ok("42C"), kWaitMs).endsWith(ok("42C")));
    QCOMPARE(emulator->tickets().size(), printed ? 1 : 0);
}

void TestPrinterEmulator::faultsAreUsedOnceInOrder()
{
    Line line(emulator->devicePath());
    // Two faults for the same command are queued and used in the order they were scripted.
    emulator->scriptFault("C", fault(Fault::Kind::Status, "30"));
    emulator->scriptFault("C", fault(Fault::Kind::Status, "40"));
    emulator->scriptFault("D", fault(Fault::Kind::Silence));

    QCOMPARE(exchange(line, "50C0"), answer("50C", false, "30"));
    QCOMPARE(exchange(line, "51C0"), answer("51C", false, "40"));
    QCOMPARE(exchange(line, "52C0"), ok("52C"));
    // A readFor that finds nothing shows that no answer of an earlier command is still coming.
    QCOMPARE(line.readFor(150).size(), 0);
    // Silence answers nothing at all, even for a print to a slot that was never loaded.
    line.write(frame("53D0A1"));
    QCOMPARE(line.readFor(150), QByteArray());

    emulator->scriptFault("C", fault(Fault::Kind::Silence));
    // clearFaults also drops the Silence just queued, so the next clean gets a normal answer.
    emulator->clearFaults();
    QCOMPARE(exchange(line, "54C0"), ok("54C"));
}

void TestPrinterEmulator::stripeFaultWaitsForItsTicket()
{
    Line line(emulator->devicePath());
    QCOMPARE(exchange(line, "40P1B10100L1\r\nv"), ok("40P"));
    Fault refuse = fault(Fault::Kind::Status, "05", true);
    refuse.stripe = "b4e1";
    emulator->scriptFault("D", refuse);
    emulator->scriptFault("D", fault(Fault::Kind::Status, "30"));

    // The fault for any print comes second in the list but fits first; the
    // stripe's fault waits, whatever the letter case, for its own ticket, once.
    QCOMPARE(exchange(line, "41D0B1ONE\r\n0F0F"), answer("41D", false, "30"));
    QCOMPARE(exchange(line, "42D0B1TWO\r\n0F0F"), ok("42D"));
    // The stripe fault lets a clean pass by, just as it let the earlier prints pass.
    QCOMPARE(exchange(line, "43C0"), ok("43C"));
    // Upper-case "B4E1" matches the fault's "b4e1".
    QCOMPARE(exchange(line, "44D0B1THREE\r\nB4E1"), answer("44D", true, "05"));
    QCOMPARE(exchange(line, "45D0B1THREE\r\nB4E1"), ok("45D"));

    QStringList printed;
    for (const PrinterEmulator::PrintedTicket &t : emulator->tickets())
        printed << QString::fromLatin1(t.rows.value(0));
    // The print refused with NAK is not among the tickets; the same ticket sent again is printed,
    // so THREE appears once.
    QCOMPARE(printed, QStringList({"ONE", "TWO", "THREE"}));
}

// A line that keeps talking: acknowledge frames at the line's rate, then the
// command's own answer.
void TestPrinterEmulator::chatterPrecedesTheAnswer()
{
    Line line(emulator->devicePath());
    // delayMs sets how long the chatter goes on, here 100 ms.
    emulator->scriptFault("C", fault(Fault::Kind::Chatter, "00", false, 1, 0, 100));
    QElapsedTimer timer;
    timer.start();
    line.write(frame("12C0"));
    const QByteArray got = line.readUntil(ok("12C"), kWaitMs);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(got.endsWith(ok("12C")), got.right(40).toHex(' ').constData());
    const QByteArray chatter = got.chopped(ok("12C").size());
    // Everything before the real answer must consist of whole acknowledge frames only.
    QCOMPARE(chatter, ackFrame.repeated(chatter.size() / ackFrame.size()));
    // 4 bytes of 11 bits at 115,200 baud: a frame every 382 us, 262 in 100 ms.
    QVERIFY2(chatter.size() / ackFrame.size() > 200 && chatter.size() / ackFrame.size() <= 262,
             qPrintable(QString::number(chatter.size() / ackFrame.size())));
    QVERIFY2(elapsed >= 100, qPrintable(QString::number(elapsed)));
}

// A printer that takes no bytes leaves a frame in the line until it takes
// them again.
// The print is carried out, then the line hangs up unanswered and the
// device's path names nothing; what follows never arrives.
void TestPrinterEmulator::vanishedDeviceIsGone()
{
    const QString path = emulator->devicePath();
    Line line(path);
    QCOMPARE(exchange(line, "40P0A1v"), ok("40P"));
    emulator->scriptFault("D", fault(Fault::Kind::Vanish));
    line.write(frame("41D0A1"));
    // Opening the path again is polled until it fails, which is how the test sees that the
    // terminal has closed.
    QTRY_VERIFY_WITH_TIMEOUT(!Line(path).isOpen(), kWaitMs);
    QCOMPARE(line.readFor(100), QByteArray());
    QCOMPARE(emulator->tickets().size(), 1);
    // Both the pectab and the unanswered print count as received.
    QCOMPARE(emulator->received().size(), 2);
}

void TestPrinterEmulator::heldInputWaitsInTheLine()
{
    Line line(emulator->devicePath());
    emulator->holdInput(true);
    line.write(frame("12C0"));
    QCOMPARE(line.readFor(150), QByteArray());
    // The frame waits in the terminal untaken, so nothing is counted as received yet.
    QVERIFY(emulator->received().isEmpty());
    emulator->holdInput(false);
    // Once input resumes, the waiting frame is taken and answered as usual.
    QCOMPARE(line.read(ok("12C").size(), kWaitMs), ok("12C"));
}

// A held answer goes only as the test releases it, a split one a piece per
// release; the next command waits in the line meanwhile.
void TestPrinterEmulator::heldAnswerGoesPieceByPieceAsReleased()
{
    Line line(emulator->devicePath());
    // A twelve-byte answer in four-byte pieces: three pieces, each needing its own release.
    Fault held = fault(Fault::Kind::Split, "00", false, 4);
    held.hold = true;
    emulator->scriptFault("C", held);
    line.write(frame("12C0"));
    // Waiting until the frame has been taken ensures the hold has begun before the silence is
    // checked.
    QVERIFY(emulator->waitForReceived(1, kWaitMs));
    QCOMPARE(line.readFor(150), QByteArray());
    line.write(frame("13C0"));
    // The emulator is busy with the held answer, so the second frame stays unread in the line.
    QVERIFY(emulator->waitForUnread(kWaitMs));
    QCOMPARE(emulator->received().size(), 1);

    emulator->releaseAnswer();
    QCOMPARE(line.read(4, kWaitMs), ackFrame);
    QCOMPARE(line.readFor(150), QByteArray());
    emulator->releaseAnswer();
    // The two further releases let out the remaining two pieces.
    emulator->releaseAnswer();
    QCOMPARE(line.read(8, kWaitMs), ok("12C").mid(4));
    // Used up: the next command is answered at once.
    QCOMPARE(line.read(12, kWaitMs), ok("13C"));
}

void TestPrinterEmulator::resetForgetsStateAndUnreadAnswers()
{
    Line line(emulator->devicePath());
    QCOMPARE(exchange(line, "55P0A1v"), ok("55P"));
    QCOMPARE(exchange(line, "56D0A1"), ok("56D"));
    // This fault must be forgotten by reset: afterwards the print gets an answer rather than
    // silence.
    emulator->scriptFault("D", fault(Fault::Kind::Silence));
    line.write(frame("57C0")); // answered, never read
    // Wholly in the line's input queue, where a reset must find it.
    QTRY_COMPARE_WITH_TIMEOUT(line.waiting(), int(ok("57C").size()), kWaitMs);

    emulator->reset();
    QVERIFY(emulator->pectabSlots().isEmpty());
    QVERIFY(emulator->tickets().isEmpty());
    QVERIFY(emulator->received().isEmpty());
    // The answer that was left unread is dropped from the line, so none of it reaches the driver
    // after reset.
    QCOMPARE(line.readFor(30), QByteArray());
    // Code 02 shows that the slot loaded before the reset is gone.
    QCOMPARE(exchange(line, "58D0A1"), answer("58D", true, "02"));
}

void TestPrinterEmulator::pacesTheLineAtTheSetBaud()
{
    emulator->setBaud(9600);
    Line line(emulator->devicePath());
    const qint64 beforeUs = monotonicUs();
    QCOMPARE(exchange(line, "60C0"), ok("60C"));
    const qint64 afterUs = monotonicUs();

    // 7 bytes in and 12 out at 11 bits a byte.
    const qint64 wireUs = 19 * 11 * 1'000'000LL / 9600;
    QVERIFY2(afterUs - beforeUs >= wireUs, qPrintable(QString::number(afterUs - beforeUs)));
    // Read at once, as a benchmark would: already this answer's time, not the last one's.
    const qint64 writtenUs = emulator->lastAnswerWrittenAtUs();
    QVERIFY2(writtenUs >= beforeUs + wireUs, qPrintable(QString::number(writtenUs - beforeUs)));
    // The stamp must not lie after the moment it is read.
    QVERIFY(writtenUs <= monotonicUs());
}

void TestPrinterEmulator::recordsFramesAndTicketsToFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("record.txt");
    emulator->setRecordFile(path);
    Line line(emulator->devicePath());
    QCOMPARE(exchange(line, "70P1A10100L1\r\nv"), ok("70P"));
    QCOMPARE(exchange(line, "71D0A1AB\r\n0F"), ok("71D"));
    // A single byte, DC2, which gets no answer and is recorded as "recv 12".
    line.write("\x12");
    // Once three items are received, the record lines for all of them have been written.
    QVERIFY(emulator->waitForReceived(3, kWaitMs));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The ticket's lines come between the print's "recv" and its "sent", so a ticket is recorded
    // before its answer goes. Hex is upper case, with one blank between bytes.
    const QStringList expected{
        "recv " + frame("70P1A10100L1\r\nv").toHex(' ').toUpper(),
        "sent " + ok("70P").toHex(' ').toUpper(),
        "recv " + frame("71D0A1AB\r\n0F").toHex(' ').toUpper(),
        "ticket A1 rows 1",
        "row 1: AB",
        "stripe 0F",
        "sent " + ok("71D").toHex(' ').toUpper(),
        "recv 12",
    };
    QCOMPARE(lines, expected);
}

void TestPrinterEmulator::recordTimesStampEveryLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("record.txt");
    emulator->setRecordFile(path);
    emulator->setRecordTimes(true);
    Line line(emulator->devicePath());
    const qint64 beforeUs = monotonicUs();
    QCOMPARE(exchange(line, "72C0"), ok("72C"));
    const qint64 afterUs = monotonicUs();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    qint64 previousUs = beforeUs;
    for (const QString &entry : lines) {
        const qint64 us = entry.section(' ', 0, 0).toLongLong();
        // Timestamps must not go backwards and must lie within the span of the exchange.
        QVERIFY2(us >= previousUs && us <= afterUs, qPrintable(entry));
        previousUs = us;
    }
    QCOMPARE(lines.at(0).section(' ', 1), "recv " + frame("72C0").toHex(' ').toUpper());
    QCOMPARE(lines.at(1).section(' ', 1), "sent " + ok("72C").toHex(' ').toUpper());
}

void TestPrinterEmulator::serialPortCanCloseAndReopen()
{
    // Set up as the driver sets up its port; the terminal must survive the close.
    for (const QByteArray &body : {QByteArray("80C0"), QByteArray("81C0")}) {
        QSerialPort port(emulator->devicePath());
        port.setBaudRate(QSerialPort::Baud115200);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::EvenParity);
        port.setStopBits(QSerialPort::OneStop);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.write(frame(body));
        QVERIFY(port.waitForBytesWritten(kWaitMs));
        QByteArray got;
        // Reads until the 12 bytes of the acknowledge and status frames have arrived.
        while (got.size() < 12 && port.waitForReadyRead(kWaitMs))
            got += port.readAll();
        QCOMPARE(got, ok(body));
        port.close();
    }
}

void TestPrinterEmulator::faultLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("command"); // empty: no entry
    QTest::addColumn<Fault>("expected");
    QTest::addColumn<QString>("error");

    using K = Fault::Kind;
    // A line is the command, the fault's name, then its arguments; the parser ignores case and
    // surrounding blanks, and '#' starts a comment.
    QTest::newRow("status nak") << "D status 38 nak"
                                << "D" << fault(K::Status, "38", true) << "";
    QTest::newRow("status, ack by default") << "C status 30"
                                            << "C" << fault(K::Status, "30") << "";
    QTest::newRow("long status") << "D long-status 30 ack"
                                 << "D" << fault(K::LongStatus, "30") << "";
    QTest::newRow("checksum") << "P checksum"
                              << "P" << fault(K::ChecksumFailure) << "";
    QTest::newRow("single byte silence") << "[ENQ] silence"
                                         << "[ENQ]" << fault(K::Silence) << "";
    QTest::newRow("split") << "D split 3 20"
                           << "D" << fault(K::Split, "00", false, 3, 20) << "";
    QTest::newRow("other request id") << "D other-request-id"
                                      << "D" << fault(K::OtherRequestId) << "";
    QTest::newRow("sub after ack") << "D sub-after-ack"
                                   << "D" << fault(K::SubAfterAck) << "";
    QTest::newRow("sub in status") << "D sub-in-status"
                                   << "D" << fault(K::SubAfterStatusStx) << "";
    QTest::newRow("partial") << "E partial"
                             << "E" << fault(K::Partial) << "";
    QTest::newRow("late") << "D late 500"
                          << "D" << fault(K::Late, "00", false, 1, 0, 500) << "";
    Fault forTicket = fault(K::Status, "05", true);
    forTicket.stripe = "B4E1C3";
    // The stripe is stored in upper case, whatever case it was written in.
    QTest::newRow("print of one ticket") << "D status 05 nak stripe=b4e1C3"
                                         << "D" << forTicket << "";
    QTest::newRow("stripe of another command") << "C status 30 stripe=B4"
                                               << "" << Fault() << "goes with D only";
    QTest::newRow("stripe not hex") << "D silence stripe=XYZ"
                                    << "" << Fault() << "hexadecimal";
    QTest::newRow("stripe alone") << "D stripe=B4"
                                  << "" << Fault() << "no fault";
    QTest::newRow("vanish") << "D vanish"
                            << "D" << fault(K::Vanish) << "";
    QTest::newRow("chatter") << "C chatter 10000"
                             << "C" << fault(K::Chatter, "00", false, 1, 0, 10000) << "";
    QTest::newRow("chatter without a duration") << "C chatter"
                                                << "" << Fault() << "takes 1";
    QTest::newRow("case and comment") << "  d  STATUS 38 NAK  # hopper empty"
                                      << "D" << fault(K::Status, "38", true) << "";
    // Comment-only and blank lines give no entry and no error.
    QTest::newRow("comment only") << "# nothing"
                                  << "" << Fault() << "";
    QTest::newRow("blank") << "   "
                           << "" << Fault() << "";
    QTest::newRow("no fault") << "D"
                              << "" << Fault() << "no fault";
    QTest::newRow("unknown fault") << "D explode"
                                   << "" << Fault() << "unknown fault";
    QTest::newRow("unknown command") << "[XYZ] silence"
                                     << "" << Fault() << "unknown command";
    QTest::newRow("code of one character") << "D status 3"
                                           << "" << Fault() << "two-character code";
    QTest::newRow("neither ack nor nak") << "D status 38 maybe"
                                         << "" << Fault() << "ack or nak";
    QTest::newRow("split into nothing") << "D split 0 20"
                                        << "" << Fault() << "size";
    QTest::newRow("negative delay") << "D late -1"
                                    << "" << Fault() << "delay";
    QTest::newRow("extra argument") << "P checksum 3"
                                    << "" << Fault() << "takes 0";
}

void TestPrinterEmulator::faultLines()
{
    QFETCH(QString, text);
    QFETCH(QString, command);
    QFETCH(Fault, expected);
    QFETCH(QString, error);

    QString reason;
    const std::optional<FaultScript::Entry> entry = FaultScript::parseLine(text, &reason);
    // An empty expected error means the reason must be empty too; otherwise the reason only needs
    // to contain the expected text.
    QVERIFY2(error.isEmpty() ? reason.isEmpty() : reason.contains(error), qPrintable(reason));
    QCOMPARE(entry.has_value(), !command.isEmpty());
    if (!entry)
        return;
    QCOMPARE(entry->command, command);
    QCOMPARE(entry->fault.kind, expected.kind);
    QCOMPARE(entry->fault.code, expected.code);
    QCOMPARE(entry->fault.nak, expected.nak);
    QCOMPARE(entry->fault.pieceSize, expected.pieceSize);
    QCOMPARE(entry->fault.pauseMs, expected.pauseMs);
    QCOMPARE(entry->fault.delayMs, expected.delayMs);
    QCOMPARE(entry->fault.stripe, expected.stripe);
}

void TestPrinterEmulator::standaloneProgram()
{
    QTemporaryDir dir;
    const QString faults = dir.filePath("faults.txt");
    // The first clean gets Silence and the second status 30; the comment line and the blank line
    // are skipped.
    QVERIFY(writeFaultFile(faults, "# first clean unanswered\nC silence\n\nC status 30 ack\n"));

    QProcess program;
    const QString path = startEmulatorProgram(program, NEWBURY_EMULATOR_PROGRAM,
                                              {"--record", dir.filePath("record.txt"), "--faults", faults});
    QVERIFY2(!path.isEmpty(), program.readAllStandardError().constData());

    {
        Line line(path);
        QVERIFY(line.isOpen());
        line.write(frame("12C0"));
        // The first clean is silenced, so 150 ms pass with nothing read.
        QCOMPARE(line.readFor(150), QByteArray());
        QCOMPARE(exchange(line, "13C0"), answer("13C", false, "30"));
        QCOMPARE(exchange(line, "14C0"), ok("14C"));
    }

    // terminate sends SIGTERM, which the program's sigwait takes, so it stops the emulator and
    // exits 0.
    program.terminate();
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QFile record(dir.filePath("record.txt"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    // Every received frame begins with SOH, so three "recv 01" lines stand for the three cleans.
    QCOMPARE(record.readAll().count("recv 01"), 3);
}

void TestPrinterEmulator::standaloneProgramRejectsBadFaultFile()
{
    QTemporaryDir dir;
    const QString faults = dir.filePath("faults.txt");
    // "soon" is not a number of milliseconds, so the second line is bad.
    QVERIFY(writeFaultFile(faults, "C silence\nD late soon\n"));

    QProcess program;
    program.start(NEWBURY_EMULATOR_PROGRAM, {"--faults", faults});
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitCode(), 1);
    // Faults are loaded before start, so a bad file ends the program before any device path is
    // printed.
    QVERIFY(program.readAllStandardOutput().isEmpty());
    QVERIFY(program.readAllStandardError().contains("line 2"));
}

QTEST_GUILESS_MAIN(TestPrinterEmulator)
#include "tst_printeremulator.moc"
