// The driver's module state and the exchange of one command.
//
// States of the port:
//   none    - before Initialise, or a port name that names nothing: every
//             command fails at its open step with the not-open message and
//             writes nothing.
//   closed  - after Initialise; the next command opens it.
//   open    - from the first successful open to the end of the run; the driver
//             never closes it (except to reopen a port whose device vanished).
// The answer text is emptied by each command before it writes, filled by the
// port's handler, and cut down to the recognised answer. One deadline, set
// before the write, bounds the whole exchange; the wait sleeps on the port, so
// it costs no CPU and returns as soon as the answer is complete.
#include "printer/Newbury.h"

#include "core/App.h"
#include "core/StringUtils.h"
#include "platform/Notifier.h"
#include "platform/SerialPortDirectory.h"
#include "printer/CustomSerial.h"
#include "printer/NewburyProtocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <climits>
#include <cmath>
#include <random>

namespace {

struct State {
    QPointer<Newbury::CustomSerial> port;
    std::mt19937 randomiser{0};
    std::function<int()> requestIdSource;
    int previousRequestId = 0;
    QString response;
    std::chrono::microseconds timeOut = std::chrono::seconds(10);
};

State &state()
{
    static State s;
    return s;
}

void log(const QString &text)
{
    if (App::exists())
        App::instance().Log(text);
}

void report(const QString &text)
{
    log(text);
    Notifier::instance().showMessage(text);
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::min<qint64>(deadline.remainingTime(), INT_MAX));
}

int drawRequestId()
{
    State &s = state();
    if (s.requestIdSource)
        return s.requestIdSource();
    return std::uniform_int_distribution<int>(10, 99)(s.randomiser);
}

bool openPort()
{
    Newbury::CustomSerial *port = state().port;
    if (!port)
        return false;
    // A device that went away leaves the port open but dead; reopen it.
    if (port->isOpen() && port->error() == QSerialPort::ResourceError)
        port->close();
    if (port->isOpen())
        return true;
    port->clearError();
    return port->open(QIODevice::ReadWrite);
}

// Hands over what arrived since the last command, as the event loop would
// have, so it is logged and then emptied with the old answer instead of being
// read as part of the new one.
void takeEarlierArrivals()
{
    Newbury::CustomSerial *port = state().port;
    if (port && port->isOpen()) {
        port->waitForReadyRead(0);
        port->clearError();
    }
}

bool writeFrame(const QByteArray &frame, const QDeadlineTimer &deadline)
{
    Newbury::CustomSerial *port = state().port;
    if (port->write(frame) != frame.size())
        return false;
    while (port->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !port->waitForBytesWritten(remainingMs(deadline)))
            return false;
    }
    return true;
}

// Sleeps on the port until the answer is recognised or the deadline passes;
// every arrival goes through the port's handler before the next recognition.
bool waitForAnswer(const QDeadlineTimer &deadline)
{
    Newbury::CustomSerial *port = state().port;
    while (!Newbury::GotPrinterResponse()) {
        if (deadline.hasExpired())
            return false;
        port->clearError();
        if (!port->waitForReadyRead(remainingMs(deadline)) && port->error() != QSerialPort::TimeoutError &&
            port->error() != QSerialPort::NoError)
            return false; // the port failed: nothing more will arrive
    }
    return true;
}

bool sendBlockCommand(const QString &letter, const QString &fields)
{
    State &s = state();
    s.previousRequestId = Newbury::nextRequestId(drawRequestId, s.previousRequestId);
    const QString requestId = QString::number(s.previousRequestId);
    return Newbury::SendSerialInstruction(letter, Newbury::blockFrame(requestId, letter, fields), requestId);
}

bool sendSingleByteCommand(const QString &name)
{
    return Newbury::SendSerialInstruction(name, Newbury::singleByteFrame(name), QString());
}

} // namespace

