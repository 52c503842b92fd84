#pragma once

#include <QString>

#include <chrono>
#include <functional>

class MainWindow;
class Notifier;
class QApplication;

// What the whole-program tests change about a start; the program itself
// passes none of it, so it reads no argument and no environment variable.
struct StartupHooks {
    // Where Bramholt.conf and Bramholt.SQLITE3 live; empty: the program's folder.
    QString appFolder;
    // The printer's wait for an answer; zero keeps the 10 s.
    std::chrono::microseconds printerTimeOut{0};
    // The deadline of each exchange on the service connections; zero keeps theirs. It reaches
    // the main window's connections once the window is shown, so the reports
    // its opening posts keep the usual limit.
    std::chrono::milliseconds serviceTimeOut{0};
    // The first pause before an unacknowledged report is sent again; zero
    // keeps the program's.
    std::chrono::milliseconds reportRetryPause{0};
    // The desktop's opener that the installer is handed to; empty: xdg-open.
    QString fileOpener;
    // Takes every message box (a recorder with scripted answers); null: real ones.
    Notifier *notifier = nullptr;
    // Called once from the event loop after start-up has shown the main
    // window: the test drives the window and ends the run, by closing it or
    // by asking to quit. Not called when start-up ends the program.
    std::function<void(MainWindow &)> mainWindowShown;
};

// The program's start-up, event loop and shut-down, shared by main() and the
// whole-program tests: application names, the seams, the application object
// and its menu bar, the open event, then the event loop. Returns the exit
// code. Everything it installed is taken down before it returns, so a test
// may run it again.
int runBramholt(QApplication &application, const StartupHooks &hooks = {});
