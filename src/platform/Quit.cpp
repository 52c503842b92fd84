#include "platform/Quit.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <optional>
#include <utility>

namespace {
bool isRequested = false;
int code = 0;
int busy = 0;
std::optional<int> quitWhenIdle;

void quitIfIdle()
{
    if (busy == 0 && quitWhenIdle)
        Quit::request(*std::exchange(quitWhenIdle, std::nullopt));
}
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
    quitWhenIdle.reset();
}

Quit::Busy::Busy()
{
    ++busy;
}

// Work that ends may have more of its own to do before it returns: the check
// waits for the event loop.
Quit::Busy::~Busy()
{
    if (--busy > 0 || !quitWhenIdle)
        return;
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, &quitIfIdle, Qt::QueuedConnection);
    else
        quitIfIdle();
}

void Quit::whenIdle(int exitCode)
{
    quitWhenIdle = exitCode;
    quitIfIdle();
}

bool Quit::waitingForIdle()
{
    return quitWhenIdle.has_value();
}
