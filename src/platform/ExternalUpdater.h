#pragma once

#include <QString>

#include <memory>

// An update framework that does the whole checking itself, loaded at run time
// from a bundle beside the program. When one is loaded the software update
// leaves every check to it.
class ExternalUpdater {
public:
    virtual ~ExternalUpdater() = default;
    // The framework's own setting.
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void checkForUpdatesInBackground() = 0;
    // The interactive check, with the framework's own windows.
    virtual void checkForUpdates() = 0;
};

class ExternalUpdaterLoader {
public:
    virtual ~ExternalUpdaterLoader() = default;
    // True when the framework in the bundle folder `bundlePath` has loaded.
    virtual bool load(const QString &bundlePath) = 0;
    // The updater of the loaded framework; null when it cannot be made.
    virtual std::unique_ptr<ExternalUpdater> createUpdater() = 0;

    static ExternalUpdaterLoader &instance();
    // nullptr restores the production loader. No such framework exists on
    // this platform, so it never loads one.
    static void install(ExternalUpdaterLoader *loader);
};
