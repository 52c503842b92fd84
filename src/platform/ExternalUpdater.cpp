/*
 * Holds the process-wide updater loader. By default that is a loader that never loads a framework
 * and never creates an updater; install() swaps in another, and null restores the default.
 */
#include "platform/ExternalUpdater.h"

namespace {

class NoFrameworkLoader final : public ExternalUpdaterLoader {
public:
    bool load(const QString &) override { return false; }
    std::unique_ptr<ExternalUpdater> createUpdater() override { return nullptr; }
};

NoFrameworkLoader noFramework;
ExternalUpdaterLoader *current = &noFramework;

} // namespace

ExternalUpdaterLoader &ExternalUpdaterLoader::instance()
{
    return *current;
}

void ExternalUpdaterLoader::install(ExternalUpdaterLoader *loader)
{
    current = loader ? loader : &noFramework;
}
