#include "peers/printer/PrinterEmulator.h"

// Design note.
// One thread owns the pseudo-terminal's master side and the frame parser; the
// test's thread only scripts faults and reads what was recorded, both under
// `mutex`. A block command is carried out (slot stored or erased, ticket
// recorded) before the first byte of its answer is written, so a driver that
// has read [ACK] always finds the ticket recorded. A scripted fault changes the
// answer only; the command still takes effect unless the faulted answer says
// it failed ([NAK] status or checksum failure), as a printer that prints and
// then loses its answer would. The emulator keeps a slave descriptor open of
// its own, so the terminal survives a driver closing and reopening the port;
// answers written while no driver listens wait in the terminal's input queue.

#include "peers/printer/PreviewWriter.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char BEL = 0x07;
constexpr char NAK = 0x15;
constexpr char EM = 0x19;
constexpr char SUB = 0x1a;

constexpr qsizetype definitionLineLength = 8;
constexpr qsizetype longStatusLength = 40;
constexpr int bitsPerByte = 11; // start, 8 data, parity, stop
constexpr int lineBaud = 115200;
// A frame that stops arriving for this long is dropped, so the next [SOH] of a
// driver that gave up starts a fresh frame instead of extending a dead one.
constexpr std::chrono::milliseconds frameGapLimit{1000};
// Far beyond any ticket; a frame that grows past it never had its [EOT].
constexpr qsizetype maxFrameLength = 64 * 1024;
// How long an answer may wait for room in the terminal's input queue.
constexpr int writeStallLimitMs = 200;

