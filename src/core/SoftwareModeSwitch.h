#pragma once

#include <QString>

class App;

// The debugging and software-mode switches of the options window. Captions
// always name what the next press will do.
namespace SoftwareModeSwitch {

// "Kiosk" in any letter case; every other value means desktop mode.
bool isKiosk(const QString &mode);

QString debugCaption(bool debug);
QString modeCaption(const QString &mode);

// Turns App.Debug over, nothing else; the caption for the next press.
QString toggleDebugging(App &app);

// Moves the application to the other mode: App.SoftwareMode, the main
// window's keyboard and height (a main window is built when none is open), the stored mode, the log line; the
// caption for the next press. The mode is stored in a transaction of its own (the row is inserted when there
// is none); when that fails the database error is shown and the mode still changes for this run.
QString switchMode(App &app);

} // namespace SoftwareModeSwitch
