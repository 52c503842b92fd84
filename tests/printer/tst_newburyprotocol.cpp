// Byte work of the printer driver: control-character names, check byte,
// frames, answer recognition and judging. No port involved.
#include "platform/SerialPortDirectory.h"
#include "printer/Newbury.h"
#include "printer/NewburyProtocol.h"

#include <QTest>

namespace {

// Tests the Newbury printer helpers as plain functions over bytes and text, using Qt Test's
// data-driven pairs: each *_data slot fills a table of named rows, and its partner slot fetches
// one row at a time and compares the result of a single call. Most expected answers are written as
// text with bracketed control-character names, the form the decoder produces, so recognition,
// request matching and judging all work on that text. Ack is the bracketed acknowledge frame that
// opens most block answers here. The two port pairs first set SerialPortDirectory's static
// sources, because the port list they read is shared state.
const QString Ack = QStringLiteral("[STX][GS][ACK][ETX]");
const QString InternalLow = QStringLiteral("The ticket level in the internal hopper is low.");
const QString ExternalLow = QStringLiteral("The ticket level in the external hopper is low.");
// Expected from judging whenever no answer for the request can be found, whether the text is
// empty, holds only the acknowledge, or names another request or letter.
const QString TimeOutMessage = QStringLiteral(
    "A timeout occurred whilst communicating with the printer. Please check that the printer is "
    "switched on and connected and then try again.");

// Each int is narrowed to char with no range check, so a value such as 163 lands as the single
// Latin-1 byte 0xA3, and 0 is kept as a real byte rather than ending the array.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result += char(v);
    return result;
}

} // namespace

// QTest runs the private slots as tests; a slot named X_data supplies the rows for slot X, which
// runs once per row.
class TestNewburyProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appendControlChar_data();
    void appendControlChar();
    void everyNameRoundTrips();
    void decode_data();
    void decode();
    void checksum_data();
    void checksum();
    void membership_data();
    void membership();
    void blockFrame_data();
    void blockFrame();
    void nextRequestId_data();
    void nextRequestId();
    void recognition_data();
    void recognition();
    void answerFor_data();
    void answerFor();
    void answerTail_data();
    void answerTail();
    void judging_data();
    void judging();
    void portForSetting_data();
    void portForSetting();
    void portOrder_data();
    void portOrder();
};

void TestNewburyProtocol::appendControlChar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");
    // The prefix "AB" is kept and the named control byte is appended after it.
    QTest::newRow("STX") << "[STX]" << QByteArray("AB\x02");
    // Names are matched without regard to case.
    QTest::newRow("lower case") << "[stx]" << QByteArray("AB\x02");
    // The explicit length of 3 is needed because a char* literal would stop at the zero byte and
    // drop the NUL.
    QTest::newRow("NUL") << "[NUL]" << QByteArray("AB\0", 3);
    QTest::newRow("US") << "[US]" << QByteArray("AB\x1f");
    QTest::newRow("DEL") << "[DEL]" << QByteArray("AB\x7f");
    // An unknown or unbracketed name gives an empty array, and the prefix is lost along with it,
    // not just left unchanged.
    QTest::newRow("unknown name gives empty") << "[XYZ]" << QByteArray();
    QTest::newRow("name without brackets") << "STX" << QByteArray();
    QTest::newRow("empty name") << "" << QByteArray();
}

void TestNewburyProtocol::appendControlChar()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    QCOMPARE(Newbury::AppendASCIIControlChar("AB", name), expected);
}

void TestNewburyProtocol::everyNameRoundTrips()
{
    const QStringList &names = Newbury::bracketNames();
    // The list is expected to hold exactly 33 names.
    QCOMPARE(names.size(), 33);
    for (const QString &name : names) {
        // Appending to an empty array leaves just the one byte for the name, so the size check
        // below proves each name maps to a single byte.
        const QByteArray byte = Newbury::AppendASCIIControlChar({}, name);
        QCOMPARE(byte.size(), 1);
        // fromLatin1 maps each byte to the code point of the same value, so the decoder sees the
        // raw control byte, and the round trip must give back the name exactly as listed.
        QCOMPARE(Newbury::DecodeASCIIControlChars(QString::fromLatin1(byte)), name);
    }
}

