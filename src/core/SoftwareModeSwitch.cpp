#include "core/SoftwareModeSwitch.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/UiHost.h"

namespace {

struct Mode {
    const char *name;   // App.SoftwareMode
    const char *stored; // Params' Value
    bool keyboard;
    int height;
};

constexpr Mode kKiosk{"Kiosk", "KIOSK", true, 450};
constexpr Mode kDesktop{"Desktop", "DESKTOP", false, 150};

// An UPDATE alone stores nothing when the row is missing, and the next start
// would fall back to desktop mode; a write left pending would be settled by
// whichever handler commits or rolls back next.
bool storeMode(BramholtDb &db, const QString &stored)
{
    return db.inOwnTransaction([&db, &stored] {
        if (!db.execute(QStringLiteral("UPDATE Params SET Value = ? WHERE Key = 'SoftwareMode'"), {stored}))
            return false;
        if (db.changes() > 0)
            return true;
        return db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('SoftwareMode', ?)"),
                          {stored});
    });
}

} // namespace

bool SoftwareModeSwitch::isKiosk(const QString &mode)
{
    return mode.compare(QStringLiteral("Kiosk"), Qt::CaseInsensitive) == 0;
}

QString SoftwareModeSwitch::debugCaption(bool debug)
{
    return debug ? QStringLiteral("Turn OFF Debugging") : QStringLiteral("Turn ON Debugging");
}

QString SoftwareModeSwitch::modeCaption(const QString &mode)
{
    return isKiosk(mode) ? QStringLiteral("Switch To Desktop Mode") : QStringLiteral("Switch To Kiosk Mode");
}

QString SoftwareModeSwitch::toggleDebugging(App &app)
{
    app.Debug = !app.Debug;
    return debugCaption(app.Debug);
}

QString SoftwareModeSwitch::switchMode(App &app)
{
    const Mode &to = isKiosk(app.SoftwareMode) ? kDesktop : kKiosk;
    app.SoftwareMode = QString::fromLatin1(to.name);
    if (UiHost *ui = UiHost::instance()) {
        // The options window outlives a closed main window: the switch brings
        // one back, and its opening loads the printer again for the new mode.
        ui->ensureMainWindow();
        ui->setKeyboardVisible(to.keyboard);
        ui->setMainWindowHeight(to.height);
    }
    if (app.BramholtDb && !storeMode(*app.BramholtDb, QString::fromLatin1(to.stored)))
        app.DisplayDatabaseError(false);
    app.Log(QStringLiteral("Software Mode changed ") + app.SoftwareMode + QStringLiteral("..."));
    return modeCaption(app.SoftwareMode);
}
