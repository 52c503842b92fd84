/*
 * Starts the Qt application and installs the message-box notifier, widget UI host and desktop file
 * launcher before App is built. It then runs App's open handler and the event loop. App's close
 * handler is tied to aboutToQuit. Start-up may request a quit, and a std::exception from start-up
 * or the loop ends the program after the database is closed.
 */
#include "core/App.h"
#include "core/Version.h"
#include "platform/FileLauncher.h"
#include "platform/Notifier.h"
#include "platform/Quit.h"
#include "ui/DesktopFileLauncher.h"
#include "ui/MenuBar1.h"
#include "ui/WidgetUiHost.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Bramholt"));
    QApplication::setApplicationName(QStringLiteral("Bramholt"));
    QApplication::setApplicationVersion(QLatin1String(BuildVersion::kText));
    // Until start-up has run, the last window closing must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // These objects are declared before `app`, so they are destroyed after it and stay installed
    // for its whole life.
    MessageBoxNotifier notifier;
    Notifier::install(&notifier);
    WidgetUiHost ui;
    UiHost::install(&ui);
    DesktopFileLauncher launcher;
    FileLauncher::install(&launcher);

    App app;
    // The menu bar's items run the application's handlers by item name.
    MenuBar1::instance();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&app] { app.Event_Close(); });

    int code = 0;
    try {
        app.Event_Open();
        // A quit requested during Event_Open returns here without entering the event loop, closing
        // the database first.
        if (Quit::requested()) {
            if (app.BramholtDb)
                app.BramholtDb->close();
            return Quit::exitCode();
        }
        code = QApplication::exec();
    } catch (const std::exception &e) {
        // The exception's message goes to standard error, because the notifier may not be usable
        // at this point.
        std::fprintf(stderr, "Bramholt stopped: %s\n", e.what());
        if (app.BramholtDb)
            app.BramholtDb->close();
        return 0;
    }
    return code;
}
