#include "core/SoftwareModeSwitch.h"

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
