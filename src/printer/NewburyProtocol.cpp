#include "printer/NewburyProtocol.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <optional>

namespace {

constexpr char Del = 127;

const QStringList blockCommands = {"A", "C", "D", "E", "G", "L", "P", "Q", "R", "S", "V", "W"};
const QStringList singleByteCommands = {"[ENQ]", "[BEL]", "[EM]"};
const QStringList singleByteCommandsNoResponse = {"[DC1]", "[DC2]", "[DC3]", "[DC4]"};

// Tried in order; the first found wins. Rows 1 and 3 also cover the [SUB]
// forms of rows 2 and 4 (their ".*" spans it). The last four rows recognise a
// status frame with [SUB] after its own [STX], which no other row sees: without
// them such an answer would only be judged after the whole time-out, and a
// failure then taken for a time-out.
struct Row {
    QRegularExpression pattern;
    bool needsStatusFrame; // the row holds a status frame
};

const std::array<Row, 14> &patterns()
{
    static const std::array<Row, 14> rows = {{
        {QRegularExpression(R"((\[STX]\[GS]\[NAK]\[ETX]))"), false},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[NAK].{2}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]\[SUB]).*(\[STX].{3}\[NAK].{2}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[ACK].{2}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]\[SUB]).*(\[STX].{3}\[ACK].{2}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[ACK].{40}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[NAK].{40}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[EM]\[ACK]\[ETX]))"), false},
        {QRegularExpression(R"((\[STX]\[ENQ].*\[ETX]))"), false},
        {QRegularExpression(R"((\[STX]\[BEL][^.]*\[ETX]))"), false},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX]\[SUB].{3}\[NAK].{2}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX]\[SUB].{3}\[ACK].{2}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX]\[SUB].{3}\[ACK].{40}\[ETX]))"), true},
        {QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX]\[SUB].{3}\[NAK].{40}\[ETX]))"), true},
    }};
    return rows;
}

// What every status frame begins with. The rows that hold one are the costly
// ones (their ".*" backtracks over the whole text from every acknowledge
// frame), so they are tried only when the text has this shape somewhere: a
// line that keeps sending acknowledge frames never has it.
bool mayHoldStatusFrame(const QString &text)
{
    static const QRegularExpression shape(R"(\[STX](\[SUB])?.{3}\[(ACK|NAK)])");
    return shape.match(text).hasMatch();
}

// A complete answer: its captured parts joined, and where its status frame
// (the second capture, when the answer has one) stands in the text searched.
struct Found {
    QString answer;
    qsizetype statusFrom = -1;
    qsizetype statusLength = 0;
};

std::optional<Found> findAnswer(const QString &text)
{
    std::optional<bool> statusShape;
    for (const Row &row : patterns()) {
        if (row.needsStatusFrame) {
            if (!statusShape)
                statusShape = mayHoldStatusFrame(text);
            if (!*statusShape)
                continue;
        }
        const QRegularExpressionMatch match = row.pattern.match(text);
        if (!match.hasMatch())
            continue;
        Found found;
        for (int group = 1; group <= match.lastCapturedIndex(); ++group)
            found.answer += match.captured(group);
        if (match.lastCapturedIndex() >= 2) {
            found.statusFrom = match.capturedStart(2);
            found.statusLength = match.capturedLength(2);
        }
        return found;
    }
    return std::nullopt;
}

// The request number and letter follow the status frame's [STX], and its
// [SUB] where it has one.
bool statusFrameAnswers(QStringView statusFrame, const QString &requestId, const QString &command)
{
    QStringView rest = statusFrame.sliced(std::min<qsizetype>(5, statusFrame.size()));
    if (rest.startsWith(u"[SUB]", Qt::CaseInsensitive))
        rest = rest.sliced(5);
    return rest.startsWith(QString(requestId + command), Qt::CaseInsensitive);
}

const QHash<QString, QString> &messages()
{
    static const QHash<QString, QString> table = {
        {"00", "The command completed successfully."},
        {"01", "Magnetic stripe write or versify failure."},
        {"02", "The requested PECTAB was not found."},
        {"03", "The data format was incorrect."},
        {"04", "Timed out out waiting for a front-fed ticket."},
        {"05", "A ticket jam has been detected."},
        {"06", "No magnetic data was found during a read operation."},
        {"07", "The requested PECTAB is invalid."},
        {"08", "Picking the ticked failed."},
        {"09", "No ticket was found."},
        {"10", "The ticket length was invalid."},
        {"16", "The magnetic data on the ticket was reversed."},
        {"30", "The ticket level in the internal hopper is low."},
        {"38", "There are no tickets left in the internal hopper."},
        {"40", "The ticket level in the external hopper is low."},
        {"48", "There are no tickets left in the external hopper."},
        {"60", "A CRC error has occurred."},
        {"61", "A decryption error has occurred."},
        {"62", "A time-out error has occurred."},
        {"63", "The non-volatile memory write cycle is exhausted."},
        {"64", "An invalid parameter has been detected."},
        {"65", "A general, unspecified error has occurred."},
        {"66", "The communications channel to the magnetic stripe controller is faulty."},
        {"67", "A cover open error has occurred."},
        {"68", "The specified device is not fitted."},
        {"69", "A fault has been detected with the specified device."},
        {"95", "An unknown command has been supplied."},
    };
    return table;
}

bool inTable(const QStringList &table, const QString &command)
{
    return table.contains(command, Qt::CaseInsensitive);
}

} // namespace

