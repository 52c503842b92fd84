/*
 * Drives whole-system tests by starting a printer emulator and a service stub as child processes,
 * running the setup program, and running the program in this process. Each child signals readiness
 * by printing a complete first line, then takes one command per line and answers "ok" or "error".
 * The usual order is startPrinter, startService and prepareInstallation, which startAll chains,
 * followed by runProgram with a callback that types references and waits until the program is
 * settled. Results are read back from the emulator's ticket log, the stub's JSON-lines request
 * record and the program's encrypted database.
 */
#include "SystemRig.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "platform/Config.h"
#include "platform/Quit.h"
#include "platform/SerialPortDirectory.h"
#include "service/ReportSettlement.h"
#include "service/ServiceConnection.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Every limit here bounds something that must come: wide, since a busy
// machine may be many times slower, and free when things go right.
constexpr auto kPeerStartLimit = 60s;
constexpr auto kPeerStopLimit = 60s;
constexpr auto kCommandLimit = 60s;
constexpr auto kSetupLimit = 300s;
// The program's own limits: answers that must come are never turned into
// time-outs by a slow machine. A test that provokes a time-out sets a
// shorter one, and only where the fault alone reaches it.
constexpr std::chrono::microseconds kPrinterTimeOut = 10s;
// The two time-outs use different units (microseconds for the printer, milliseconds for the
// service), matching the parameters of setTimeOuts.
constexpr std::chrono::milliseconds kServiceTimeOut = 60s;
// Catches a run the test failed to end, not a slow one.
constexpr std::chrono::milliseconds kRunLimit = 1200s;
// A booking's whole road: fetch, store, every ticket at the line's pace,
// report, and any time-out a test provokes on the way.
constexpr auto kSettleLimit = 600s;

// Checks `done` before checking the deadline, so a condition that already holds returns true at
// once, even with a zero timeout. QTest::qWait keeps processing events between polls, so signals
// and timers in this process keep running while it waits.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncating drops any tail of an earlier, longer file. A short write counts as a failure,
    // just as a failed open does.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

PeerProcess::~PeerProcess()
{
    // Stopping here means a peer never outlives its PeerProcess.
    stop();
}

bool PeerProcess::start(const QString &program, const QStringList &arguments, QString *error)
{
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // With no environment set, the child inherits this process's environment.
    if (environment)
        process->setProcessEnvironment(*environment);
    process->start(program, arguments);
    QDeadlineTimer deadline(kPeerStartLimit);
    // canReadLine needs a line end, so partial output keeps the loop waiting. The loop ends on a
    // full line, on the child's exit, or at the deadline, waiting only for the time that remains.
    while (!process->canReadLine() && process->state() != QProcess::NotRunning && !deadline.hasExpired())
        process->waitForReadyRead(int(deadline.remainingTime()));
    if (!process->canReadLine()) {
        *error = program + QStringLiteral(" did not start: ") +
                 QString::fromLocal8Bit(process->readAllStandardError());
        // Stopping the child cleans up one that is still running but has printed no line.
        stop();
        return false;
    }
    firstLine = QString::fromLocal8Bit(process->readLine()).trimmed();
    return true;
}

// Writes one command line and reads answer lines until one is "ok", "ok <reply>" or starts with
// "error"; any other line is skipped. For "ok 3", `reply` gets "3"; for a plain "ok", it gets an
// empty array.
bool PeerProcess::command(const QByteArray &line, QString *error, QByteArray *reply)
{
    if (!running()) {
        *error = QStringLiteral("the peer is not running");
        return false;
    }
    process->write(line + '\n');
    QDeadlineTimer deadline(kCommandLimit);
    while (!deadline.hasExpired()) {
        while (process->canReadLine()) {
            const QByteArray answer = process->readLine().trimmed();
            // The space in "ok " keeps words such as "okay" from counting as a success.
            if (answer == "ok" || answer.startsWith("ok ")) {
                if (reply)
                    *reply = answer.mid(3);
                return true;
            }
            if (answer.startsWith("error")) {
                *error = QString::fromLocal8Bit(line + ": " + answer);
                return false;
            }
        }
        // Lines already buffered are read before this exit check, so an answer printed just before
        // the child exits still counts.
        if (process->state() == QProcess::NotRunning)
            break;
        process->waitForReadyRead(int(deadline.remainingTime()));
    }
    *error = QString::fromLocal8Bit(line) + QStringLiteral(": no answer");
    return false;
}

bool PeerProcess::running() const
{
    return process && process->state() != QProcess::NotRunning;
}

