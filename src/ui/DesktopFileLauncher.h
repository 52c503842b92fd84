#pragma once

#include "platform/FileLauncher.h"

// Opens a file with the program the desktop associates with it (xdg-open on
// Linux); the program never runs the file itself.
class DesktopFileLauncher final : public FileLauncher {
public:
    int launch(const QString &path) override;
};
