/*
 * Keeps the installed launcher, if any, and forwards launchFile to it; there is no default
 * launcher.
 */
#include "platform/FileLauncher.h"

namespace {
FileLauncher *current = nullptr;
}

FileLauncher *FileLauncher::instance()
{
    return current;
}

void FileLauncher::install(FileLauncher *launcher)
{
    current = launcher;
}

void FileLauncher::launchFile(const QString &path, const Opened &opened)
{
    if (current)
        current->launch(path, opened);
    else
        opened(-1);
}
