#include "platform/Quit.h"

#include <QCoreApplication>

namespace {
bool isRequested = false;
int code = 0;
} // namespace

void Quit::request(int exitCode)
{
    if (!isRequested) {
        isRequested = true;
        code = exitCode;
    }
    // Ends a running event loop; before the loop starts main() sees the flag.
    if (QCoreApplication::instance())
        QCoreApplication::exit(code);
}

bool Quit::requested()
{
    return isRequested;
}

int Quit::exitCode()
{
    return code;
}

void Quit::reset()
{
    isRequested = false;
    code = 0;
}