void TestNewburyProtocol::decode_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("expected");
    QTest::newRow("status answer") << bytes({2, '1', '2', 6, 3}) << "[STX]12[ACK][ETX]";
    QTest::newRow("CR LF") << bytes({13, 10}) << "[CR][LF]";
    QTest::newRow("NUL and DEL") << bytes({0, 'x', 127}) << "[NUL]x[DEL]";
    QTest::newRow("plain text unchanged") << QByteArray("A1 READY") << "A1 READY";
    // Literal printable text "[ACK]" decodes to the same string as byte 6, so decoded text cannot
    // tell the two apart.
    QTest::newRow("printable name reads alike") << QByteArray("[ACK]") << "[ACK]";
    // Bytes above 127 are not renamed; 163 comes through as the character U+00A3.
    QTest::newRow("ISO-8859-1 passes") << bytes({163, 't'}) << QString(QChar(163)) + "t";
}

void TestNewburyProtocol::decode()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, expected);
    QCOMPARE(Newbury::DecodeASCIIControlChars(QString::fromLatin1(received)), expected);
}

void TestNewburyProtocol::checksum_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("dollar alone") << QByteArray("$") << 0;
    // The check byte is the XOR of the bytes: 1^'1'(49)=48, ^'2'(50)=2, ^'C'(67)=65, ^'0'(48)=113,
    // ^4=117.
    QTest::newRow("clean 12") << QByteArray("\x01"
                                            "12C0\x04")
                              << 117;
    // An inserted '$' leaves the result at 117, so dollar bytes are left out of the XOR; a lone
    // "$" therefore gives 0, as the empty array does.
    QTest::newRow("dollar skipped") << QByteArray("\x01"
                                                  "12$C0\x04")
                                    << 117;
    // 1^'3'=50, ^'7'=5, ^'E'=64, ^'A'=1, ^'1'=48, ^4=52.
    QTest::newRow("erase 37") << QByteArray("\x01"
                                            "37EA1\x04")
                              << 52;
    // A high byte enters the XOR at its unsigned value, 163, not as a negative char.
    QTest::newRow("high byte counts") << bytes({163}) << 163;
}

void TestNewburyProtocol::checksum()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, expected);
    // Converted to int so the result compares with the int column whatever byte type Checksum
    // returns.
    QCOMPARE(int(Newbury::Checksum(frame)), expected);
}

void TestNewburyProtocol::membership_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("noResponse");
    // Block commands are single letters in either case; W counts as one even though it is never
    // sent, while B and two-letter strings do not.
    QTest::newRow("C") << "C" << true << false << false;
    QTest::newRow("c") << "c" << true << false << false;
    QTest::newRow("W, never sent") << "W" << true << false << false;
    QTest::newRow("B") << "B" << false << false << false;
    QTest::newRow("two letters") << "CD" << false << false << false;
    // Single-byte commands are bracketed control names, matched in any case; without brackets
    // nothing matches.
    QTest::newRow("[ENQ]") << "[ENQ]" << false << true << false;
    QTest::newRow("[em]") << "[em]" << false << true << false;
    // DC2 and DC4 fall in the no-response group and in neither of the other two.
    QTest::newRow("[DC2]") << "[DC2]" << false << false << true;
    QTest::newRow("[dc4]") << "[dc4]" << false << false << true;
    QTest::newRow("[DC1] without brackets") << "DC1" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
}

void TestNewburyProtocol::membership()
{
    QFETCH(QString, command);
    QFETCH(bool, block);
    QFETCH(bool, single);
    QFETCH(bool, noResponse);
    QCOMPARE(Newbury::IsBlockCommand(command), block);
    QCOMPARE(Newbury::IsSingleByteCommand(command), single);
    QCOMPARE(Newbury::IsSingleByteCommandNoResponse(command), noResponse);
}