const QByteArray acknowledgeFrame("\x02\x1d\x06\x03", 4);
const QByteArray checksumFailureFrame("\x02\x1d\x15\x03", 4);
const QByteArray enquiryText("NEWBURY TICKET PRINTER EMULATOR V1.0");
const QByteArray statusText("00 READY"); // the [BEL] answer must hold no '.'

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntilNs(qint64 ns)
{
    timespec ts{};
    ts.tv_sec = time_t(ns / 1'000'000'000);
    ts.tv_nsec = long(ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

quint8 checkByte(QByteArrayView bytes)
{
    quint8 value = 0;
    for (char c : bytes)
        if (c != '$')
            value ^= quint8(c);
    return value;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString singleByteName(char byte)
{
    switch (byte) {
    case ENQ:
        return QStringLiteral("[ENQ]");
    case BEL:
        return QStringLiteral("[BEL]");
    case EM:
        return QStringLiteral("[EM]");
    default:
        return QString();
    }
}

bool isSlotName(QByteArrayView name)
{
    return name.size() == 2 && name[0] >= 'A' && name[0] <= 'Z' && name[1] >= '0' && name[1] <= '9';
}

bool isUpperHex(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool isDefinitionBlock(QByteArrayView definitions)
{
    if (definitions.size() % definitionLineLength != 0)
        return false;
    for (qsizetype end = definitionLineLength; end <= definitions.size(); end += definitionLineLength)
        if (definitions[end - 2] != '\r' || definitions[end - 1] != '\n')
            return false;
    return true;
}

// What a well-formed command would do to the printer, decided before it is done.
struct Effect {
    enum class Kind { None, StoreSlot, EraseSlot, Print };
    Kind kind = Kind::None;
    QString slot;
    QByteArray definitions;
    PrinterEmulator::PrintedTicket ticket;
};

struct Outcome {
    QByteArray code = "00";
    bool nak = false;
    Effect effect;
};

Outcome failed(const char *code)
{
    Outcome o;
    o.code = code;
    o.nak = true;
    return o;
}

const Outcome badFormat = failed("03");

Outcome evaluateClean(const QByteArray &fields)
{
    return fields == "0" ? Outcome{} : badFormat;
}

Outcome evaluateLoad(const QByteArray &fields)
{
    return fields.size() == 3 && fields.mid(1) == "00" ? Outcome{} : badFormat;
}

Outcome evaluateErase(const QByteArray &fields)
{
    if (!isSlotName(fields))
        return badFormat;
    Outcome o;
    o.effect.kind = Effect::Kind::EraseSlot;
    o.effect.slot = QString::fromLatin1(fields);
    return o;
}

// Format flag, slot letter, slot digit, definition lines, "v".
Outcome evaluatePectab(const QByteArray &fields)
{
    if (fields.size() < 4 || (fields[0] != '0' && fields[0] != '1') || !fields.endsWith('v'))
        return badFormat;
    const QByteArray slot = fields.mid(1, 2);
    const QByteArray definitions = fields.mid(3, fields.size() - 4);
    if (!isSlotName(slot) || !isDefinitionBlock(definitions))
        return badFormat;
    Outcome o;
    o.effect.kind = Effect::Kind::StoreSlot;
    o.effect.slot = QString::fromLatin1(slot);
    o.effect.definitions = definitions;
    return o;
}

// "0", PECTAB id, rows each ended by CR LF, then the stripe's hex digits.
Outcome evaluatePrint(const QByteArray &fields, const QHash<QString, QByteArray> &pectabs)
{
    if (fields.size() < 3 || fields[0] != '0' || !isSlotName(QByteArrayView(fields).sliced(1, 2)))
        return badFormat;
    const QString slot = QString::fromLatin1(fields.mid(1, 2));
    const auto definitions = pectabs.constFind(slot);
    if (definitions == pectabs.cend())
        return failed("02");

    const QByteArray data = fields.mid(3);
    const qsizetype lastRowEnd = data.lastIndexOf("\r\n");
    const qsizetype stripeStart = lastRowEnd < 0 ? 0 : lastRowEnd + 2;
    PrinterEmulator::PrintedTicket ticket;
    ticket.pectabId = slot;
    ticket.stripe = data.mid(stripeStart);
    for (qsizetype from = 0; from < stripeStart;) {
        const qsizetype end = data.indexOf("\r\n", from);
        ticket.rows << data.mid(from, end - from);
        from = end + 2;
    }
    if (ticket.rows.size() != definitions->size() / definitionLineLength || !isUpperHex(ticket.stripe))
        return badFormat;
    Outcome o;
    o.effect.kind = Effect::Kind::Print;
    o.effect.slot = slot;
    o.effect.ticket = ticket;
    return o;
}

QByteArray statusFrame(const QByteArray &requestId, char letter, bool nak, const QByteArray &data)
{
    return STX + requestId + letter + (nak ? NAK : ACK) + data + ETX;
}

QByteArray otherRequestId(const QByteArray &requestId)
{
    const int id = requestId.toInt();
    return QByteArray::number(id >= 10 && id < 99 ? id + 1 : 10);
}

// The bytes of an answer and how they go on the line.
struct Answer {
    QByteArray bytes;
    int delayMs = 0;
    int chatterMs = 0; // acknowledge frames for this long before the answer
    int pieceSize = 0; // 0: all at once
    int pauseMs = 0;
    bool hold = false;   // each piece waits for a release
    bool vanish = false; // close the terminal instead of answering
};

} // namespace

struct PrinterEmulator::Private {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // Guarded by `mutex`.
    QHash<QString, QList<Fault>> faults;
    QHash<QString, QByteArray> pectabs;
    QList<QByteArray> received;
    QList<PrintedTicket> tickets;
    qint64 lastAnswerUs = 0;
    int releases = 0; // given by the test, not yet taken by a held answer
    bool stopping = false;
    bool holding = false;
    int baud = 0;
    std::unique_ptr<QFile> record;
    bool recordTimes = false;
    std::unique_ptr<PreviewWriter> previews;

    int master = -1;
    int slave = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    QString path;
    std::thread thread;

    // Owned by the thread.
    enum class ParseState { Idle, InFrame, CheckByte };
    ParseState state = ParseState::Idle;
    QByteArray frame;
    qint64 lastByteNs = 0;
    qint64 inputFreeAtNs = 0;
    qint64 outputFreeAtNs = 0;

    void run();
    void receive(const QByteArray &bytes);
    void dropStaleFrame();
    void dropFrame();
    void publishReceived(const QByteArray &bytes);
    void handleFrame(const QByteArray &bytes);
    void handleSingleByte(char byte);
    void vanish();
    Answer answerBlock(const QByteArray &bytes);
    Outcome evaluate(char letter, const QByteArray &fields) const;
    void apply(const Effect &effect);
    std::optional<Fault> takeFault(const QString &command, const QByteArray &stripe = {});
    void send(const Answer &answer);
    bool writePaced(const QByteArray &bytes, bool lastPiece);
    bool writeAll(const char *data, qsizetype size, bool stamp);
    void stampAnswer();
    bool pause(int ms);
    bool awaitRelease();
    bool pauseUntilNs(qint64 ns);
    bool chatter(int ms);
    qint64 byteTimeNs() const;
    void log(const QString &line);
    void closeAll();
};

PrinterEmulator::PrinterEmulator() : d(std::make_unique<Private>())
{
}

PrinterEmulator::~PrinterEmulator()
{
    stop();
}

bool PrinterEmulator::start(QString *error)
{
    const auto fail = [&](const char *step) {
        if (error)
            *error =
                QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(strerror(errno)));
        d->closeAll();
        return false;
    };
    if (d->thread.joinable())
        return true;

    d->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d->master < 0)
        return fail("posix_openpt");
    if (grantpt(d->master) != 0 || unlockpt(d->master) != 0)
        return fail("grantpt/unlockpt");
    char name[128] = {};
    if (ptsname_r(d->master, name, sizeof name) != 0)
        return fail("ptsname");
    d->path = QString::fromLocal8Bit(name);

    d->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d->slave < 0)
        return fail("open slave");
    // Raw, so nothing echoes the answers back and no byte is translated; a
    // driver that opens and closes the port restores these settings.
    termios tio{};
    if (tcgetattr(d->slave, &tio) != 0)
        return fail("tcgetattr");
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    if (tcsetattr(d->slave, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    if (fcntl(d->master, F_SETFL, fcntl(d->master, F_GETFL) | O_NONBLOCK) != 0)
        return fail("fcntl");

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");
    d->wakeRead = wake[0];
    d->wakeWrite = wake[1];

    {
        std::lock_guard lock(d->mutex);
        d->stopping = false;
    }
    d->state = Private::ParseState::Idle;
    d->frame.clear();
    d->thread = std::thread([this] { d->run(); });
    return true;
}

void PrinterEmulator::stop()
{
    if (!d->thread.joinable())
        return;
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wakeWrite, &wake, 1);
    d->thread.join();
    d->closeAll();
    PreviewWriter *previews = nullptr;
    {
        std::lock_guard lock(d->mutex);
        previews = d->previews.get();
    }
    if (previews)
        previews->flush();
}

QString PrinterEmulator::devicePath() const
{
    return d->path;
}

void PrinterEmulator::setBaud(int baud)
{
    std::lock_guard lock(d->mutex);
    d->baud = std::max(0, baud);
}

void PrinterEmulator::setRecordFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        file.reset();
    std::lock_guard lock(d->mutex);
    d->record = std::move(file);
}

void PrinterEmulator::setRecordTimes(bool on)
{
    std::lock_guard lock(d->mutex);
    d->recordTimes = on;
}

bool PrinterEmulator::setPreviewDir(const QString &dir, QString *error)
{
    auto previews = std::make_unique<PreviewWriter>();
    if (!previews->start(dir, error))
        return false;
    std::lock_guard lock(d->mutex);
    if (d->previews) {
        if (error)
            *error = QStringLiteral("previews are already being written");
        return false;
    }
    d->previews = std::move(previews);
    return true;
}

void PrinterEmulator::holdInput(bool hold)
{
    {
        std::lock_guard lock(d->mutex);
        d->holding = hold;
    }
    if (d->wakeWrite >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t n = ::write(d->wakeWrite, &wake, 1);
    }
}

void PrinterEmulator::scriptFault(const QString &command, const Fault &fault)
{
    std::lock_guard lock(d->mutex);
    d->faults[command.trimmed().toUpper()].append(fault);
}

void PrinterEmulator::clearFaults()
{
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

void PrinterEmulator::releaseAnswer()
{
    {
        std::lock_guard lock(d->mutex);
        ++d->releases;
    }
    d->changed.notify_all();
}

QList<QByteArray> PrinterEmulator::received() const
{
    std::lock_guard lock(d->mutex);
    return d->received;
}

QList<PrinterEmulator::PrintedTicket> PrinterEmulator::tickets() const
{
    std::lock_guard lock(d->mutex);
    return d->tickets;
}

QHash<QString, QByteArray> PrinterEmulator::pectabSlots() const
{
    std::lock_guard lock(d->mutex);
    return d->pectabs;
}

qint64 PrinterEmulator::lastAnswerWrittenAtUs() const
{
    std::lock_guard lock(d->mutex);
    return d->lastAnswerUs;
}

bool PrinterEmulator::waitForReceived(int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return d->received.size() >= count; });
}

