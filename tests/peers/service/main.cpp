// quorvane-stub: the ticketing-service stub as a program of its own, for
// system tests in other processes and for trying the application by hand.

#include "peers/service/QuorvaneStub.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Writes the message to standard error with the program's name in front and returns 1, so main can
// end with `return failWith(...)` and every refusal exits with code 1.
int failWith(const QString &message)
{
    std::fprintf(stderr, "quorvane-stub: %s\n", qPrintable(message));
    return 1;
}

// Loads a faults file into the stub in one call. An unreadable file gives "path: system reason",
// and a bad line gives "path line N: reason", since the parser's reason already starts with the
// line. holdAllowed is passed through unchanged.
bool readFaults(QuorvaneStub &stub, const QString &path, bool holdAllowed, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QString reason;
    if (!stub.scriptFaults(file.readAll(), &reason, holdAllowed)) {
        *error = QStringLiteral("%1 %2").arg(path, reason);
        return false;
    }
    return true;
}

// One command line from the test that runs the stub; the answer, "ok" or
// "error: why", is one line on standard output, written once it has acted.
QByteArray obey(QuorvaneStub &stub, const QByteArray &line)
{
    // Splits at the first space only, so "faults /tmp/a b.jsonl" gives the word "faults" and the
    // argument "/tmp/a b.jsonl", while "release" alone has no argument. Trimming both parts keeps
    // a trailing carriage return or spaces out of the word.
    const QByteArray command = line.trimmed();
    const qsizetype blank = command.indexOf(' ');
    const QByteArray word = command.left(blank < 0 ? command.size() : blank);
    const QString argument = blank < 0 ? QString() : QString::fromLocal8Bit(command.mid(blank + 1)).trimmed();
    QString error;
    // Commands without arguments match only when none is given, so "release now" falls through to
    // the unknown-command answer.
    if (word == "release" && argument.isEmpty()) {
        stub.liftHolds();
    } else if (word == "faults") {
        // Cleared before the file is read, so the command replaces the scripted faults rather than
        // adding to them, and "faults" with no file leaves none. Holds are allowed here because
        // this stub takes commands.
        stub.clearFaults();
        if (!argument.isEmpty() && !readFaults(stub, argument, true, &error))
            return "error: " + error.toLocal8Bit();
    } else if (word == "untrusted-next" && argument.isEmpty()) {
        stub.serveNextConnectionUntrusted();
    } else if (word == "amend" && !argument.isEmpty()) {
        if (!stub.amendBookings(argument, &error))
            return "error: " + error.toLocal8Bit();
    } else if (word == "held" && argument.isEmpty()) {
        // The one answer that carries data, e.g. "ok 2" when two requests wait for a release.
        return "ok " + QByteArray::number(stub.heldRequests().size());
    } else {
        return "error: unknown command " + command;
    }
    return "ok";
}

} // namespace