void TestNewburyProtocol::blockFrame_data()
{
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QByteArray>("expected");
    // A frame is SOH (1), request id, command letter, fields, EOT (4), then the XOR check byte
    // over all the bytes before it.
    QTest::newRow("clean") << "12"
                           << "C"
                           << "0" << bytes({1, '1', '2', 'C', '0', 4, 117});
    QTest::newRow("erase") << "37"
                           << "E"
                           << "A1" << bytes({1, '3', '7', 'E', 'A', '1', 4, 52});
    QTest::newRow("load") << "55"
                          << "L"
                          << "600" << bytes({1, '5', '5', 'L', '6', '0', '0', 4, 127});
    QTest::newRow("print") << "20"
                           << "D"
                           << "0A1AB\r\n"
                           << bytes({1, '2', '0', 'D', '0', 'A', '1', 'A', 'B', 13, 10, 4, 7});
    // The pound sign goes out as the one Latin-1 byte 163, and the '$' in the fields is sent but
    // left out of the check byte.
    QTest::newRow("pound is one byte, dollar not counted")
        << "20"
        << "D"
        << "0A1" + QString(QChar(163)) + "$\r\n"
        << bytes({1, '2', '0', 'D', '0', 'A', '1', 163, '$', 13, 10, 4, 167});
    // 1^'1'=48, ^'0'=0, ^'C'=67, ^'c'=32, ^4=36, which is '$'; the builder still puts that byte in
    // place as the check byte.
    QTest::newRow("check byte may be a dollar") << "10"
                                                << "C"
                                                << "c" << bytes({1, '1', '0', 'C', 'c', 4, '$'});
}

void TestNewburyProtocol::blockFrame()
{
    QFETCH(QString, requestId);
    QFETCH(QString, letter);
    QFETCH(QString, fields);
    QFETCH(QByteArray, expected);
    QCOMPARE(Newbury::blockFrame(requestId, letter, fields), expected);
}

void TestNewburyProtocol::nextRequestId_data()
{
    // draws lists the successive values the random source returns; recent lists ids already used,
    // which the new id must avoid.
    QTest::addColumn<QList<int>>("draws");
    QTest::addColumn<QList<int>>("recent");
    QTest::addColumn<int>("expected");
    QTest::newRow("first frame") << QList<int>{42} << QList<int>{} << 42;
    QTest::newRow("differs from previous") << QList<int>{57} << QList<int>{42} << 57;
    // Drawing 42 twice does not yet count as a stuck source; drawing goes on until 57 arrives.
    QTest::newRow("repeat drawn again") << QList<int>{42, 42, 57} << QList<int>{42} << 57;
    // Each draw that matches any of the eight recent ids is thrown away, so 12, 17, 10 and 15 are
    // skipped and 30 is taken.
    QTest::newRow("differs from each of the last eight")
        << QList<int>{12, 17, 10, 15, 30} << QList<int>{10, 11, 12, 13, 14, 15, 16, 17} << 30;
    // With a source that keeps giving a recent id, the id steps up by one instead: 42 becomes 43.
    QTest::newRow("stuck source steps on") << QList<int>{42} << QList<int>{42} << 43;
    // Stepping skips every recent id: 42, then 43, then 44 are all taken, so 45 comes out.
    QTest::newRow("stuck source steps past recent ones") << QList<int>{42} << QList<int>{44, 42, 43} << 45;
    // Ids stay in 10..99; one step past 99 wraps to 10.
    QTest::newRow("stuck at 99 wraps to 10") << QList<int>{99} << QList<int>{99} << 10;
    // After wrapping, 10 and 11 are recent, so the step goes on to 12.
    QTest::newRow("wraps past recent ones") << QList<int>{99} << QList<int>{10, 99, 11} << 12;
}

void TestNewburyProtocol::nextRequestId()
{
    QFETCH(QList<int>, draws);
    QFETCH(QList<int>, recent);
    QFETCH(int, expected);
    // The last draw repeats for ever, as a fixed source would.
    const auto draw = [&draws] { return draws.size() > 1 ? draws.takeFirst() : draws.first(); };
    QCOMPARE(Newbury::nextRequestId(draw, recent), expected);
}

