#include "platform/PreferenceStore.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

class IniPreferenceStore final : public PreferenceStore {
public:
    QVariant value(const QString &key) const override { return settings().value(key); }
    // A value the file already holds is not written again: every start sets
    // SecondLaunchFlag, and each write syncs the file to disc.
    void setString(const QString &key, const QString &text) override
    {
        QSettings &ini = settings();
        const QVariant held = ini.value(key);
        if (held.isValid() && held.toString() == text)
            return;
        ini.setValue(key, text);
        ini.sync();
    }

private:
    // Made on first use, so the organisation and test paths set in main() or
    // by a test are already in force.
    static QSettings &settings()
    {
        static QSettings ini(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/Bramholt/Preferences.conf"),
                             QSettings::IniFormat);
        return ini;
    }
};

IniPreferenceStore iniStore;
PreferenceStore *current = &iniStore;

} // namespace

PreferenceStore &PreferenceStore::instance()
{
    return *current;
}

void PreferenceStore::install(PreferenceStore *store)
{
    current = store ? store : &iniStore;
}
