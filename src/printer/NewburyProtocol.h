#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The byte side of the Newbury printer protocol, free of the port and the
// clock: bracket names of control characters, the check byte, frames, answer
// recognition and the judging of an answer. Received bytes are turned into
// bracket-name text ("[STX]12[ACK][ETX]") before anything matches or logs them.
namespace Newbury {

// The 33 names "[NUL]" .. "[US]", then "[DEL]", in code order.
const QStringList &bracketNames();

// `text` followed by the control character `name` names (letter case ignored);
// empty, not `text`, when `name` names none.
QByteArray AppendASCIIControlChar(const QByteArray &text, const QString &name);
// `text` with every control character replaced by its bracket name.
QString DecodeASCIIControlChars(const QString &text);
// Exclusive or of every byte of `frame` but "$".
quint8 Checksum(const QByteArray &frame);

// Membership of the command tables, letter case ignored.
bool IsBlockCommand(const QString &command);
bool IsSingleByteCommand(const QString &command);
bool IsSingleByteCommandNoResponse(const QString &command);

// [SOH], request number, letter, fields, [EOT], check byte. The text before
// [EOT] becomes one ISO-8859-1 byte per character.
QByteArray blockFrame(const QString &requestId, const QString &letter, const QString &fields);
// The single control character of a single-byte command's bracket name.
QByteArray singleByteFrame(const QString &name);

// The request number of the next block frame: `draw` (10 to 99) drawn again
// while it repeats `previous`, so that a late answer to the previous frame
// cannot be taken for the answer to this one.
int nextRequestId(const std::function<int()> &draw, int previous);

// When `response` holds a complete answer: replaces it by the answer's
// captured parts and returns true. Otherwise leaves it as it was.
bool GotPrinterResponse(QString &response);

// The message of a printer status code ("00" .. "95"), empty for a code the
// printer does not define.
QString statusMessage(const QString &code);

namespace Text {
inline constexpr char NotOpen[] =
    "The serial port isn't open. Please check that the printer is switched on and "
    "connected and then try again.";
inline constexpr char ChecksumFailure[] = "The printer reported a checksum failure.";
inline constexpr char TimeOut[] =
    "A timeout occurred whilst communicating with the printer. Please check that "
    "the printer is switched on and connected and then try again.";
inline constexpr char Success[] = "The printer completed the command successfully.";
inline constexpr char Answer[] = "The printer responded with the following: ";
inline constexpr char Received[] = "Received: ";
inline constexpr char UnknownCode[] = "The printer reported an unknown status code: ";
} // namespace Text

// The outcome of a block command, judged on the answer text.
struct Verdict {
    bool success = false;
    QString message; // logged and shown before the result; empty for none
};
Verdict judgeBlockAnswer(const QString &response, const QString &requestId, const QString &command);

} // namespace Newbury