void TestNewburyProtocol::recognition_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<bool>("recognised");
    QTest::addColumn<QString>("answer");
    // Status frames carry a request id, a letter, ACK or NAK, then a two-digit code; data40 is a
    // 40-character data field that starts with code 05.
    const QString status = "[STX]42P[ACK]00[ETX]";
    const QString data40 = "05" + QString(38, QLatin1Char('0'));

    // The acknowledge alone is not a complete answer, and the text is left as it was.
    QTest::newRow("acknowledge alone") << Ack << false << Ack;
    QTest::newRow("status cut after ACK") << Ack + "[STX]42E[ACK]" << false << Ack + "[STX]42E[ACK]";
    // The checksum-failure frame is a whole answer by itself, with no acknowledge before it.
    QTest::newRow("checksum failure") << "[STX][GS][NAK][ETX]" << true << "[STX][GS][NAK][ETX]";
    // When a checksum failure is present, the answer is cut down to that frame and the acknowledge
    // before it is dropped.
    QTest::newRow("checksum failure wins over an acknowledge")
        << Ack + "[STX][GS][NAK][ETX]" << true << "[STX][GS][NAK][ETX]";
    QTest::newRow("success") << Ack + status << true << Ack + status;
    QTest::newRow("failure") << Ack + "[STX]42D[NAK]38[ETX]" << true << Ack + "[STX]42D[NAK]38[ETX]";
    // On success the text is cut to acknowledge plus status frame; the bytes before, between and
    // after them are removed.
    QTest::newRow("noise around is dropped") << "xx" + Ack + "yy" + status + "zz" << true << Ack + status;
    QTest::newRow("SUB after acknowledge is dropped") << Ack + "[SUB]" + status << true << Ack + status;
    // With two success frames, the later one (request 42) is kept.
    QTest::newRow("greedy: last status frame")
        << Ack + "[STX]41P[ACK]00[ETX]" + status << true << Ack + status;
    // A NAK frame is looked for before an ACK one, so it wins even when it comes after a success
    // frame.
    QTest::newRow("failure found before success")
        << Ack + status + "[STX]43P[NAK]05[ETX]" << true << Ack + "[STX]43P[NAK]05[ETX]";
    QTest::newRow("40 characters, ACK")
        << Ack + "[STX]42D[ACK]" + data40 + "[ETX]" << true << Ack + "[STX]42D[ACK]" + data40 + "[ETX]";
    QTest::newRow("40 characters, NAK")
        << Ack + "[STX]42D[NAK]" + data40 + "[ETX]" << true << Ack + "[STX]42D[NAK]" + data40 + "[ETX]";
    // A SUB just after the status frame's STX is part of an accepted form and is kept in the
    // trimmed answer.
    QTest::newRow("SUB after status STX")
        << Ack + "[STX][SUB]42P[ACK]30[ETX]" << true << Ack + "[STX][SUB]42P[ACK]30[ETX]";
    QTest::newRow("SUB after status STX, 40 characters")
        << Ack + "[STX][SUB]42D[ACK]" + data40 + "[ETX]" << true
        << Ack + "[STX][SUB]42D[ACK]" + data40 + "[ETX]";
    QTest::newRow("SUB after status STX with NAK")
        << Ack + "[STX][SUB]42D[NAK]02[ETX]" << true << Ack + "[STX][SUB]42D[NAK]02[ETX]";
    QTest::newRow("SUB after status STX with NAK, 40 characters")
        << Ack + "[STX][SUB]42D[NAK]" + data40 + "[ETX]" << true
        << Ack + "[STX][SUB]42D[NAK]" + data40 + "[ETX]";
    // A NAK frame cut before its ETX is not recognised and the text stays whole.
    QTest::newRow("SUB after status STX with NAK, cut")
        << Ack + "[STX][SUB]42D[NAK]0" << false << Ack + "[STX][SUB]42D[NAK]0";
    // Bracketed single-byte command answers, EM and ENQ here, need STX, the name and ETX.
    QTest::newRow("soft reset") << "[STX][EM][ACK][ETX]" << true << "[STX][EM][ACK][ETX]";
    QTest::newRow("enquiry") << "[STX][ENQ]V1.0[ETX]" << true << "[STX][ENQ]V1.0[ETX]";
    QTest::newRow("enquiry cut") << "[STX][ENQ]V1" << false << "[STX][ENQ]V1";
    QTest::newRow("status") << "[STX][BEL]00 READY[ETX]" << true << "[STX][BEL]00 READY[ETX]";
    // A BEL answer is not recognised once it holds a dot, while the ENQ answer with "V1.0" is.
    QTest::newRow("status with a dot") << "[STX][BEL]V1.0[ETX]" << false << "[STX][BEL]V1.0[ETX]";
    QTest::newRow("empty") << "" << false << "";
}

