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

} // namespace SoftwareModeSwitch