int main(int argc, char *argv[])
{
    // Taken by a signalfd, so a stop is an ordinary event and the stub closes cleanly.
    sigset_t stopSignals;
    // Blocked before the application object exists, so threads started later inherit the mask.
    // Neither signal then ends the process by default; each waits until the signalfd made after
    // start reads it.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "A local HTTPS stand-in for the Quorvane ticketing service and the update feed.\n"
            "Prints its URL as the first line of its output, then serves until SIGINT or SIGTERM.\n\n") +
        QuorvaneStub::formats());
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Listen on 127.0.0.1:<n> (0: any free port)."),
                                  QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption certs(
        QStringLiteral("certs"),
        QStringLiteral("Write the test CA to <dir>/ca.pem and the untrusted one to\n"
                       "<dir>/untrusted-ca.pem, with the server identities they signed\n"
                       "(default: a temporary folder); a stub started again with the\n"
                       "same <dir> keeps them."),
        QStringLiteral("dir"));
    const QCommandLineOption bookings(QStringLiteral("bookings"),
                                      QStringLiteral("Serve the bookings of <path>, a file or a folder."),
                                      QStringLiteral("path"));
    const QCommandLineOption faults(QStringLiteral("faults"), QStringLiteral("Script faults from <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Append one JSON line per request to <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption files(
        QStringLiteral("files"),
        QStringLiteral("Serve every path but /coupons/ from <dir> (feed, notes, installers)."),
        QStringLiteral("dir"));
    const QCommandLineOption plainPort(
        QStringLiteral("plain-port"),
        QStringLiteral("Also listen for plain HTTP on 127.0.0.1:<n> (0: any free port): it records,\n"
                       "serves the same paths and tunnels CONNECT to loopback. Its URL is the second line."),
        QStringLiteral("n"));
    const QCommandLineOption reports(
        QStringLiteral("reports"),
        QStringLiteral("How a booking's reports are read: adding-up (default), every report adds\n"
                       "the coupons it gives as printed; latest, the booking's latest acknowledged\n"
                       "report is its word."),
        QStringLiteral("reading"), QStringLiteral("adding-up"));
    const QCommandLineOption control(
        QStringLiteral("control"),
        QStringLiteral("Take commands on standard input, one a line, each answered \"ok\" or\n"
                       "\"error: ...\" on a line of its own: release (every held request, and\n"
                       "hold none from now on), faults [file] (the faults of <file> instead of\n"
                       "the ones scripted; none without it), untrusted-next (close idle\n"
                       "connections; the next one is served the untrusted certificate), amend\n"
                       "<file> (its bookings replace those served of their references, what was\n"
                       "reported printed kept), held (answered \"ok N\": N requests wait for a\n"
                       "release).\n"
                       "Faults may then hold a request until released."));
    parser.addOptions({port, certs, bookings, faults, record, files, plainPort, reports, control});
    // Handles --help and bad options itself and leaves the program there. The stub takes no
    // positional arguments, so any one is refused with exit code 1.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return failWith(QStringLiteral("unexpected argument ") + parser.positionalArguments().constFirst());

    // Parses a listening port. A value that is not a whole number, or is above 65535, gives
    // nullopt, so "70000" and "-1" are refused, while "0" asks for any free port.
    const auto portValue = [&](const QCommandLineOption &option) -> std::optional<quint16> {
        bool ok = false;
        const uint n = parser.value(option).toUInt(&ok);
        return ok && n <= 65535 ? std::optional<quint16>(quint16(n)) : std::nullopt;
    };
    const std::optional<quint16> portNumber = portValue(port);
    if (!portNumber)
        return failWith(QStringLiteral("--port needs a number from 0 to 65535"));

    const std::optional<StubBookings::ReportReading> reading =
        StubBookings::reportReadingNamed(parser.value(reports));
    if (!reading)
        return failWith(QStringLiteral("--reports needs adding-up or latest"));

    QuorvaneStub stub;
    stub.setPort(*portNumber);
    stub.setReportReading(*reading);
    // The plain listener exists only when the option is given. The option has no default, so it
    // must carry a number, and "0" again means any free port.
    if (parser.isSet(plainPort)) {
        const std::optional<quint16> plain = portValue(plainPort);
        if (!plain)
            return failWith(QStringLiteral("--plain-port needs a number from 0 to 65535"));
        stub.setPlainListener(true, *plain);
    }
    if (parser.isSet(files))
        stub.setFilesDir(parser.value(files));
    if (parser.isSet(certs))
        stub.setCertificateDir(parser.value(certs));
    if (parser.isSet(record))
        stub.setRecordFile(parser.value(record));
    QString error;
    if (parser.isSet(bookings) && !stub.loadBookings(parser.value(bookings), &error))
        return failWith(error);
    // Hold faults from --faults are accepted only with --control, since commands on standard input
    // are this program's only way to release them.
    const bool controlled = parser.isSet(control);
    if (parser.isSet(faults) && !readFaults(stub, parser.value(faults), controlled, &error))
        return failWith(error);
    // Started only after every setting, the bookings and the faults are in place. Any failure up
    // to here exits with code 1 before a URL is printed.
    if (!stub.start(&error))
        return failWith(error);

    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0)
        return failWith(QStringLiteral("no signalfd"));
    QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        // Reading the signal's record empties the signalfd; left unread, the descriptor would stay
        // readable and the notifier would keep firing.
        signalfd_siginfo info{};
        (void)::read(stopFd, &info, sizeof info);
        app.quit();
    });

    // Commands come in on standard input; a closed input ends none of the serving.
    std::optional<QSocketNotifier> commands;
    QByteArray pending;
    if (controlled) {
        commands.emplace(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&*commands, &QSocketNotifier::activated, &app, [&] {
            char buffer[4096];
            // A read of zero bytes is end of input and a negative one an error. Either way the
            // notifier is disabled, so a descriptor that stays readable at end of input does not
            // keep waking the loop.
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                commands->setEnabled(false);
                return;
            }
            // Bytes gather until a newline. A command split across reads waits in `pending`, while
            // several commands in one read are obeyed in order, each answer printed and flushed
            // before the next is taken.
            pending.append(buffer, got);
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QByteArray answer = obey(stub, pending.left(end));
                pending.remove(0, end + 1);
                std::printf("%s\n", answer.constData());
                std::fflush(stdout);
            }
        });
    }

    // The HTTPS URL is the first line of output, and the plain URL, when listened for, the second.
    // The flush is needed because standard output into a pipe is buffered, and the reader would
    // otherwise wait.
    std::printf("%s\n", qPrintable(stub.url().toString()));
    if (stub.plainUrl().isValid())
        std::printf("%s\n", qPrintable(stub.plainUrl().toString()));
    std::fflush(stdout);
    // exec returns once a stop signal made the loop quit. The stub is stopped before the
    // descriptor is closed, and the loop's code, 0 for a plain quit, becomes the exit code.
    const int code = app.exec();
    stub.stop();
    ::close(stopFd);
    return code;
}