void PeerProcess::stop()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        // The child is asked to end first and is killed only if it has not finished within
        // kPeerStopLimit.
        process->terminate();
        if (!process->waitForFinished(int(std::chrono::milliseconds(kPeerStopLimit).count()))) {
            process->kill();
            process->waitForFinished();
        }
    }
    // Resetting makes running() false and lets a later start create a new process. A second stop
    // then returns early.
    process.reset();
}

SystemRig::SystemRig() : printerTimeOut(kPrinterTimeOut), serviceTimeOut(kServiceTimeOut)
{
    notifier.messages.clear();
    // A start after the first checks for updates on the stub; a test about
    // that check turns it back on.
    preferences.values.insert(QStringLiteral("automaticallyChecksForUpdates"), QStringLiteral("false"));
    // Both peers get the per-user folders redirected into the rig's own path.
    printer.setEnvironment(childEnvironment());
    service.setEnvironment(childEnvironment());
}

QProcessEnvironment SystemRig::childEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each variable points to a directory named after it under "user/", so per-user settings and
    // data written by children stay out of the real home folder.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        environment.insert(QString::fromLatin1(name), path(QStringLiteral("user/") + QLatin1String(name)));
    return environment;
}

SystemRig::~SystemRig()
{
    printer.stop();
    service.stop();
}

bool SystemRig::startPrinter(const QByteArray &faults, int baud, bool times)
{
    QStringList arguments{QStringLiteral("--record"),  printerRecord(),
                          QStringLiteral("--preview"), path(QStringLiteral("tickets")),
                          QStringLiteral("--baud"),    QString::number(baud)};
    if (times)
        arguments << QStringLiteral("--record-times");
    // Faults are passed to the emulator as a file; an empty fault list adds no argument.
    if (!faults.isEmpty()) {
        if (!writeFile(path(QStringLiteral("printer-faults.txt")), faults))
            return false;
        arguments << QStringLiteral("--faults") << path(QStringLiteral("printer-faults.txt"));
    }
    if (!printer.start(SystemRigPrograms::emulator(), arguments, &error))
        return false;
    // The old link is removed first, because QFile::link fails when the link name already exists.
    QFile::remove(printerPort());
    if (!QFile::link(printer.address(), printerPort())) {
        error = QStringLiteral("cannot link ") + printerPort();
        return false;
    }
    return true;
}

// The link goes with the printer, as a udev name goes with its device: the
// pseudo-terminal's number is free for any other process once it stops.
void SystemRig::stopPrinter()
{
    printer.stop();
    QFile::remove(printerPort());
}

// Returns an empty list when the file cannot be opened.
QStringList SystemRig::recordLines(const QString &name) const
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A line still being written has no line end yet.
    lines.removeLast();
    return lines;
}

// The record gives a ticket as "ticket SLOT rows N", its N rows as "row I: TEXT"
// and then "stripe HEX"; a ticket counts once its stripe line is there.
QList<RecordedTicket> SystemRig::tickets() const
{
    QList<RecordedTicket> found;
    std::optional<RecordedTicket> open;
    static const QRegularExpression stamp(QStringLiteral("^\\d+ "));
    for (QString line : recordLines(QStringLiteral("printer.log"))) {
        // Removes a leading number and space, so lines from a run with "--record-times" parse the
        // same as lines without.
        line.remove(stamp);
        if (line.startsWith(u"ticket ")) {
            // Starting a new ticket drops an open one that never got its stripe. The second word
            // of the line is the slot.
            open = RecordedTicket{line.section(u' ', 1, 1), {}, {}};
        } else if (open && line.startsWith(u"row ")) {
            // Keeps the text after the first ": ", so "row 3: AB" gives "AB".
            open->rows << line.mid(line.indexOf(QStringLiteral(": ")) + 2).toLatin1();
        } else if (open && line.startsWith(u"stripe")) {
            // The mid(7) skips the seven characters of "stripe ".
            open->stripe = line.mid(7).toLatin1();
            found << *open;
            open.reset();
        }
    }
    return found;
}

bool SystemRig::waitForTickets(int count, std::chrono::milliseconds timeout) const
{
    // Uses at least `count`, so tickets printed beyond the expected number still end the wait.
    return waitUntil([&] { return tickets().size() >= count; }, timeout);
}

bool SystemRig::startService(const QString &bookings, const QByteArray &faults)
{
    // The bookings path is kept so restartService can reuse it.
    bookingsPath = bookings;
    // Port 0 lets the stub choose a free port.
    return startServiceOn(0, faults);
}