void Newbury::Initialise(const QString &portName)
{
    State &s = state();
    delete s.port.data();
    // Owned by the application object so that it goes before the event
    // dispatcher its notifiers use.
    s.port = new CustomSerial(portName, QCoreApplication::instance());
    s.previousRequestId = 0;
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    s.randomiser.seed(
        std::mt19937::result_type(std::chrono::duration_cast<std::chrono::microseconds>(sinceBoot).count()));
}

QString Newbury::portForSetting(const QString &serialPortSetting)
{
    const std::optional<qsizetype> index = portIndexForSetting(serialPortSetting);
    return index ? SerialPortDirectory::portAt(*index) : QString();
}

std::optional<qsizetype> Newbury::portIndexForSetting(const QString &serialPortSetting)
{
    const double index = std::trunc(StringUtils::Val(serialPortSetting));
    if (!(index >= 0 && index < double(SerialPortDirectory::ports().size())))
        return std::nullopt;
    return qsizetype(index);
}

bool Newbury::SendSerialInstruction(const QString &command, const QByteArray &frame, const QString &requestId)
{
    State &s = state();
    takeEarlierArrivals();
    s.response.clear();
    if (!openPort()) {
        report(Text::NotOpen);
        return false;
    }
    const QDeadlineTimer deadline(s.timeOut, Qt::PreciseTimer);
    const bool sent = writeFrame(frame, deadline);

    if (IsSingleByteCommandNoResponse(command)) {
        if (!sent) {
            report(Text::TimeOut);
            return false;
        }
        log(Text::Success);
        return true;
    }
    const bool block = IsBlockCommand(command);
    if (!block && !IsSingleByteCommand(command))
        return false;

    const bool recognised = sent && waitForAnswer(deadline);
    if (!block) {
        if (!recognised) {
            report(Text::TimeOut);
            return false;
        }
        log(Text::Success);
        return true;
    }
    const Verdict verdict = judgeBlockAnswer(s.response, requestId, command);
    if (!verdict.message.isEmpty())
        report(verdict.message);
    if (verdict.success)
        log(Text::Success);
    return verdict.success;
}

bool Newbury::GotPrinterResponse()
{
    QString &response = state().response;
    if (!GotPrinterResponse(response))
        return false;
    log(Text::Answer + response);
    return true;
}

QString Newbury::PrinterResponse()
{
    return state().response;
}

void Newbury::appendReceived(const QByteArray &bytes)
{
    QString &response = state().response;
    response += DecodeASCIIControlChars(QString::fromLatin1(bytes));
    log(Text::Received + response);
}

bool Newbury::Print(const QString &pectabId, const QString &printData)
{
    return sendBlockCommand("D", "0" + pectabId + printData);
}

bool Newbury::PECTAB(const QString &slotLetter, const QString &slotDigit, const QString &definitions,
                     bool formatFlag)
{
    return sendBlockCommand("P", (formatFlag ? "1" : "0") + slotLetter + slotDigit + definitions + "v");
}

bool Newbury::Erase(const QString &slotLetter, const QString &slotDigit)
{
    return sendBlockCommand("E", slotLetter + slotDigit);
}

bool Newbury::Load(const QString &loadCode)
{
    return sendBlockCommand("L", loadCode + "00");
}

bool Newbury::Clean()
{
    return sendBlockCommand("C", "0");
}

bool Newbury::Issue()
{
    return sendSingleByteCommand("[DC1]");
}

bool Newbury::Keep()
{
    return sendSingleByteCommand("[DC2]");
}

bool Newbury::Darken()
{
    return sendSingleByteCommand("[DC3]");
}

bool Newbury::Lighten()
{
    return sendSingleByteCommand("[DC4]");
}

bool Newbury::Enquiry()
{
    return sendSingleByteCommand("[ENQ]");
}

bool Newbury::Status()
{
    return sendSingleByteCommand("[BEL]");
}

bool Newbury::SoftReset()
{
    return sendSingleByteCommand("[EM]");
}

void Newbury::setTimeOut(std::chrono::microseconds timeOut)
{
    state().timeOut = timeOut;
}

void Newbury::setRequestIdSource(std::function<int()> source)
{
    state().requestIdSource = std::move(source);
}