bool PrinterEmulator::waitForUnread(int timeoutMs) const
{
    int master = -1;
    {
        std::lock_guard lock(d->mutex);
        master = d->master;
    }
    if (master < 0)
        return false;
    pollfd fd{master, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&fd, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready > 0 && (fd.revents & POLLIN);
}

int PrinterEmulator::unreadByDriver() const
{
    std::lock_guard lock(d->mutex);
    int count = 0;
    return d->slave >= 0 && ::ioctl(d->slave, FIONREAD, &count) == 0 ? count : -1;
}

void PrinterEmulator::reset()
{
    std::lock_guard lock(d->mutex);
    d->faults.clear();
    d->releases = 0;
    d->pectabs.clear();
    d->received.clear();
    d->tickets.clear();
    if (d->slave >= 0)
        tcflush(d->slave, TCIFLUSH);
}

void PrinterEmulator::Private::closeAll()
{
    for (int *fd : {&master, &slave, &wakeRead, &wakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PrinterEmulator::Private::run()
{
    char buffer[4096];
    for (;;) {
        bool held = false;
        {
            std::lock_guard lock(mutex);
            held = holding;
        }
        pollfd fds[2] = {{master, short(held ? 0 : POLLIN), 0}, {wakeRead, POLLIN, 0}};
        const int timeoutMs = state == ParseState::Idle ? -1 : int(frameGapLimit.count());
        const int ready = ::poll(fds, 2, timeoutMs);
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
        }
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            // Woken to look at `holding` again.
            char drained[16];
            while (::read(wakeRead, drained, sizeof drained) > 0) {
            }
            continue;
        }
        dropStaleFrame();
        if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            // No slave is open (cannot happen while we hold ours) or nothing yet.
            if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                return;
            if (n < 0 && errno == EIO)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The bytes are handled when the last of them would have arrived on a real line.
        const qint64 byteNs = byteTimeNs();
        if (byteNs > 0) {
            inputFreeAtNs = std::max(monotonicNs(), inputFreeAtNs) + byteNs * n;
            sleepUntilNs(inputFreeAtNs);
        }
        receive(QByteArray(buffer, n));
    }
}

void PrinterEmulator::Private::dropStaleFrame()
{
    if (state != ParseState::Idle && monotonicNs() - lastByteNs >= qint64(frameGapLimit.count()) * 1'000'000)
        dropFrame();
}

void PrinterEmulator::Private::dropFrame()
{
    log(QStringLiteral("incomplete ") + hex(frame.left(64)));
    state = ParseState::Idle;
    frame.clear();
}

void PrinterEmulator::Private::receive(const QByteArray &bytes)
{
    lastByteNs = monotonicNs();
    for (char c : bytes) {
        if (master < 0)
            return; // vanished: the rest never arrived
        switch (state) {
        case ParseState::Idle:
            if (c == SOH) {
                frame = QByteArray(1, c);
                state = ParseState::InFrame;
            } else {
                handleSingleByte(c);
            }
            break;
        case ParseState::InFrame:
            frame += c;
            if (c == EOT)
                state = ParseState::CheckByte;
            else if (frame.size() > maxFrameLength)
                dropFrame();
            break;
        case ParseState::CheckByte:
            frame += c;
            state = ParseState::Idle;
            handleFrame(frame);
            frame.clear();
            break;
        }
    }
}

void PrinterEmulator::Private::handleSingleByte(char byte)
{
    publishReceived(QByteArray(1, byte));

    QByteArray reply;
    if (byte == ENQ)
        reply = STX + QByteArray(1, ENQ) + enquiryText + ETX;
    else if (byte == BEL)
        reply = STX + QByteArray(1, BEL) + statusText + ETX;
    else if (byte == EM)
        reply = QByteArray("\x02\x19\x06\x03", 4);
    else
        return; // [DC1] to [DC4] are never answered; other stray bytes are ignored

    Answer answer{reply};
    if (const std::optional<Fault> fault = takeFault(singleByteName(byte))) {
        answer.hold = fault->hold;
        switch (fault->kind) {
        case Fault::Kind::Silence:
            return;
        case Fault::Kind::ChecksumFailure:
            answer.bytes = checksumFailureFrame;
            break;
        case Fault::Kind::Split:
            answer.pieceSize = std::max(1, fault->pieceSize);
            answer.pauseMs = fault->pauseMs;
            break;
        case Fault::Kind::Late:
            answer.delayMs = fault->delayMs;
            break;
        case Fault::Kind::Chatter:
            answer.chatterMs = fault->delayMs;
            break;
        default:
            break; // the framed faults mean nothing to a single byte
        }
    }
    send(answer);
}

// Logged first, so whoever sees the bytes in received() finds them in the record too.
void PrinterEmulator::Private::publishReceived(const QByteArray &bytes)
{
    log(QStringLiteral("recv ") + hex(bytes));
    {
        std::lock_guard lock(mutex);
        received << bytes;
    }
    changed.notify_all();
}

void PrinterEmulator::Private::handleFrame(const QByteArray &bytes)
{
    publishReceived(bytes);
    const Answer answer = answerBlock(bytes);
    if (answer.vanish)
        vanish();
    else
        send(answer);
}

// Both sides of the terminal closed: the driver's port hangs up and the
// device's path is free. The thread idles until stop().
void PrinterEmulator::Private::vanish()
{
    log(QStringLiteral("vanished"));
    std::lock_guard lock(mutex);
    for (int *fd : {&master, &slave}) {
        ::close(*fd);
        *fd = -1;
    }
    state = ParseState::Idle;
    frame.clear();
}

Answer PrinterEmulator::Private::answerBlock(const QByteArray &bytes)
{
    const QByteArrayView checked = QByteArrayView(bytes).chopped(1);
    // A frame too short to carry a request number and letter cannot be answered
    // with a status frame; it is rejected like a damaged one.
    if (quint8(bytes.back()) != checkByte(checked) || bytes.size() < 6)
        return Answer{checksumFailureFrame};

    const QByteArray requestId = bytes.mid(1, 2);
    const char letter = bytes[3];
    const QByteArray fields = bytes.mid(4, bytes.size() - 6);
    Outcome outcome =
        std::all_of(requestId.begin(), requestId.end(), [](char c) { return c >= '0' && c <= '9'; })
            ? evaluate(letter, fields)
            : badFormat;
    const std::optional<Fault> fault =
        takeFault(QString(QLatin1Char(letter)).toUpper(), outcome.effect.ticket.stripe);

    QByteArray ack = acknowledgeFrame;
    QByteArray status = statusFrame(requestId, letter, outcome.nak, outcome.code);
    Answer answer;
    if (fault) {
        answer.hold = fault->hold;
        switch (fault->kind) {
        case Fault::Kind::Status:
        case Fault::Kind::LongStatus:
            if (fault->nak)
                outcome.effect = Effect{};
            status = statusFrame(requestId, letter, fault->nak,
                                 fault->kind == Fault::Kind::Status
                                     ? fault->code
                                     : fault->code.leftJustified(longStatusLength, '0', true));
            break;
        case Fault::Kind::ChecksumFailure:
            outcome.effect = Effect{};
            ack = checksumFailureFrame;
            status.clear();
            break;
        case Fault::Kind::Silence:
            ack.clear();
            status.clear();
            break;
        case Fault::Kind::Split:
            answer.pieceSize = std::max(1, fault->pieceSize);
            answer.pauseMs = fault->pauseMs;
            break;
        case Fault::Kind::OtherRequestId:
            status = statusFrame(otherRequestId(requestId), letter, outcome.nak, outcome.code);
            break;
        case Fault::Kind::SubAfterAck:
            ack += SUB;
            break;
        case Fault::Kind::SubAfterStatusStx:
            status.insert(1, SUB);
            break;
        case Fault::Kind::Partial:
            status.truncate(5);
            break;
        case Fault::Kind::Late:
            answer.delayMs = fault->delayMs;
            break;
        case Fault::Kind::Chatter:
            answer.chatterMs = fault->delayMs;
            break;
        case Fault::Kind::Vanish:
            answer.vanish = true;
            break;
        }
    }
    apply(outcome.effect);
    answer.bytes = ack + status;
    return answer;
}

Outcome PrinterEmulator::Private::evaluate(char letter, const QByteArray &fields) const
{
    switch (letter) {
    case 'C':
        return evaluateClean(fields);
    case 'D': {
        std::lock_guard lock(mutex);
        return evaluatePrint(fields, pectabs);
    }
    case 'E':
        return evaluateErase(fields);
    case 'L':
        return evaluateLoad(fields);
    case 'P':
        return evaluatePectab(fields);
    default:
        return failed("95");
    }
}

void PrinterEmulator::Private::apply(const Effect &effect)
{
    std::unique_lock lock(mutex);
    switch (effect.kind) {
    case Effect::Kind::None:
        return;
    case Effect::Kind::StoreSlot:
        pectabs.insert(effect.slot, effect.definitions);
        return;
    case Effect::Kind::EraseSlot:
        pectabs.remove(effect.slot);
        return;
    case Effect::Kind::Print:
        tickets << effect.ticket;
        if (previews)
            previews->add(pectabs.value(effect.slot), effect.ticket);
        break;
    }
    lock.unlock();
    log(QStringLiteral("ticket %1 rows %2").arg(effect.ticket.pectabId).arg(effect.ticket.rows.size()));
    for (qsizetype i = 0; i < effect.ticket.rows.size(); ++i)
        log(QStringLiteral("row %1: %2").arg(i + 1).arg(QString::fromLatin1(effect.ticket.rows.at(i))));
    log(QStringLiteral("stripe ") + QString::fromLatin1(effect.ticket.stripe));
}

// The first fault scripted for `command` that is for any command or for the
// ticket whose stripe is `stripe`.
std::optional<PrinterEmulator::Fault> PrinterEmulator::Private::takeFault(const QString &command,
                                                                          const QByteArray &stripe)
{
    std::lock_guard lock(mutex);
    auto it = faults.find(command);
    if (it == faults.end())
        return std::nullopt;
    const auto fits = [&](const Fault &f) {
        return f.stripe.isEmpty() || (!stripe.isEmpty() && f.stripe.toUpper() == stripe.toUpper());
    };
    const auto found = std::find_if(it->begin(), it->end(), fits);
    if (found == it->end())
        return std::nullopt;
    const Fault fault = *found;
    it->erase(found);
    if (it->isEmpty())
        faults.erase(it);
    return fault;
}

void PrinterEmulator::Private::send(const Answer &answer)
{
    if (answer.bytes.isEmpty() || !pause(answer.delayMs) || !chatter(answer.chatterMs))
        return;
    log(QStringLiteral("sent ") + hex(answer.bytes));
    const qsizetype piece = answer.pieceSize > 0 ? answer.pieceSize : answer.bytes.size();
    for (qsizetype from = 0; from < answer.bytes.size(); from += piece) {
        if (from > 0 && !pause(answer.pauseMs))
            return;
        if (answer.hold && !awaitRelease())
            return;
        if (!writePaced(answer.bytes.mid(from, piece), from + piece >= answer.bytes.size()))
            return;
    }
}

bool PrinterEmulator::Private::writePaced(const QByteArray &bytes, bool lastPiece)
{
    const qint64 byteNs = byteTimeNs();
    if (byteNs == 0)
        return writeAll(bytes.constData(), bytes.size(), lastPiece);
    // Each byte is handed over when its last bit would have reached the driver.
    const qint64 startNs = std::max(monotonicNs(), outputFreeAtNs);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        sleepUntilNs(startNs + byteNs * (i + 1));
        if (!writeAll(bytes.constData() + i, 1, lastPiece && i + 1 == bytes.size()))
            return false;
    }
    outputFreeAtNs = startNs + byteNs * bytes.size();
    return true;
}

// With `stamp`, the answer's time is taken just before the final write() and
// again once it returns: a driver that already holds the answer never reads
// the previous answer's time, and otherwise reads the later one.
bool PrinterEmulator::Private::writeAll(const char *data, qsizetype size, bool stamp)
{
    while (size > 0) {
        if (stamp)
            stampAnswer();
        const ssize_t n = ::write(master, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // The queue is full: nobody is reading. Wait a little, then drop the rest.
        pollfd fd{master, POLLOUT, 0};
        if (::poll(&fd, 1, writeStallLimitMs) <= 0)
            return false;
    }
    if (stamp)
        stampAnswer();
    return true;
}

void PrinterEmulator::Private::stampAnswer()
{
    const qint64 nowUs = monotonicNs() / 1000;
    std::lock_guard lock(mutex);
    lastAnswerUs = nowUs;
}

// Sleeps `ms`, or less when the emulator stops; false when it stops.
bool PrinterEmulator::Private::pause(int ms)
{
    std::unique_lock lock(mutex);
    if (ms > 0)
        changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    return !stopping;
}

// Takes a release the test gave, waiting for one; false when the emulator stops.
bool PrinterEmulator::Private::awaitRelease()
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || releases > 0; });
    if (stopping)
        return false;
    --releases;
    return true;
}