bool SystemRig::restartService(const QByteArray &faults)
{
    // A restart reuses the stub's current port, so the address the installation was set up with
    // stays valid. With no port in the address, port() is -1 and the restart fails without
    // starting.
    const int port = QUrl(service.address()).port();
    service.stop();
    return port > 0 && startServiceOn(quint16(port), faults);
}

bool SystemRig::startServiceOn(quint16 port, const QByteArray &faults)
{
    QStringList arguments{QStringLiteral("--bookings"), bookingsPath,
                          QStringLiteral("--certs"),    path(QStringLiteral("service")),
                          QStringLiteral("--record"),   path(QStringLiteral("service.jsonl")),
                          QStringLiteral("--port"),     QString::number(port),
                          QStringLiteral("--reports"),  reportReading,
                          QStringLiteral("--control")};
    if (!faults.isEmpty()) {
        if (!writeFile(path(QStringLiteral("service-faults.jsonl")), faults))
            return false;
        arguments << QStringLiteral("--faults") << path(QStringLiteral("service-faults.jsonl"));
    }
    // A files path is passed only when one is set.
    if (!filesPath.isEmpty())
        arguments << QStringLiteral("--files") << filesPath;
    return service.start(SystemRigPrograms::stub(), arguments, &error);
}

void SystemRig::stopService()
{
    service.stop();
}

bool SystemRig::replaceServiceFaults(const QByteArray &faults)
{
    QByteArray command = "faults";
    if (!faults.isEmpty()) {
        // Each replacement gets its own numbered file, so an earlier file is never overwritten.
        // The counter is shared with amendServiceBookings: a first faults call writes
        // "service-faults-1.jsonl", and an amend after it writes "amended-bookings-2.json".
        const QString file = path(QStringLiteral("service-faults-%1.jsonl").arg(++faultFiles));
        if (!writeFile(file, faults)) {
            error = QStringLiteral("cannot write ") + file;
            return false;
        }
        // With no faults, the bare "faults" command is sent with no file.
        command += ' ' + QFile::encodeName(file);
    }
    return service.command(command, &error);
}

bool SystemRig::amendServiceBookings(const QByteArray &bookings)
{
    const QString file = path(QStringLiteral("amended-bookings-%1.json").arg(++faultFiles));
    if (!writeFile(file, bookings)) {
        error = QStringLiteral("cannot write ") + file;
        return false;
    }
    return service.command("amend " + QFile::encodeName(file), &error);
}

bool SystemRig::releaseHeldRequests()
{
    return service.command("release", &error);
}

int SystemRig::heldRequests()
{
    QByteArray count;
    if (!service.command("held", &error, &count))
        return -1;
    bool number = false;
    // "ok 2" gives 2. A plain "ok" leaves an empty reply that is not a number, so it gives -1, as
    // a failed command does.
    const int held = count.toInt(&number);
    return number ? held : -1;
}

bool SystemRig::serveNextConnectionUntrusted()
{
    return service.command("untrusted-next", &error);
}

QList<QJsonObject> SystemRig::serviceRecords() const
{
    QList<QJsonObject> records;
    for (const QString &line : recordLines(QStringLiteral("service.jsonl")))
        records << QJsonDocument::fromJson(line.toUtf8()).object();
    return records;
}

bool SystemRig::waitForServiceRecords(int count, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return serviceRecords().size() >= count; }, timeout);
}

QStringList SystemRig::reportBodies() const
{
    QStringList bodies;
    for (const QJsonObject &r : serviceRecords())
        if (r.value(u"method").toString() == u"POST")
            bodies << r.value(u"body").toString();
    return bodies;
}

