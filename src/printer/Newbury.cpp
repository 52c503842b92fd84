// The driver's module state and the exchange of one command.
//
// States of the port, and what moves between them:
//   none    - before Initialise, or a port name that names nothing: every
//             command fails at its open step with the not-open message and
//             writes nothing.
//   closed  - after Initialise; the next command opens it (openPort).
//   open    - from a successful open on; the driver leaves it open.
//   failed  - a port error other than a time-out was seen (notePortError): a
//             device that was unplugged reports a read error and stays "open"
//             but dead. A wait on it ends at once. The port is closed once
//             control is back in the event loop, which the dead device would
//             otherwise wake without end, and the next command closes it if
//             need be and opens it again at its configured path (openPort),
//             so a printer plugged back in is found; when that open fails the
//             command fails with the not-open message and the port stays
//             failed.
// The answer text is emptied by each command before it writes and filled by
// the port's handler with what arrives, of which it keeps a bounded tail;
// the wait recognises an answer only when an arrival may have completed one.
// A status frame that names another request or command (a late answer to an
// earlier frame) is logged and passed over, and the wait goes on within the
// same deadline. Request numbers differ from the last eight sent, so a late
// answer cannot pass for the current one. One deadline, set before the write,
// bounds the whole exchange; the wait sleeps on the port, so it costs no CPU
// and returns as soon as the answer is complete. A line that keeps talking
// (more arrives than any answer holds) is read in gulps a few milliseconds
// apart instead of byte by byte, and log texts are built only while debugging
// is on, so such a line costs little.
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
#include <thread>

namespace {

struct State {
    QPointer<Newbury::CustomSerial> port;
    bool portFailed = false;
    std::mt19937 randomiser{0};
    std::function<int()> requestIdSource;
    QList<int> recentRequestIds; // the latest last
    QString response;
    bool mayHoldAnswer = false; // something arrived since the last recognition
    qsizetype bytesThisCommand = 0;
    std::chrono::microseconds timeOut = Newbury::kDefaultTimeOut;
};

State &state()
{
    static State s;
    return s;
}

bool logging()
{
    return App::exists() && App::instance().Debug;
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

void notePortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    State &s = state();
    if (s.portFailed || !s.port)
        return;
    s.portFailed = true;
    // Not from inside the port's own notification, but once it has returned;
    // a command may have opened the port afresh meanwhile.
    QMetaObject::invokeMethod(
        s.port,
        [] {
            if (state().portFailed && state().port)
                state().port->close();
        },
        Qt::QueuedConnection);
}

bool openPort()
{
    State &s = state();
    if (!s.port)
        return false;
    if (s.portFailed) {
        s.port->close();
        s.portFailed = false;
    }
    return s.port->isOpen() || s.port->open(QIODevice::ReadWrite);
}

// Hands over what arrived since the last command, as the event loop would
// have, so it is logged and then emptied with the old answer instead of being
// read as part of the new one. A port that failed meanwhile says so here.
void takeEarlierArrivals()
{
    Newbury::CustomSerial *port = state().port;
    if (port && port->isOpen() && !state().portFailed) {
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

// Recognises the answer to `requestId` + `command` in what has arrived, when
// an arrival may have completed one; answers to other frames are logged and
// passed over.
bool takeAnswer(const QString &requestId, const QString &command)
{
    State &s = state();
    if (!s.mayHoldAnswer)
        return false;
    s.mayHoldAnswer = false;
    QStringList passedOver;
    const bool found = Newbury::takeAnswerFor(s.response, requestId, command, &passedOver);
    if (logging()) {
        for (const QString &answer : passedOver)
            log(Newbury::Text::PassedOver + answer);
        if (found)
            log(Newbury::Text::Answer + s.response);
    }
    return found;
}

// A line that keeps talking wakes the wait every few bytes, and each wake
// costs far more than the bytes it brings. Once a command has received several
// of the longest answers' worth without recognising one (no printer answers
// that way), the wait lets arrivals gather for a moment between wakes: an
// answer in such talk is recognised at most that moment late.
bool lineKeepsTalking()
{
    return state().bytesThisCommand > Newbury::AnswerTail;
}

constexpr std::chrono::milliseconds talkingLinePause{5};

// Sleeps on the port until the answer is recognised or the deadline passes;
// every arrival goes through the port's handler before the next recognition.
bool waitForAnswer(const QString &requestId, const QString &command, const QDeadlineTimer &deadline)
{
    State &s = state();
    while (!takeAnswer(requestId, command)) {
        if (deadline.hasExpired() || s.portFailed || !s.port->isOpen())
            return false; // out of time, or the port failed: nothing more will arrive
        if (lineKeepsTalking())
            std::this_thread::sleep_for(
                std::min<std::chrono::nanoseconds>(talkingLinePause, deadline.remainingTimeAsDuration()));
        s.port->waitForReadyRead(remainingMs(deadline));
    }
    return true;
}

bool sendBlockCommand(const QString &letter, const QString &fields)
{
    State &s = state();
    const int id = Newbury::nextRequestId(drawRequestId, s.recentRequestIds);
    s.recentRequestIds.append(id);
    if (s.recentRequestIds.size() > Newbury::RecentRequestIds)
        s.recentRequestIds.removeFirst();
    const QString requestId = QString::number(id);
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
    QObject::connect(s.port, &QSerialPort::errorOccurred, s.port, notePortError);
    s.portFailed = false;
    s.recentRequestIds.clear();
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    s.randomiser.seed(
        std::mt19937::result_type(std::chrono::duration_cast<std::chrono::microseconds>(sinceBoot).count()));
}

QString Newbury::portForSetting(const QString &serialPortSetting)
{
    const QStringList ports = SerialPortDirectory::ports();
    const std::optional<qsizetype> index = portIndexForSetting(serialPortSetting, ports);
    return index ? ports.at(*index) : QString();
}

std::optional<qsizetype> Newbury::portIndexForSetting(const QString &serialPortSetting,
                                                      const QStringList &ports)
{
    const double index = std::trunc(StringUtils::Val(serialPortSetting));
    if (!(index >= 0 && index < double(ports.size())))
        return std::nullopt;
    return qsizetype(index);
}

bool Newbury::SendSerialInstruction(const QString &command, const QByteArray &frame, const QString &requestId)
{
    State &s = state();
    takeEarlierArrivals();
    s.response.clear();
    s.mayHoldAnswer = false;
    s.bytesThisCommand = 0;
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

    const bool recognised = sent && waitForAnswer(requestId, command, deadline);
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

QString Newbury::PrinterResponse()
{
    return state().response;
}

void Newbury::appendReceived(const QByteArray &bytes)
{
    State &s = state();
    s.bytesThisCommand += bytes.size();
    if (appendAnswerTail(s.response, bytes))
        s.mayHoldAnswer = true;
    if (logging())
        log(Text::Received + s.response);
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

std::chrono::microseconds Newbury::timeOut()
{
    return state().timeOut;
}

void Newbury::setRequestIdSource(std::function<int()> source)
{
    state().requestIdSource = std::move(source);
}