void TestNewburyProtocol::recognition()
{
    QFETCH(QString, received);
    QFETCH(bool, recognised);
    QFETCH(QString, answer);
    QString response = received;
    // GotPrinterResponse rewrites its argument in place to the trimmed answer, so a copy of the
    // row's text is passed in.
    QCOMPARE(Newbury::GotPrinterResponse(response), recognised);
    QCOMPARE(response, answer);
}

void TestNewburyProtocol::answerFor_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("command"); // request 42 for a block command
    QTest::addColumn<bool>("recognised");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QStringList>("passedOver");
    const QString own = "[STX]42D[ACK]00[ETX]";
    const QString late = "[STX]41D[ACK]00[ETX]";

    const QString lateFailure = "[STX]41D[NAK]05[ETX]";

    QTest::newRow("own answer") << Ack + own << "D" << true << Ack + own << QStringList();
    QTest::newRow("own answer, lower-case letter")
        << Ack + "[STX]42d[ACK]00[ETX]"
        << "D" << true << Ack + "[STX]42d[ACK]00[ETX]" << QStringList();
    // A late answer taken out of the text is replaced by this mark, so the pieces either side of
    // it can never be matched as one frame.
    const QChar cut = Newbury::PassedOverMark;
    // A status frame for request 41 is moved, with its acknowledge, into the passed-over list, and
    // false tells the caller to keep waiting.
    QTest::newRow("late answer alone: the wait goes on")
        << Ack + late << "D" << false << Ack + cut << QStringList{Ack + late};
    // A frame for the right id but another letter is passed over in the same way.
    QTest::newRow("another letter") << Ack + "[STX]42P[ACK]00[ETX]"
                                    << "D" << false << Ack + cut << QStringList{Ack + "[STX]42P[ACK]00[ETX]"};
    // What stood either side of a late answer never joins into an answer.
    QTest::newRow("STX, late answer, rest of a SUB frame")
        << Ack + "[STX]" + lateFailure + "[SUB]42D[ACK]00[ETX]"
        << "D" << false << Ack + "[STX]" + cut + "[SUB]42D[ACK]00[ETX]" << QStringList{Ack + lateFailure};
    QTest::newRow("halves of own status frame around a late answer")
        << Ack + "[STX]42D" + late + "[ACK]00[ETX]"
        << "D" << false << Ack + "[STX]42D" + cut + "[ACK]00[ETX]" << QStringList{Ack + late};
    // A pattern's ".*" is greedy: of two status frames of one kind the last
    // is found first, and a late one before it is never looked at.
    QTest::newRow("late answer, then own")
        << Ack + late + Ack + own << "D" << true << Ack + own << QStringList();
    // The own status frame is found after the late one, so the late status needs no passed-over
    // entry.
    QTest::newRow("own acknowledge, late status, own status")
        << Ack + late + own << "D" << true << Ack + own << QStringList();
    // A late failure is still taken out and listed, because NAK frames are searched before ACK
    // frames.
    QTest::newRow("late failure, then own success")
        << Ack + lateFailure + Ack + own << "D" << true << Ack + own << QStringList{Ack + lateFailure};
    QTest::newRow("own acknowledge, late failure, own status")
        << Ack + lateFailure + own << "D" << true << Ack + own << QStringList{Ack + lateFailure};
    QTest::newRow("own, then a late one behind it")
        << Ack + own + lateFailure << "D" << true << Ack + own << QStringList{Ack + lateFailure};
    // The passed-over list is in the order found, the later of the two late failures first.
    QTest::newRow("two late failures")
        << Ack + "[STX]40D[NAK]01[ETX]" + Ack + lateFailure + Ack + own << "D" << true << Ack + own
        << QStringList{Ack + lateFailure, Ack + "[STX]40D[NAK]01[ETX]"};
    QTest::newRow("late SUB form behind own SUB form")
        << Ack + "[STX][SUB]42D[NAK]02[ETX][STX][SUB]41D[NAK]02[ETX]"
        << "D" << true << Ack + "[STX][SUB]42D[NAK]02[ETX]" << QStringList{Ack + "[STX][SUB]41D[NAK]02[ETX]"};
    // A checksum failure is accepted whatever request is waiting, since it carries no id.
    QTest::newRow("checksum failure names no request")
        << "[STX][GS][NAK][ETX]"
        << "D" << true << "[STX][GS][NAK][ETX]" << QStringList();
    // While an enquiry waits, a block status frame is passed over and the ENQ answer is returned
    // without any acknowledge in front.
    QTest::newRow("status frame while an enquiry waits")
        << Ack + late + "[STX][ENQ]V1.0[ETX]"
        << "[ENQ]" << true << "[STX][ENQ]V1.0[ETX]" << QStringList{Ack + late};
    QTest::newRow("nothing") << ""
                             << "D" << false << "" << QStringList();
}

