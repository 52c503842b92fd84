#include "platform/Notifier.h"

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

} // namespace

Notifier &Notifier::instance()
{
    return *current;
}

void Notifier::install(Notifier *notifier)
{
    current = notifier ? notifier : &defaultNotifier;
}
