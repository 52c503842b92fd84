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

int FileLauncher::launchFile(const QString &path)
{
    return current ? current->launch(path) : -1;
}
