#pragma once

#include "platform/FileLauncher.h"

#include <QObject>
#include <QString>

#include <chrono>

// Opens a file through the desktop's opener (xdg-open), which hands it to the
// program the desktop associates with it; the program never runs the file
// itself.
//
// Only the opener's exit tells whether the file was opened: 0 when it handed
// the file over, non-zero when it could not (3 when the desktop has no program
// for the file). It is waited for on the event loop, never by blocking it, up
// to a deadline; an opener still running then is running the program it found
// in its own foreground, and that counts as opened. An opener that cannot be
// started or that crashes answers -1.
//
// Once started, the opener is the desktop's: it runs in a session of its own,
// holds none of the program's files, and neither the launcher's end nor the
// program's stops it. The installer it starts must outlive the program.
class DesktopFileLauncher final : public FileLauncher {
public:
    static constexpr std::chrono::milliseconds kOpenerDeadline{30000};

    // An empty opener is xdg-open.
    explicit DesktopFileLauncher(QString opener = {}, std::chrono::milliseconds deadline = kOpenerDeadline);
    ~DesktopFileLauncher() override;
    DesktopFileLauncher(const DesktopFileLauncher &) = delete;
    DesktopFileLauncher &operator=(const DesktopFileLauncher &) = delete;

    void launch(const QString &path, Opened opened) override;

private:
    QString opener;
    std::chrono::milliseconds deadline;
    QObject running; // the openers still watched, as its children
};