void TestNewburyProtocol::answerFor()
{
    QFETCH(QString, received);
    QFETCH(QString, command);
    QFETCH(bool, recognised);
    QFETCH(QString, response);
    QFETCH(QStringList, passedOver);
    QString text = received;
    QStringList passed;
    // Only block commands carry a request id; single-byte commands are matched with an empty one.
    const QString requestId = Newbury::IsBlockCommand(command) ? "42" : "";
    // takeAnswerFor trims the text to the answer it finds and adds every late answer it takes out
    // to passed.
    QCOMPARE(Newbury::takeAnswerFor(text, requestId, command, &passed), recognised);
    QCOMPARE(text, response);
    QCOMPARE(passed, passedOver);
}

void TestNewburyProtocol::answerTail_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("arrival");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("mayHoldAnswer");
    const QByteArray ack = bytes({2, 29, 6, 3});
    // Repeating Ack one more time than AnswerTail / Ack.size() gives at least AnswerTail
    // characters, and right() keeps the last AnswerTail of them, the text an endless run of
    // acknowledges should leave.
    const QString tail = Ack.repeated(int(Newbury::AnswerTail / Ack.size()) + 1).right(Newbury::AnswerTail);

    // A piece holding control bytes may complete an answer, so true asks the caller to look.
    QTest::newRow("first piece") << "" << bytes({2, 29}) << "[STX][GS]" << true;
    // Printable digits alone can't end an answer, so false lets the caller skip a search.
    QTest::newRow("printable text") << "[STX]" << QByteArray("42") << "[STX]42" << false;
    // A bracketed name split across two pieces comes out whole once the rest arrives.
    QTest::newRow("a name ending in a later piece") << "[STX][ET" << QByteArray("X]") << "[STX][ETX]" << true;
    // 10000 acknowledges in one arrival leave only the tail, not the whole decoded text.
    QTest::newRow("a line that keeps talking, in one piece") << "" << ack.repeated(10000) << tail << true;
    QTest::newRow("a line that keeps talking, piece by piece") << tail << ack << tail << true;
}

// However much arrives, the text keeps only the last few answers' length.
void TestNewburyProtocol::answerTail()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, arrival);
    QFETCH(QString, after);
    QFETCH(bool, mayHoldAnswer);
    QString response = before;
    QCOMPARE(Newbury::appendAnswerTail(response, arrival), mayHoldAnswer);
    QCOMPARE(response, after);
    // Holds for every row: the text never grows past AnswerTail characters.
    QVERIFY(response.size() <= Newbury::AnswerTail);
}

