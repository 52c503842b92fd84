#include "printer/NewburyProtocol.h"

#include <QHash>
#include <QRegularExpression>

#include <array>

namespace {

constexpr char Del = 127;

const QStringList blockCommands = {"A", "C", "D", "E", "G", "L", "P", "Q", "R", "S", "V", "W"};
const QStringList singleByteCommands = {"[ENQ]", "[BEL]", "[EM]"};
const QStringList singleByteCommandsNoResponse = {"[DC1]", "[DC2]", "[DC3]", "[DC4]"};

// Tried in order; the first found wins. Rows 1 and 3 also cover the [SUB]
// forms of rows 2 and 4 (their ".*" spans it). The last two rows recognise a
// status frame with [SUB] after its own [STX], which no other row sees: without
// them such an answer would only be judged after the whole time-out.
const std::array<QRegularExpression, 12> &patterns()
{
    static const std::array<QRegularExpression, 12> rows = {
        QRegularExpression(R"((\[STX]\[GS]\[NAK]\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[NAK].{2}\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]\[SUB]).*(\[STX].{3}\[NAK].{2}\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[ACK].{2}\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]\[SUB]).*(\[STX].{3}\[ACK].{2}\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[ACK].{40}\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX].{3}\[NAK].{40}\[ETX]))"),
        QRegularExpression(R"((\[STX]\[EM]\[ACK]\[ETX]))"),
        QRegularExpression(R"((\[STX]\[ENQ].*\[ETX]))"),
        QRegularExpression(R"((\[STX]\[BEL][^.]*\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX]\[SUB].{3}\[ACK].{2}\[ETX]))"),
        QRegularExpression(R"((\[STX]\[GS]\[ACK]\[ETX]).*(\[STX]\[SUB].{3}\[ACK].{40}\[ETX]))"),
    };
    return rows;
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

int Newbury::nextRequestId(const std::function<int()> &draw, int previous)
{
    int id = draw();
    for (int tries = 0; id == previous && tries < 1000; ++tries)
        id = draw();
    // A source stuck on one number must not hang the caller.
    if (id == previous)
        id = previous >= 99 ? 10 : previous + 1;
    return id;
}

bool Newbury::GotPrinterResponse(QString &response)
{
    for (const QRegularExpression &pattern : patterns()) {
        const QRegularExpressionMatch match = pattern.match(response);
        if (!match.hasMatch())
            continue;
        QString answer;
        for (int group = 1; group <= match.lastCapturedIndex(); ++group)
            answer += match.captured(group);
        response = answer;
        return true;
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
    const QString done = acknowledged + requestId + command + "[ACK]";
    const QString doneAfterSub = acknowledged + "[SUB]" + requestId + command + "[ACK]";

    if (response.compare("[STX][GS][NAK][ETX]", Qt::CaseInsensitive) == 0)
        return {false, Text::ChecksumFailure};
    if (response.startsWith(failed, Qt::CaseInsensitive)) {
        const QString code = response.mid(failed.size(), 2);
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
