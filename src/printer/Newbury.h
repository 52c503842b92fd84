#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Driver of the Newbury ticket printer on one serial port. A module with one
// serial connection and its tables, for one printer. Every command blocks the
// caller until the printer's answer is recognised or the time-out passes;
// failures are shown to the user and logged here, callers only decide what
// follows.
namespace Newbury {

// Sets up the driver on `portName` (a device path or port name; empty when the
// SerialPort setting names no port). Does not open the port.
void Initialise(const QString &portName);
// The port the SerialPort setting names: the setting read as a number,
// fraction dropped, empty as 0, looked up in SerialPortDirectory. Empty when
// there is no such port.
QString portForSetting(const QString &serialPortSetting);
// The index that setting names in `ports` (a listing of SerialPortDirectory);
// no value when there is no such port.
std::optional<qsizetype> portIndexForSetting(const QString &serialPortSetting, const QStringList &ports);

bool Print(const QString &pectabId, const QString &printData);
bool PECTAB(const QString &slotLetter, const QString &slotDigit, const QString &definitions, bool formatFlag);
bool Erase(const QString &slotLetter, const QString &slotDigit);
bool Load(const QString &loadCode);
bool Clean();
bool Issue();
bool Keep();
bool Darken();
bool Lighten();
bool Enquiry();
bool Status();
bool SoftReset();

// The exchange of one command: `command` is a block command letter or a
// single-byte command's bracket name, `frame` the bytes to write, `requestId`
// the frame's two digits (empty for a single-byte command). Shows and logs what
// went wrong; true when the printer carried the command out.
bool SendSerialInstruction(const QString &command, const QByteArray &frame, const QString &requestId);
// The printer's latest answer as bracket-name text: the recognised answer, or
// the last of what arrived.
QString PrinterResponse();
// Where the port's data-received handler delivers every arrival.
void appendReceived(const QByteArray &bytes);

// The wait for an answer that a command gets unless a test sets another.
inline constexpr std::chrono::seconds kDefaultTimeOut{10};

// Test seams: the wait for an answer and the source of request numbers.
void setTimeOut(std::chrono::microseconds timeOut);   // default kDefaultTimeOut
std::chrono::microseconds timeOut();                  // the wait each command gets now
void setRequestIdSource(std::function<int()> source); // empty restores the random draw

} // namespace Newbury