// Until the monotonic clock reads `ns`, or less when the emulator stops; false when it stops.
bool PrinterEmulator::Private::pauseUntilNs(qint64 ns)
{
    const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(ns)};
    std::unique_lock lock(mutex);
    changed.wait_until(lock, until, [&] { return stopping; });
    return !stopping;
}

// A line that keeps talking: whole acknowledge frames, one after the other at
// the line's rate, as a printer's UART hands them over. Stops early, and says
// so, when the emulator stops or nobody reads the line.
bool PrinterEmulator::Private::chatter(int ms)
{
    if (ms <= 0)
        return true;
    const qint64 setByteNs = byteTimeNs();
    const qint64 frameNs = (setByteNs > 0 ? setByteNs : qint64(bitsPerByte) * 1'000'000'000 / lineBaud) *
                           acknowledgeFrame.size();
    // One reading of the clock for both ends: the number of frames follows
    // from `ms` alone, however late this thread runs.
    const qint64 startNs = monotonicNs();
    const qint64 endNs = startNs + qint64(ms) * 1'000'000;
    qint64 frames = 0;
    for (qint64 atNs = startNs; atNs < endNs; atNs += frameNs, ++frames) {
        if (!pauseUntilNs(atNs) || !writeAll(acknowledgeFrame.constData(), acknowledgeFrame.size(), false)) {
            log(QStringLiteral("chatter stopped after %1 frames").arg(frames));
            return false;
        }
    }
    outputFreeAtNs = std::max(outputFreeAtNs, monotonicNs());
    log(QStringLiteral("chatter %1 frames").arg(frames));
    return true;
}

qint64 PrinterEmulator::Private::byteTimeNs() const
{
    std::lock_guard lock(mutex);
    return baud > 0 ? qint64(bitsPerByte) * 1'000'000'000 / baud : 0;
}

void PrinterEmulator::Private::log(const QString &line)
{
    std::lock_guard lock(mutex);
    if (!record)
        return;
    if (recordTimes)
        record->write(QByteArray::number(monotonicNs() / 1000) + ' ');
    record->write(line.toUtf8() + '\n');
    record->flush();
}