void TestNewburyProtocol::judging_data()
{
    QTest::addColumn<QString>("response");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    const QString checksum = "The printer reported a checksum failure.";
    // Appended after a two-digit code, these 38 nines make a 40-character field.
    const QString data40 = QString(38, QLatin1Char('9'));

    QTest::newRow("checksum failure") << "[STX][GS][NAK][ETX]" << false << checksum;
    // Frame names are matched in any case when judging.
    QTest::newRow("checksum failure, lower case") << "[stx][gs][nak][etx]" << false << checksum;
    QTest::newRow("done") << Ack + "[STX]42D[ACK]00[ETX]" << true << "";
    QTest::newRow("done, lower-case letter") << Ack + "[STX]42d[ACK]00[ETX]" << true << "";
    // Code 30 or 40 with ACK is still a success but carries a low-hopper warning.
    QTest::newRow("internal hopper low") << Ack + "[STX]42D[ACK]30[ETX]" << true << InternalLow;
    QTest::newRow("external hopper low") << Ack + "[STX]42D[ACK]40[ETX]" << true << ExternalLow;
    // Codes 38 and 48 with ACK succeed with no message, so a code's meaning depends on whether ACK
    // or NAK comes before it.
    QTest::newRow("38 with ACK") << Ack + "[STX]42D[ACK]38[ETX]" << true << "";
    QTest::newRow("48 with ACK") << Ack + "[STX]42D[ACK]48[ETX]" << true << "";
    QTest::newRow("38 with NAK") << Ack + "[STX]42D[NAK]38[ETX]" << false
                                 << "There are no tickets left in the internal hopper.";
    // These rows pin each message's exact text, since verdict messages are compared exactly.
    QTest::newRow("01 as written") << Ack + "[STX]42D[NAK]01[ETX]" << false
                                   << "Magnetic stripe write or versify failure.";
    QTest::newRow("04 as written") << Ack + "[STX]42D[NAK]04[ETX]" << false
                                   << "Timed out out waiting for a front-fed ticket.";
    QTest::newRow("08 as written") << Ack + "[STX]42D[NAK]08[ETX]" << false << "Picking the ticked failed.";
    QTest::newRow("95") << Ack + "[STX]42D[NAK]95[ETX]" << false << "An unknown command has been supplied.";
    QTest::newRow("unknown code") << Ack + "[STX]42D[NAK]77[ETX]" << false
                                  << "The printer reported an unknown status code: 77.";
    // A NAK frame cut right after NAK is still judged, and the missing code is shown as empty in
    // the message.
    QTest::newRow("NAK cut after the code's place")
        << Ack + "[STX]42D[NAK]" << false << "The printer reported an unknown status code: .";
    // With a 40-character field only its first two characters are read as the code: 05 here.
    QTest::newRow("40 characters, NAK")
        << Ack + "[STX]42D[NAK]05" + data40 + "[ETX]" << false << "A ticket jam has been detected.";
    QTest::newRow("40 characters, ACK 40")
        << Ack + "[STX]42D[ACK]40" + data40 + "[ETX]" << true << ExternalLow;
    // An ACK frame cut right after ACK still counts as success with no message.
    QTest::newRow("ACK cut after ACK") << Ack + "[STX]42D[ACK]" << true << "";
    QTest::newRow("SUB after status STX") << Ack + "[STX][SUB]42D[ACK]00[ETX]" << true << "";
    QTest::newRow("SUB after status STX, 30") << Ack + "[STX][SUB]42D[ACK]30[ETX]" << true << InternalLow;
    QTest::newRow("SUB after status STX, 40") << Ack + "[STX][SUB]42D[ACK]40[ETX]" << true << ExternalLow;
    QTest::newRow("SUB after status STX with NAK")
        << Ack + "[STX][SUB]42D[NAK]38[ETX]" << false << "There are no tickets left in the internal hopper.";
    QTest::newRow("SUB after status STX with NAK, unknown code")
        << Ack + "[STX][SUB]42D[NAK]77[ETX]" << false << "The printer reported an unknown status code: 77.";
    QTest::newRow("SUB after status STX with NAK, 40 characters")
        << Ack + "[STX][SUB]42D[NAK]05" + data40 + "[ETX]" << false << "A ticket jam has been detected.";
    // A frame for another request id or letter gives the timeout message, exactly as no answer at
    // all does.
    QTest::newRow("another request") << Ack + "[STX]43D[ACK]00[ETX]" << false << TimeOutMessage;
    QTest::newRow("another request failing") << Ack + "[STX]43D[NAK]38[ETX]" << false << TimeOutMessage;
    QTest::newRow("another letter") << Ack + "[STX]42P[ACK]00[ETX]" << false << TimeOutMessage;
    QTest::newRow("acknowledge alone") << Ack << false << TimeOutMessage;
    QTest::newRow("nothing") << "" << false << TimeOutMessage;
}

