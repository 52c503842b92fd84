#include "ui/Startup.h"

#include "core/App.h"
#include "core/Version.h"
#include "platform/AppFolder.h"
#include "platform/FileLauncher.h"
#include "platform/Notifier.h"
#include "platform/Quit.h"
#include "printer/Newbury.h"
#include "service/ReportRetry.h"
#include "service/ReportSettlement.h"
#include "service/ServiceConnection.h"
#include "service/ServiceTls.h"
#include "ui/DesktopFileLauncher.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/WidgetUiHost.h"
#include "update/UpdaterEngine.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Undoes on the way out what a run put in place, so that nothing points at
// objects of a run that has ended.
class RunScope {
public:
    RunScope(Notifier *notifier, UiHost *ui, FileLauncher *launcher)
    {
        Notifier::install(notifier);
        UiHost::install(ui);
        FileLauncher::install(launcher);
    }
    ~RunScope()
    {
        QObject::disconnect(closing);
        Notifier::install(nullptr);
        UiHost::install(nullptr);
        FileLauncher::install(nullptr);
        AppFolder::set(QString());
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

    QMetaObject::Connection closing;
};

void applyServiceTimeOut(std::chrono::milliseconds timeOut)
{
    MainWindow *window = MainWindow::openWindow();
    if (!window || timeOut.count() <= 0)
        return;
    for (ServiceConnection *connection : {window->MainWindowFetchSocket(), window->MainWindowReportSocket()})
        if (connection)
            connection->setTransferTimeout(timeOut);
}

void closeDatabase(App &app)
{
    if (app.BramholtDb)
        app.BramholtDb->close();
}

} // namespace

int runBramholt(QApplication &application, const StartupHooks &hooks)
{
    QApplication::setOrganizationName(QStringLiteral("Bramholt"));
    QApplication::setApplicationName(QStringLiteral("Bramholt"));
    QApplication::setApplicationVersion(QLatin1String(BuildVersion::kText));
    // Until start-up has run, the last window closing must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    MessageBoxNotifier messageBoxes;
    WidgetUiHost ui;
    DesktopFileLauncher launcher(hooks.fileOpener);
    RunScope scope(hooks.notifier ? hooks.notifier : &messageBoxes, &ui, &launcher);
    Quit::reset();
    AppFolder::set(hooks.appFolder);
    // Each run starts with the printer's own wait unless it is given one,
    // whatever an earlier run in this process was given.
    Newbury::setTimeOut(hooks.printerTimeOut.count() > 0
                            ? hooks.printerTimeOut
                            : std::chrono::microseconds(Newbury::kDefaultTimeOut));
    // A run knows no job of an earlier one, as a new process would not.
    ReportSettlement::instance().forgetJobs();
    ReportRetry::setFirstPause(hooks.reportRetryPause);
    const auto forgetRun = qScopeGuard([] {
        ReportRetry::setFirstPause({});
        ReportSettlement::instance().forgetJobs();
    });

    // Last of all: the network and TLS objects go before the application object.
    const auto releaseNetwork = qScopeGuard([] {
        UpdaterEngine::reset();
        ServiceTls::release();
    });

    App app;
    // The menu bar's items run the application's handlers by item name. Its
    // menus serve every window of the run and go with the run.
    const std::unique_ptr<MenuBar1> menus(MenuBar1::instance());
    scope.closing =
        QObject::connect(&application, &QCoreApplication::aboutToQuit, [&app] { app.Event_Close(); });
    // The main window goes before the application object it works with.
    const auto closeMainWindow = qScopeGuard([] { delete MainWindow::openWindow(); });

    int code = 0;
    try {
        app.Event_Open();
        if (Quit::requested()) {
            closeDatabase(app);
            return Quit::exitCode();
        }
        applyServiceTimeOut(hooks.serviceTimeOut);
        if (hooks.mainWindowShown) {
            QTimer::singleShot(0, &application, [&hooks] {
                if (MainWindow *window = MainWindow::openWindow())
                    hooks.mainWindowShown(*window);
            });
        }
        code = QApplication::exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Bramholt stopped: %s\n", e.what());
        closeDatabase(app);
        return 0;
    }
    return code;
}
