// bramholt-ports: the serial ports as Bramholt numbers them for its SerialPort
// setting, so that an installation can pick the printer's index.

#include "platform/SerialPortDirectory.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the serial ports as Bramholt numbers them for its SerialPort setting, one\n"
                       "\"INDEX PATH\" a line: the system's ports, then the configuration's SerialPorts."));
    parser.addHelpOption();
    const QCommandLineOption extra(QStringLiteral("serial-ports"),
                                   QStringLiteral("The SerialPorts paths, comma-separated."),
                                   QStringLiteral("paths"));
    const QCommandLineOption indexOf(QStringLiteral("index-of"),
                                     QStringLiteral("Print only the index of <path>; exit code 1 when it "
                                                    "is not listed."),
                                     QStringLiteral("path"));
    parser.addOptions({extra, indexOf});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "bramholt-ports: unexpected argument %s\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }

    SerialPortDirectory::setExtraPorts(parser.value(extra).split(u',', Qt::SkipEmptyParts));
    const QStringList ports = SerialPortDirectory::ports();
    if (parser.isSet(indexOf)) {
        const qsizetype index = ports.indexOf(parser.value(indexOf));
        if (index < 0)
            return 1;
        std::printf("%lld\n", static_cast<long long>(index));
        return 0;
    }
    for (qsizetype i = 0; i < ports.size(); ++i)
        std::printf("%lld %s\n", static_cast<long long>(i), qPrintable(ports.at(i)));
    return 0;
}
