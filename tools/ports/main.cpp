// bramholt-ports: the serial ports as Bramholt numbers them for its SerialPort
// setting, so that an installation can pick the printer's index.

#include "platform/Config.h"
#include "platform/SerialPortDirectory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// The installation's SerialPorts, or false with a message: a folder that
// holds no Bramholt.conf is an error only when it was named, since the tool
// is also run beside the program before any set-up.
bool installationPorts(const QString &folder, bool named, QStringList *ports, QString *error)
{
    // The conf is looked for only in this folder, which is the default or the one given with
    // --folder.
    const QString conf = QDir(folder).absoluteFilePath(Config::fileName());
    if (!QFileInfo::exists(conf)) {
        if (named)
            *error = QStringLiteral("%1 holds no %2: it is not a set-up installation folder")
                         .arg(QDir(folder).absolutePath(), Config::fileName());
        // An unnamed folder with no conf counts as success with `ports` left empty, so only the
        // system's ports are listed. A named folder with no conf fails with the message set.
        return !named;
    }
    QString reason;
    // A conf that exists but cannot be read or parsed is an error even when the folder was not
    // named.
    if (!Config::readSerialPorts(conf, ports, &reason)) {
        *error = QStringLiteral("cannot read %1: %2").arg(conf, reason);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the serial ports as Bramholt numbers them for its SerialPort setting, one\n"
        "\"INDEX PATH\" a line: the system's ports, then the SerialPorts of the installation's\n"
        "Bramholt.conf (the one in the folder of this tool, or in --folder).\n"
        "Exit codes: 0 listed; 1 --index-of's path is not listed; 2 wrong arguments, a --folder\n"
        "without Bramholt.conf, or a Bramholt.conf that cannot be read."));
    parser.addHelpOption();
    const QCommandLineOption folder(
        QStringLiteral("folder"),
        QStringLiteral("The installation folder (default: the folder of this tool)."), QStringLiteral("dir"));
    const QCommandLineOption extra(
        QStringLiteral("serial-ports"),
        QStringLiteral("SerialPorts paths, comma-separated, numbered instead of the "
                       "installation's, as bramholt-setup --serial-ports would set "
                       "them."),
        QStringLiteral("paths"));
    const QCommandLineOption indexOf(QStringLiteral("index-of"),
                                     QStringLiteral("Print only the index of <path>; exit code 1 when it "
                                                    "is not listed."),
                                     QStringLiteral("path"));
    parser.addOptions({folder, extra, indexOf});
    parser.process(app);
    // The tool takes options only, so any positional argument ends it with exit code 2 before any
    // conf is read.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "bramholt-ports: unexpected argument %s\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }

    QStringList configured;
    // Paths given with --serial-ports replace the installation's SerialPorts, and the conf is then
    // not read at all, so a broken conf cannot cause a failure here.
    if (parser.isSet(extra)) {
        QString reason;
        if (!Config::parseSerialPorts(parser.value(extra), &configured, &reason)) {
            std::fprintf(stderr, "bramholt-ports: --serial-ports takes absolute device paths: %s\n",
                         qUtf8Printable(reason));
            return 2;
        }
    } else {
        const bool named = parser.isSet(folder);
        QString error;
        // Without --folder the tool's own folder is used, which is where the program's conf would
        // sit when the tool is placed beside it.
        if (!installationPorts(named ? parser.value(folder) : QCoreApplication::applicationDirPath(), named,
                               &configured, &error)) {
            std::fprintf(stderr, "bramholt-ports: %s\n", qUtf8Printable(error));
            return 2;
        }
    }
    // The extra ports must be set before ports() is called, or the numbering would not match what
    // the program shows for its SerialPort setting.
    SerialPortDirectory::setExtraPorts(configured);
    const QStringList ports = SerialPortDirectory::ports();
    if (parser.isSet(indexOf)) {
        // An exact string match against the numbered list. With ports ["/dev/ttyS0",
        // "/dev/ttyUSB0"] and --index-of /dev/ttyUSB0, the index is 1.
        const qsizetype index = ports.indexOf(parser.value(indexOf));
        // An unlisted path prints nothing and exits with 1, so a script can test the exit code
        // alone.
        if (index < 0)
            return 1;
        std::printf("%lld\n", static_cast<long long>(index));
        return 0;
    }
    // Each line is the index, then a space, then the path.
    for (qsizetype i = 0; i < ports.size(); ++i)
        std::printf("%lld %s\n", static_cast<long long>(i), qUtf8Printable(ports.at(i)));
    return 0;
}
