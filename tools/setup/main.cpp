#include "Setup.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    SetupOptions options;
    bool help = false;
    QString error;
    if (!parseSetupArguments(QCoreApplication::arguments().mid(1), QCoreApplication::applicationDirPath(),
                             &options, &help, &error)) {
        std::fprintf(stderr, "bramholt-setup: %s\n", qUtf8Printable(error));
        return 2;
    }
    if (help) {
        std::fputs(qUtf8Printable(setupUsage()), stdout);
        return 0;
    }
    // Said before anything is written: a set-up of the wrong folder often
    // fails to write there too, and the warning says why it was the wrong one.
    if (const QString warning = programFolderWarning(options.folder); !warning.isEmpty())
        std::fprintf(stderr, "bramholt-setup: warning: %s\n", qUtf8Printable(warning));
    QStringList notes;
    if (!runSetup(options, &error, &notes)) {
        std::fprintf(stderr, "bramholt-setup: %s\n", qUtf8Printable(error));
        return 1;
    }
    std::printf("Bramholt is set up in %s\n", qUtf8Printable(options.folder));
    for (const QString &note : std::as_const(notes))
        std::printf("Note: %s\n", qUtf8Printable(note));
    return 0;
}
