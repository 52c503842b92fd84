#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// A Newbury ticket printer on a pseudo-terminal in raw mode, speaking the real
// protocol: framed block commands with request number and check byte, the
// acknowledge and status frames, the single-byte commands, PECTAB slots, print,
// erase, load and clean. It runs on a thread of its own, so a driver that
// blocks on the port in the test's thread is answered.
class PrinterEmulator {
public:
    // One scripted deviation, applied to the next command it names, once.
    struct Fault {
        enum class Kind {
            Status,            // acknowledge frame, then a status frame with `code`, [ACK] or [NAK] (`nak`)
            LongStatus,        // the same with 40 characters of data that begin with `code`
            ChecksumFailure,   // [STX][GS][NAK][ETX]
            Silence,           // no answer at all
            Split,             // the normal answer in pieces of `pieceSize` bytes, `pauseMs` apart
            OtherRequestId,    // a status frame that carries another request number
            SubAfterAck,       // [STX][GS][ACK][ETX][SUB], then the status frame
            SubAfterStatusStx, // a status frame with [SUB] right after its [STX]
            Partial,           // acknowledge frame and the status frame cut after [ACK]/[NAK], then silence
            Late,              // the normal answer after `delayMs`
            Chatter,           // acknowledge frames back to back for `delayMs`, then the normal answer
            Vanish,            // no answer: the command is carried out, then the terminal closes for good
        };
        Kind kind = Kind::Status;
        QByteArray code = "00";
        bool nak = false;
        int pieceSize = 1;
        int pauseMs = 0;
        int delayMs = 0;
        // Any kind that answers: the answer, and each further piece of a Split
        // one, waits for a releaseAnswer() (after `delayMs`), so a test decides
        // when it reaches the driver.
        bool hold = false;
        // For a print: the fault waits for the ticket whose stripe data is
        // these hexadecimal digits (letter case ignored); empty: any command.
        QByteArray stripe = QByteArray();
    };

    struct PrintedTicket {
        QString pectabId;       // "A1" to "O1"
        QList<QByteArray> rows; // the print rows without their CR LF, ISO-8859-1 bytes
        QByteArray stripe;      // the hexadecimal stripe data after the last row
    };

    PrinterEmulator();
    ~PrinterEmulator();
    PrinterEmulator(const PrinterEmulator &) = delete;
    PrinterEmulator &operator=(const PrinterEmulator &) = delete;

    // Opens the pseudo-terminal and starts answering. False with a reason.
    bool start(QString *error = nullptr);
    // Also waits until every preview is written.
    void stop();
    // The device path a driver opens, such as /dev/pts/7.
    QString devicePath() const;

    // Paces reading and writing to `baud` (11 bits a byte); 0 turns pacing off (default).
    // Chatter always goes at the line's rate: `baud`, or 115,200 when pacing is off.
    void setBaud(int baud);
    // Appends every frame (hex) and every printed ticket to `path`.
    void setRecordFile(const QString &path);
    // Begins every record line with the CLOCK_MONOTONIC microseconds at which
    // it was written and a blank, for figures taken from the record.
    void setRecordTimes(bool on);
    // Writes every printed ticket's face as a PNG file into `dir`, named by
    // its place in the printing order and its PECTAB ("0001-B1.png"),
    // numbered on from the previews already there. Needs a QGuiApplication.
    // Once only; false with a reason.
    bool setPreviewDir(const QString &dir, QString *error = nullptr);
    // Stops (true) or resumes taking bytes from the line, as a printer whose
    // input is full: what a driver writes waits in the terminal, and once the
    // terminal is full (about 64 KB) the driver's writes stall.
    void holdInput(bool hold);

    // `command` is a block command letter ("P", "D", "E", "L", "C") or a
    // single-byte command's bracket name ("[ENQ]", "[BEL]", "[EM]"). A fault
    // with a stripe passes over every command but that ticket's print.
    // A faulted command still takes effect (slot stored, ticket printed) unless
    // its answer says it failed: a [NAK] status or a checksum failure. Single-byte
    // commands heed Silence, ChecksumFailure, Split, Late and Chatter only. After
    // Vanish the device is gone, as a printer unplugged mid-command: its path
    // names nothing, a driver's port on it fails, and nothing more is received.
    void scriptFault(const QString &command, const Fault &fault);
    void clearFaults();
    // Lets one held answer, or one piece of it, go; a release given before the
    // answer waits is kept for it.
    void releaseAnswer();

    // Every complete frame or single byte received, in order, as sent.
    QList<QByteArray> received() const;
    QList<PrintedTicket> tickets() const;
    // Slot ("A1") to the definition lines it holds.
    QHash<QString, QByteArray> pectabSlots() const;
    // Microseconds on the emulator's clock (CLOCK_MONOTONIC) at which the last
    // byte of the most recent answer was written; 0 before any.
    qint64 lastAnswerWrittenAtUs() const;
    // Waits up to `timeoutMs` until `count` frames or bytes have been received.
    bool waitForReceived(int count, int timeoutMs) const;
    // Waits up to `timeoutMs` until bytes the emulator has not taken yet wait
    // in the line, as the next command does while a held answer waits.
    bool waitForUnread(int timeoutMs) const;
    // Bytes of answers that wait in the line's input queue, read by no driver
    // yet (-1 when the line is gone).
    int unreadByDriver() const;
    // Forgets slots, tickets, received frames, faults and releases, and drops
    // answers still waiting in the line for a driver to read them.
    void reset();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