const QStringList &Newbury::bracketNames()
{
    static const QStringList names = {
        "[NUL]", "[SOH]", "[STX]", "[ETX]", "[EOT]", "[ENQ]", "[ACK]", "[BEL]", "[BS]",  "[HT]",  "[LF]",
        "[VT]",  "[FF]",  "[CR]",  "[SO]",  "[SI]",  "[DLE]", "[DC1]", "[DC2]", "[DC3]", "[DC4]", "[NAK]",
        "[SYN]", "[ETB]", "[CAN]", "[EM]",  "[SUB]", "[ESC]", "[FS]",  "[GS]",  "[RS]",  "[US]",  "[DEL]",
    };
    return names;
}

QByteArray Newbury::AppendASCIIControlChar(const QByteArray &text, const QString &name)
{
    const qsizetype index = bracketNames().indexOf(name.toUpper());
    if (index < 0)
        return {};
    return text + char(index == 32 ? Del : index);
}

QString Newbury::DecodeASCIIControlChars(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 32)
            result += bracketNames().at(code);
        else if (code == Del)
            result += bracketNames().at(32);
        else
            result += c;
    }
    return result;
}

quint8 Newbury::Checksum(const QByteArray &frame)
{
    quint8 sum = 0;
    for (const char byte : frame) {
        if (byte != '$')
            sum ^= quint8(byte);
    }
    return sum;
}

bool Newbury::IsBlockCommand(const QString &command)
{
    return inTable(blockCommands, command);
}

bool Newbury::IsSingleByteCommand(const QString &command)
{
    return inTable(singleByteCommands, command);
}

bool Newbury::IsSingleByteCommandNoResponse(const QString &command)
{
    return inTable(singleByteCommandsNoResponse, command);
}

QByteArray Newbury::blockFrame(const QString &requestId, const QString &letter, const QString &fields)
{
    // Print data is ISO-8859-1 (the pound sign is byte 163); a character
    // outside it becomes "?".
    QByteArray frame = AppendASCIIControlChar({}, "[SOH]") + (requestId + letter + fields).toLatin1();
    frame = AppendASCIIControlChar(frame, "[EOT]");
    return frame + char(Checksum(frame));
}

QByteArray Newbury::singleByteFrame(const QString &name)
{
    return AppendASCIIControlChar({}, name);
}

int Newbury::nextRequestId(const std::function<int()> &draw, const QList<int> &recent)
{
    int id = draw();
    for (int tries = 0; recent.contains(id) && tries < 1000; ++tries)
        id = draw();
    // A source stuck on recent numbers must not hang the caller; 90 numbers
    // always leave one free.
    while (recent.contains(id))
        id = id >= 99 || id < 10 ? 10 : id + 1;
    return id;
}

bool Newbury::appendAnswerTail(QString &response, const QByteArray &bytes)
{
    // Every byte gives at least one character, so older bytes would be cut anyway.
    const QString text = DecodeASCIIControlChars(QString::fromLatin1(bytes.right(AnswerTail)));
    response += text;
    if (response.size() > AnswerTail)
        response.remove(0, response.size() - AnswerTail);
    return text.contains(u']');
}

bool Newbury::GotPrinterResponse(QString &response)
{
    std::optional<Found> found = findAnswer(response);
    if (!found)
        return false;
    response = std::move(found->answer);
    return true;
}

bool Newbury::takeAnswerFor(QString &response, const QString &requestId, const QString &command,
                            QStringList *passedOver)
{
    while (std::optional<Found> found = findAnswer(response)) {
        const bool foreign =
            found->statusLength > 0 &&
            !statusFrameAnswers(QStringView(response).sliced(found->statusFrom, found->statusLength),
                                requestId, command);
        if (!foreign) {
            response = std::move(found->answer);
            return true;
        }
        if (passedOver)
            passedOver->append(found->answer);
        response.replace(found->statusFrom, found->statusLength, PassedOverMark);
    }
    return false;
}

QString Newbury::statusMessage(const QString &code)
{
    return messages().value(code);
}

Newbury::Verdict Newbury::judgeBlockAnswer(const QString &response, const QString &requestId,
                                           const QString &command)
{
    const QString acknowledged = QStringLiteral("[STX][GS][ACK][ETX][STX]");
    const QString failed = acknowledged + requestId + command + "[NAK]";
    const QString failedAfterSub = acknowledged + "[SUB]" + requestId + command + "[NAK]";
    const QString done = acknowledged + requestId + command + "[ACK]";
    const QString doneAfterSub = acknowledged + "[SUB]" + requestId + command + "[ACK]";

    if (response.compare("[STX][GS][NAK][ETX]", Qt::CaseInsensitive) == 0)
        return {false, Text::ChecksumFailure};
    for (const QString &prefix : {failed, failedAfterSub}) {
        if (!response.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString code = response.mid(prefix.size(), 2);
        const QString message = statusMessage(code);
        return {false, message.isEmpty() ? Text::UnknownCode + code + "." : message};
    }
    QString code;
    if (response.startsWith(done, Qt::CaseInsensitive))
        code = response.mid(done.size(), 2);
    else if (response.startsWith(doneAfterSub, Qt::CaseInsensitive))
        code = response.mid(doneAfterSub.size(), 2);
    else
        return {false, Text::TimeOut};
    // Hopper low: the command was carried out, the operator should refill.
    const bool hopperLow = code == "30" || code == "40";
    return {true, hopperLow ? statusMessage(code) : QString()};
}
