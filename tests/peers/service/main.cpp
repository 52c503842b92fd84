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

int failWith(const QString &message)
{
    std::fprintf(stderr, "quorvane-stub: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Taken by a signalfd, so a stop is an ordinary event and the stub closes cleanly.
    sigset_t stopSignals;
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
    parser.addOptions({port, certs, bookings, faults, record, files, plainPort, reports});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return failWith(QStringLiteral("unexpected argument ") + parser.positionalArguments().constFirst());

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
    if (parser.isSet(faults)) {
        QFile file(parser.value(faults));
        if (!file.open(QIODevice::ReadOnly))
            return failWith(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
        if (!stub.scriptFaults(file.readAll(), &error))
            return failWith(QStringLiteral("%1 %2").arg(file.fileName(), error));
    }
    if (!stub.start(&error))
        return failWith(error);

    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0)
        return failWith(QStringLiteral("no signalfd"));
    QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        (void)::read(stopFd, &info, sizeof info);
        app.quit();
    });

    std::printf("%s\n", qPrintable(stub.url().toString()));
    if (stub.plainUrl().isValid())
        std::printf("%s\n", qPrintable(stub.plainUrl().toString()));
    std::fflush(stdout);
    const int code = app.exec();
    stub.stop();
    ::close(stopFd);
    return code;
}
