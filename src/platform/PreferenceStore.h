#pragma once

#include <QString>
#include <QVariant>

// The program's own preferences (not the installation's Bramholt.conf): a few
// values per user that the software update keeps between runs. Every write
// that changes a value goes to disc at once. Tests install a store in memory.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    // The stored value, or an invalid QVariant when the key holds nothing.
    virtual QVariant value(const QString &key) const = 0;
    virtual void setString(const QString &key, const QString &text) = 0;

    static PreferenceStore &instance();
    // nullptr restores the production store: Bramholt/Preferences.conf (INI)
    // in the user's configuration folder.
    static void install(PreferenceStore *store);
};
