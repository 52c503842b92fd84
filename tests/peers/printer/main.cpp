// newbury-emulator: the printer emulator as a program of its own, for trying
// the application against a printer by hand.

#include "peers/printer/FaultScript.h"
#include "peers/printer/PrinterEmulator.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// Prefixes the message with the program's name on stderr and returns 1, so main can pass the
// result straight back as its exit code.
int failWith(const QString &message)
{
    std::fprintf(stderr, "newbury-emulator: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Blocked before the emulator's thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The previews draw text, which needs a GUI application; it never shows a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Emulates a Newbury ticket printer on a pseudo-terminal. Prints the device path as\n"
                       "the first line of its output, then answers until SIGINT or SIGTERM.\n\n") +
        FaultScript::syntax());
    parser.addHelpOption();
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Append every frame (hex) and printed ticket to <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Pace the line at <n> baud, 11 bits a byte (0: no pacing)."),
                                  QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption faults(QStringLiteral("faults"), QStringLiteral("Script faults from <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption preview(
        QStringLiteral("preview"),
        QStringLiteral("Write each printed ticket's face as <dir>/NNNN-SLOT.png, numbered on from the "
                       "previews already there."),
        QStringLiteral("dir"));
    const QCommandLineOption recordTimes(
        QStringLiteral("record-times"),
        QStringLiteral("Begin every record line with the CLOCK_MONOTONIC microseconds it was written at."));
    parser.addOptions({record, recordTimes, baud, faults, preview});
    // QCommandLineParser::process handles --help and unknown options itself and ends the program
    // for them.
    parser.process(app);
    // Anything left over after the options is rejected.
    if (!parser.positionalArguments().isEmpty())
        return failWith(QStringLiteral("unexpected argument ") + parser.positionalArguments().constFirst());

    bool baudOk = false;
    // The option's default is "0", so leaving out --baud gives no pacing. A non-number or a
    // negative value stops the program before anything starts.
    const int baudRate = parser.value(baud).toInt(&baudOk);
    if (!baudOk || baudRate < 0)
        return failWith(QStringLiteral("--baud needs a number of 0 or more"));

    PrinterEmulator emulator;
    emulator.setBaud(baudRate);
    if (parser.isSet(record))
        emulator.setRecordFile(parser.value(record));
    emulator.setRecordTimes(parser.isSet(recordTimes));
    // Faults are loaded and scripted before start, so even the very first command can be faulted.
    // A bad file ends the program before any device path is printed.
    if (parser.isSet(faults)) {
        QList<FaultScript::Entry> entries;
        QString error;
        if (!FaultScript::load(parser.value(faults), &entries, &error))
            return failWith(error);
        for (const FaultScript::Entry &entry : entries)
            emulator.scriptFault(entry.command, entry.fault);
    }

    QString error;
    // The preview directory is set before start, so the first ticket can already get its preview.
    if (parser.isSet(preview) && !emulator.setPreviewDir(parser.value(preview), &error))
        return failWith(error);
    if (!emulator.start(&error))
        return failWith(error);
    // The path has to be the first line of output, because startEmulatorProgram reads exactly that
    // line. The flush pushes it through a pipe, where stdout would otherwise stay buffered.
    std::printf("%s\n", qPrintable(emulator.devicePath()));
    std::fflush(stdout);

    int signal = 0;
    // SIGINT and SIGTERM are blocked, so they do not end the process; sigwait returns on either
    // one, and stop runs, letting any pending previews finish before exit.
    sigwait(&stopSignals, &signal);
    emulator.stop();
    return 0;
}