bool SystemRig::prepareInstallation(const QString &mode)
{
    // The index the program will give the printer's device among the ports.
    SerialPortDirectory::setExtraPorts({printerPort()});
    // The printer's port is added only long enough to learn its index among the listed ports. It
    // is then cleared so later listings are not affected. A port that is not found gives -1.
    const qsizetype index = SerialPortDirectory::ports().indexOf(printerPort());
    SerialPortDirectory::setExtraPorts({});

    const QString gatewayKey = QStringLiteral("0123456789").repeated(4);
    QProcess setup;
    // Merged channels make readAll on failure return both standard output and standard error.
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.setProcessEnvironment(childEnvironment());
    // The update feed's address is the stub's, so a check for updates stays on this machine.
    setup.start(SystemRigPrograms::setup(), {QStringLiteral("--folder"),
                                             folder(),
                                             QStringLiteral("--api-key"),
                                             QStringLiteral("SYSTEM-TEST-KEY"),
                                             QStringLiteral("--mode"),
                                             mode,
                                             QStringLiteral("--serial-port"),
                                             QString::number(index),
                                             QStringLiteral("--serial-ports"),
                                             printerPort(),
                                             QStringLiteral("--quorvane-url"),
                                             service.address(),
                                             QStringLiteral("--quorvane-url-dev"),
                                             service.address(),
                                             QStringLiteral("--ca-certificates"),
                                             path(QStringLiteral("service/ca.pem")),
                                             QStringLiteral("--live-gateway-key"),
                                             gatewayKey,
                                             QStringLiteral("--test-gateway-key"),
                                             gatewayKey,
                                             QStringLiteral("--update-feed-url"),
                                             service.address() + QStringLiteral("/bramholt/Bramholt.xml")});
    // A time-out, a crash or a non-zero exit code all count as a failed setup.
    if (!setup.waitForFinished(int(std::chrono::milliseconds(kSetupLimit).count())) ||
        setup.exitStatus() != QProcess::NormalExit || setup.exitCode() != 0) {
        error = QStringLiteral("bramholt-setup: ") + QString::fromLocal8Bit(setup.readAll());
        return false;
    }
    return true;
}

int SystemRig::runProgram(const std::function<void(MainWindow &)> &drive)
{
    return runProgramOn(folder(), drive);
}

int SystemRig::runProgramOn(const QString &appFolder, const std::function<void(MainWindow &)> &drive)
{
    StartupHooks hooks;
    hooks.appFolder = appFolder;
    // The time-outs are copied into the hooks here, so setTimeOuts affects only runs started after
    // it is called.
    hooks.printerTimeOut = printerTimeOut;
    hooks.serviceTimeOut = serviceTimeOut;
    hooks.reportRetryPause = reportRetryPause;
    hooks.fileOpener = fileOpener;
    hooks.notifier = &notifier;
    hooks.mainWindowShown = drive;
    // A run the test fails to end is ended here, so one fault cannot hang the suite.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
        error = QStringLiteral("the run did not end within its limit");
        Quit::request(kRunOverrun);
    });
    watchdog.start(kRunLimit);
    return runBramholt(*qobject_cast<QApplication *>(QCoreApplication::instance()), hooks);
}

void SystemRig::setTimeOuts(std::chrono::microseconds printer, std::chrono::milliseconds service)
{
    printerTimeOut = printer;
    serviceTimeOut = service;
}

QList<QVariantMap> SystemRig::rows(const QString &query) const
{
    // The database key comes from the installation's own settings file. Any failure, in loading,
    // connecting or selecting, returns an empty list, which looks the same as a query with no
    // rows.
    Config config;
    QString reason;
    if (!config.load(path(Config::fileName()), &reason))
        return {};
    BramholtDb db(path(QStringLiteral("Bramholt.SQLITE3")));
    db.setEncryptionKey(config.DatabaseKey);
    if (!db.connect())
        return {};
    std::optional<RecordSet> result = db.select(query);
    QList<QVariantMap> out;
    if (!result)
        return out;
    // Each row becomes a map from column name to value.
    for (; !result->eof(); result->moveNext()) {
        QVariantMap row;
        for (const QString &column : result->columns())
            row.insert(column, result->field(column));
        out << row;
    }
    db.close();
    return out;
}

// Exact texts expected from the program, so comparisons with recorded messages match character for
// character.
const QString ProgramTexts::kStartMessage = QStringLiteral(
    "Bramholt needs to configure the ticket printer. Please ensure that the ticket printer is switched on "
    "and connected to the machine Bramholt is installed on before continuing.");
const QString ProgramTexts::kNotOpen =
    QStringLiteral("The serial port isn't open. Please check that the printer is switched on and connected "
                   "and then try again.");
const QString ProgramTexts::kUnusableReply = QStringLiteral(
    "There was a problem talking to Quorvane. Please contact your IT department and ask them to check your "
    "network connection.");
const QString ProgramTexts::kNoReply = QStringLiteral(
    "There was a problem talking to Quorvane. Please contact your IT department and ask them to check your "
    "network connection and proxy settings.");

bool SystemRig::startAll(const QString &bookings, const QByteArray &printerFaults,
                         const QByteArray &serviceFaults, int baud)
{
    // The chain stops at the first failure. The printer and service start first because
    // prepareInstallation passes the printer's port and the service's address to setup.
    return startPrinter(printerFaults, baud) && startService(bookings, serviceFaults) &&
           prepareInstallation();
}

