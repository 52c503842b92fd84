#pragma once

#include <QString>

// Asks the desktop to open a file with the program it associates with it.
// The program never executes a file itself. The desktop's launcher lives in
// src/ui and main() installs it; tests install a recorder.
class FileLauncher {
public:
    virtual ~FileLauncher() = default;
    // 0 when the file was handed over, otherwise an error code.
    virtual int launch(const QString &path) = 0;

    // With none installed nothing is opened and every launch answers -1.
    static FileLauncher *instance();
    static void install(FileLauncher *launcher);
    static int launchFile(const QString &path);
};
