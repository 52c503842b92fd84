#pragma once

#include "support/TestSupport.h"
#include "support/UpdateSupport.h"
#include "ui/Startup.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MainWindow;

// A peer program in a process of its own that names its address on its first
// line of output: the printer emulator's device, the stub's URL.
class PeerProcess {
public:
    ~PeerProcess();
    // Starts `program` and waits for its first line. False with a reason.
    bool start(const QString &program, const QStringList &arguments, QString *error);
    // The environment of the next start; the caller's own when none is set.
    void setEnvironment(const QProcessEnvironment &environment) { this->environment = environment; }
    QString address() const { return firstLine; }
    bool running() const;
    // Writes `line` as a command on its input and waits for its answer line:
    // true on "ok" (what follows it in `reply`); false with the reason on
    // "error ..." or none.
    bool command(const QByteArray &line, QString *error, QByteArray *reply = nullptr);
    // Asks it to stop (SIGTERM) and waits until it has.
    void stop();

private:
    std::unique_ptr<QProcess> process;
    QString firstLine;
    std::optional<QProcessEnvironment> environment;
};

// One ticket as the printer's record holds it.
struct RecordedTicket {
    QString pectabId;
    QList<QByteArray> rows; // ISO-8859-1, without their CR LF
    QByteArray stripe;      // hexadecimal digits
};

// A print report as the stub took it.
struct TakenReport {
    QString reference;
    QString type;
    QStringList failed; // couponId of each CouponPrintFailure, in order
};

// The whole road for a test: the printer emulator and the service stub as
// separate processes, recording to files, an installation folder prepared by
// the bramholt-setup program, and the program's own start-up run in this
// process on that folder.
class SystemRig {
public:
    SystemRig();
    ~SystemRig();

    QString folder() const { return dir.path(); }
    // The environment of every program the rig starts: the user's
    // configuration and data folders are folders of the rig's own.
    QProcessEnvironment childEnvironment() const;

    // The printer, unpaced unless `baud`, with the faults of a fault file's
    // text, previews into folder()/tickets; with `times` its record lines
    // begin with their CLOCK_MONOTONIC microseconds.
    bool startPrinter(const QByteArray &faults = {}, int baud = 0, bool times = false);
    QString printerRecord() const { return path(QStringLiteral("printer.log")); }
    void stopPrinter();
    QString printerDevice() const { return printer.address(); }
    // The link to the device that the installation names, gone while the printer is off.
    QString printerPort() const { return path(QStringLiteral("printer")); }
    // Every ticket the printer's record holds, in printing order.
    QList<RecordedTicket> tickets() const;
    // Runs the event loop until the record holds `count` tickets or `timeout` passes.
    bool waitForTickets(int count, std::chrono::milliseconds timeout) const;

    // How the stubs started after this read a booking's reports: "adding-up"
    // (the default) or "latest" (its latest acknowledged report is its word).
    void setReportReading(const QString &reading) { reportReading = reading; }
    // The service stub serving `bookings` (a file or folder), with the faults
    // of a faults file's text (JSON lines).
    bool startService(const QString &bookings, const QByteArray &faults = {});
    // The stub of the next start serves the files of `dir` too (installers).
    void serveFiles(const QString &dir) { filesPath = dir; }
    void stopService();
    // The faults of `faults` (empty: none) instead of those scripted, in the
    // running stub: its connections and what it was told stay.
    bool replaceServiceFaults(const QByteArray &faults);
    // The running stub serves the bookings of `bookings` (a .json file's
    // text) instead of those of their references: amended, what it was told
    // printed kept.
    bool amendServiceBookings(const QByteArray &bookings);
    // Every request a "hold" fault keeps waiting is answered, and none is held
    // from now on, whether it has reached the stub yet or not.
    bool releaseHeldRequests();
    // How many requests the stub holds now; -1 when it cannot tell.
    int heldRequests();
    // Closes the stub's idle connections and serves the next new one the
    // untrusted certificate: that is the next request's, whoever sends it.
    bool serveNextConnectionUntrusted();
    // A new stub on the same address with `faults` instead of the old ones;
    // it knows nothing of what the old one was told. The record goes on.
    bool restartService(const QByteArray &faults = {});
    QString serviceUrl() const { return service.address(); }
    // Every request the stub's record holds, in the order they settled.
    QList<QJsonObject> serviceRecords() const;
    bool waitForServiceRecords(int count, std::chrono::milliseconds timeout) const;
    // The print reports (POST bodies) the stub took, in order.
    QStringList reportBodies() const;