QStringList SystemRig::jobs() const
{
    QStringList out;
    // Each entry reads "reference=status", in job order.
    for (const QVariantMap &row :
         rows(QStringLiteral("SELECT QVR_Reference, Job_Status FROM Jobs ORDER BY Job_ID")))
        out << row.value(QStringLiteral("QVR_Reference")).toString() + u'=' +
                   row.value(QStringLiteral("Job_Status")).toString();
    return out;
}

QStringList SystemRig::couponStatuses() const
{
    QStringList out;
    // Each entry reads "id=status", in job, order-number and id order.
    for (const QVariantMap &row :
         rows(QStringLiteral("SELECT Id, Print_Status FROM Coupons ORDER BY Job_ID, OrderNumber, Id")))
        out << row.value(QStringLiteral("Id")).toString() + u'=' +
                   row.value(QStringLiteral("Print_Status")).toString();
    return out;
}

QStringList SystemRig::requestPaths(const QString &method) const
{
    QStringList paths;
    for (const QJsonObject &r : serviceRecords())
        if (r.value(u"method").toString() == method)
            paths << r.value(u"path").toString();
    return paths;
}

bool SystemRig::typeReference(MainWindow &window, const QString &reference)
{
    QLineEdit *field = window.ReferenceField();
    field->setFocus();
    // Ctrl+A selects the field's text and Backspace clears it before typing. The method returns
    // false if the field ends up holding anything other than `reference`.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, reference);
    return field->text() == reference;
}

void SystemRig::pressPrint(MainWindow &window)
{
    // The yes answer is queued before the click, since the click may ask a yes/no question
    // straight away. Answers are used in order, and one left unused stays queued for the next
    // question.
    notifier.answers << true;
    QTest::mouseClick(window.PrintButton(), Qt::LeftButton);
}

bool SystemRig::enterAndPrint(MainWindow &window, const QString &reference)
{
    if (!typeReference(window, reference))
        return false;
    pressPrint(window);
    return waitUntilSettled(window);
}

bool SystemRig::settled(const MainWindow &window)
{
    const ReportSettlement &settlement = ReportSettlement::instance();
    // The program counts as settled only when the Print button is enabled, neither socket has jobs
    // in flight, and the report settlement has no jobs in flight, nothing queued and nothing held.
    return window.PrintButton()->isEnabled() && window.MainWindowFetchSocket()->jobsInFlight().isEmpty() &&
           window.MainWindowReportSocket()->jobsInFlight().isEmpty() && settlement.jobsInFlight().isEmpty() &&
           settlement.queued() == 0 && !settlement.held();
}

bool SystemRig::waitUntilSettled(const MainWindow &window, int pollMs)
{
    QDeadlineTimer deadline(kSettleLimit);
    while (!settled(window) && !deadline.hasExpired())
        QTest::qWait(pollMs);
    // The state is checked once more after the loop, so settling right at the deadline still
    // counts.
    return settled(window);
}

TakenReport SystemRig::readReport(const QString &body)
{
    QDomDocument document;
    // Missing elements become null elements whose attributes read as empty strings, so an
    // unexpected body gives an empty report rather than an error.
    document.setContent(body);
    const QDomElement request =
        document.documentElement().firstChildElement(QStringLiteral("PrintReportRequest"));
    TakenReport report{
        request.attribute(QStringLiteral("reference")), request.attribute(QStringLiteral("type")), {}};
    const QDomElement failures = request.firstChildElement(QStringLiteral("Failures"));
    // Each child of Failures adds its couponId, in document order.
    for (QDomElement f = failures.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
        report.failed << f.attribute(QStringLiteral("couponId"));
    return report;
}

QStringList SystemRig::describe(const QList<RecordedTicket> &tickets)
{
    QStringList out;
    // Each ticket is described as "slot:stripe".
    for (const RecordedTicket &t : tickets)
        out << t.pectabId + u':' + QString::fromLatin1(t.stripe);
    return out;
}

QString SystemRigPrograms::emulator()
{
    return QStringLiteral(NEWBURY_EMULATOR_PROGRAM);
}

QString SystemRigPrograms::stub()
{
    return QStringLiteral(QUORVANE_STUB_PROGRAM);
}

QString SystemRigPrograms::setup()
{
    return QStringLiteral(BRAMHOLT_SETUP_PROGRAM);
}

QString SystemRigPrograms::demoData()
{
    return QStringLiteral(BRAMHOLT_DEMO_DATA);
}

QString SystemRigPrograms::demoBookingFile()
{
    return demoData() + QStringLiteral("/bookings.json");
}

QByteArray SystemRigPrograms::demoPrinterFaults()
{
    QFile file(demoData() + QStringLiteral("/printer-faults.txt"));
    // A missing file gives an empty list, and startPrinter then passes no faults.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