void TestNewburyProtocol::judging()
{
    QFETCH(QString, response);
    QFETCH(bool, success);
    QFETCH(QString, message);
    // Every row is judged as the answer to request 42, command D.
    const Newbury::Verdict verdict = Newbury::judgeBlockAnswer(response, "42", "D");
    QCOMPARE(verdict.success, success);
    QCOMPARE(verdict.message, message);
}

void TestNewburyProtocol::portForSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("port");
    // An empty setting picks the first port, index 0.
    QTest::newRow("empty is the first") << ""
                                        << "/dev/a";
    QTest::newRow("index") << "1"
                           << "/dev/b";
    // "2.9" picks index 2, so the fraction is dropped rather than rounded.
    QTest::newRow("fraction dropped") << "2.9"
                                      << "/dev/c";
    QTest::newRow("not a number is the first") << "abc"
                                               << "/dev/a";
    // An index outside the list, including a negative one or one too large for any integer, gives
    // an empty port name.
    QTest::newRow("past the end") << "3"
                                  << "";
    QTest::newRow("negative") << "-1"
                              << "";
    QTest::newRow("huge") << "99999999999999999999"
                          << "";
}

void TestNewburyProtocol::portForSetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, port);
    // System ports are turned off so the list is exactly the three extra ports below, in that
    // order.
    SerialPortDirectory::setIncludeSystemPorts(false);
    SerialPortDirectory::setExtraPorts({"/dev/a", "/dev/b", "/dev/c"});
    QCOMPARE(Newbury::portForSetting(setting), port);
}

void TestNewburyProtocol::portOrder_data()
{
    QTest::addColumn<QStringList>("system");
    // The configured extras follow the sorted system ports in the order they were set, without
    // being sorted.
    QTest::addColumn<QStringList>("expected"); // then /dev/z and /dev/a, as configured
    // Runs of digits compare by value, so ttyS2 sorts before ttyS10.
    QTest::newRow("numbers by value") << QStringList{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS1"}
                                      << QStringList{"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"};
    // Text before the number is compared first: ACM, then S, then USB.
    QTest::newRow("names before numbers")
        << QStringList{"/dev/ttyUSB10", "/dev/ttyS3", "/dev/ttyUSB9", "/dev/ttyACM0"}
        << QStringList{"/dev/ttyACM0", "/dev/ttyS3", "/dev/ttyUSB9", "/dev/ttyUSB10"};
    // Numbers of equal value keep the form with the leading zero first: ttyS02 before ttyS2.
    QTest::newRow("leading zeros") << QStringList{"/dev/ttyS010", "/dev/ttyS9", "/dev/ttyS02", "/dev/ttyS2"}
                                   << QStringList{"/dev/ttyS02", "/dev/ttyS2", "/dev/ttyS9", "/dev/ttyS010"};
    // A name that is a prefix of another sorts before it.
    QTest::newRow("prefix first") << QStringList{"/dev/ttyS1a", "/dev/ttyS1"}
                                  << QStringList{"/dev/ttyS1", "/dev/ttyS1a"};
    QTest::newRow("no system ports") << QStringList{} << QStringList{};
}

// The SerialPort setting is an index: ttyS10 appearing must not move ttyS2.
void TestNewburyProtocol::portOrder()
{
    QFETCH(QStringList, system);
    QFETCH(QStringList, expected);
    SerialPortDirectory::setIncludeSystemPorts(true);
    // The lambda holds a copy of the row's list, so each call hands back that list in place of the
    // real port scan.
    SerialPortDirectory::setSystemPortSource([system] { return system; });
    SerialPortDirectory::setExtraPorts({"/dev/z", "/dev/a"});
    QCOMPARE(SerialPortDirectory::ports(), expected + QStringList({"/dev/z", "/dev/a"}));
    // Swaps in an empty source function so the fixed list set above is not left in place.
    SerialPortDirectory::setSystemPortSource({});
}

// Builds a main() that runs the tests with a QCoreApplication and no GUI; the moc include is
// needed because Q_OBJECT is used in this .cpp file.
QTEST_GUILESS_MAIN(TestNewburyProtocol)
#include "tst_newburyprotocol.moc"
