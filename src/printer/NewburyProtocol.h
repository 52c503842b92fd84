#pragma once

#include <QByteArray>
#include <QList>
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

// How many of the latest request numbers a new one must differ from.
inline constexpr qsizetype RecentRequestIds = 8;
// The request number of the next block frame: `draw` (10 to 99) drawn again
// while it repeats one of `recent` (the numbers of the latest frames), so that
// a late answer to one of them cannot be taken for the answer to this one.
int nextRequestId(const std::function<int()> &draw, const QList<int> &recent);

// No answer is longer than this (an acknowledge frame, [SUB] and a status
// frame with 40 characters of data, as bracket-name text); the answer text
// keeps a few times as much of what arrived last, so a line that keeps talking
// can neither grow it nor slow its recognition.
inline constexpr qsizetype LongestAnswer = 82;
inline constexpr qsizetype AnswerTail = 4 * LongestAnswer;
// Appends the bracket-name text of `bytes` to `response` and cuts `response`
// to its last AnswerTail characters. True when the new text may complete an
// answer: every answer ends in "]".
bool appendAnswerTail(QString &response, const QByteArray &bytes);

// When `response` holds a complete answer: replaces it by the answer's
// captured parts and returns true. Otherwise leaves it as it was.
bool GotPrinterResponse(QString &response);
// The same for the answer to `requestId` + `command` (a block command, or a
// single-byte command with an empty `requestId`): a recognised status frame
// that names another request or command (a late answer to an earlier one) is
// cut out of `response` and appended to `passedOver`, and the search goes on in
// what is left, its acknowledge frame included. PassedOverMark stands where the
// frame was, so the text either side of the cut never joins into a frame that
// the printer did not send.
inline constexpr QChar PassedOverMark{0x2026}; // never received: arrivals are ISO-8859-1
bool takeAnswerFor(QString &response, const QString &requestId, const QString &command,
                   QStringList *passedOver);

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
inline constexpr char PassedOver[] = "Passed over an answer to another command: ";
} // namespace Text

// The outcome of a block command, judged on the answer text.
struct Verdict {
    bool success = false;
    QString message; // logged and shown before the result; empty for none
};
Verdict judgeBlockAnswer(const QString &response, const QString &requestId, const QString &command);

} // namespace Newbury