    // Both peers up (the printer with `printerFaults`, unpaced unless `baud`;
    // the stub serving `bookings` with `serviceFaults`) and the folder prepared.
    bool startAll(const QString &bookings, const QByteArray &printerFaults = {},
                  const QByteArray &serviceFaults = {}, int baud = 0);
    // Runs bramholt-setup on folder() for the peers started: service URLs,
    // CA, the printer's device and its index. False with its output.
    bool prepareInstallation(const QString &mode = QStringLiteral("desktop"));

    // Runs the program's start-up on folder() with the time-outs set (the
    // program's own unless a test sets shorter ones) and the recording
    // notifier; `drive` gets the shown main window and ends the run.
    // A run still going after a long limit is ended with kRunOverrun.
    static constexpr int kRunOverrun = 99;
    int runProgram(const std::function<void(MainWindow &)> &drive);
    // The same on another prepared folder (a child process of a test's).
    int runProgramOn(const QString &appFolder, const std::function<void(MainWindow &)> &drive);
    // The driver's wait and the service connections' limit for the runs that follow.
    void setTimeOuts(std::chrono::microseconds printer, std::chrono::milliseconds service);
    void setPrinterTimeOut(std::chrono::microseconds printer) { printerTimeOut = printer; }
    // The first pause before an unacknowledged report is sent again, for the runs that follow.
    void setReportRetryPause(std::chrono::milliseconds pause) { reportRetryPause = pause; }
    // The desktop's opener of the runs that follow; empty: xdg-open.
    void setFileOpener(const QString &program) { fileOpener = program; }

    // The rows of the installation's database, opened with its own key.
    QList<QVariantMap> rows(const QString &query) const;
    // "REF=Job_Status" of every job, and "Id=Print_Status" of every coupon, in
    // the order they were stored.
    QStringList jobs() const;
    QStringList couponStatuses() const;
    // The paths of the requests of `method` the stub took, in order.
    QStringList requestPaths(const QString &method) const;

    // As a person does it: the reference typed over what the field holds.
    static bool typeReference(MainWindow &window, const QString &reference);
    // Print pressed, with the question it asks answered Yes.
    void pressPrint(MainWindow &window);
    // Both, then waits until all that followed has settled.
    bool enterAndPrint(MainWindow &window, const QString &reference);
    // Every request and reply of a print request dealt with: the controls
    // back, nothing in flight, no answer waiting to be applied.
    static bool settled(const MainWindow &window);
    static bool waitUntilSettled(const MainWindow &window, int pollMs = 20);

    static TakenReport readReport(const QString &body);
    // "SLOT:STRIPE" of each ticket.
    static QStringList describe(const QList<RecordedTicket> &tickets);

    RecordingNotifier notifier;
    // The user's preferences for this rig's runs: a start after another sees
    // what the earlier one kept (as the update check's second-launch flag),
    // and none of it comes from or reaches another test or the real user.
    MemoryPreferenceStore preferences;
    QString error; // why the last step that returned false failed

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    QStringList recordLines(const QString &name) const;

    bool startServiceOn(quint16 port, const QByteArray &faults);

    QTemporaryDir dir;
    std::chrono::microseconds printerTimeOut;
    std::chrono::milliseconds serviceTimeOut;
    std::chrono::milliseconds reportRetryPause{0};
    QString bookingsPath;
    QString reportReading = QStringLiteral("adding-up");
    QString filesPath;
    QString fileOpener;
    int faultFiles = 0;
    PeerProcess printer;
    PeerProcess service;
};

// The program's own texts that the whole-program checks look for.
namespace ProgramTexts {
extern const QString kStartMessage;
extern const QString kNotOpen;
extern const QString kUnusableReply;
extern const QString kNoReply;
} // namespace ProgramTexts

namespace SystemRigPrograms {
QString emulator();
QString stub();
QString setup();
QString demoData();             // the repository's data/demo folder
QString demoBookingFile();      // its bookings.json
QByteArray demoPrinterFaults(); // its printer-faults.txt, empty when unreadable
} // namespace SystemRigPrograms
