#include "platform/Notifier.h"

#include "platform/Quit.h"

#include <cstdio>

namespace {

class StderrNotifier final : public Notifier {
public:
    void showMessage(const QString &text) override { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); }
    bool askYesNo(const QString &text) override
    {
        showMessage(text);
        return false;
    }
};

StderrNotifier defaultNotifier;
Notifier *current = &defaultNotifier;

// What every caller reaches: the installed notifier, with each box counted as
// work that a quit waits for, since a quit would close it unread.
class OpenBoxes final : public Notifier {
public:
    void showMessage(const QString &text) override
    {
        const Quit::Busy open;
        current->showMessage(text);
    }
    bool askYesNo(const QString &text) override
    {
        const Quit::Busy open;
        return current->askYesNo(text);
    }
};

OpenBoxes openBoxes;

} // namespace

Notifier &Notifier::instance()
{
    return openBoxes;
}

void Notifier::install(Notifier *notifier)
{
    current = notifier ? notifier : &defaultNotifier;
}
