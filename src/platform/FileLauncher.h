#pragma once

#include <QString>

#include <functional>

// Asks the desktop to open a file with the program it associates with it.
// The program never executes a file itself. The desktop's launcher lives in
// src/ui and main() installs it; tests install a recorder.
class FileLauncher {
public:
    // The answer: 0 when the file was opened, otherwise an error code.
    using Opened = std::function<void(int code)>;

    virtual ~FileLauncher() = default;
    // Calls `opened` once, at once or later from the event loop; it never
    // holds the event loop while it waits.
    virtual void launch(const QString &path, Opened opened) = 0;

    static FileLauncher *instance();
    static void install(FileLauncher *launcher);
    // With none installed nothing is opened and `opened` gets -1 at once.
    static void launchFile(const QString &path, const Opened &opened);
};
