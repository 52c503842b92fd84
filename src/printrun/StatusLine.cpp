/*
 * Sets the main window's status line through UiHost. Each call first asks for the installed UiHost
 * and does nothing when there is none.
 */
#include "printrun/StatusLine.h"

#include "core/UiHost.h"

void StatusLine::set(quint32 rgb, const QString &text)
{
    if (UiHost *ui = UiHost::instance()) {
        ui->setStatusColour(rgb);
        ui->setStatusText(text);
    }
}

void StatusLine::setText(const QString &text)
{
    if (UiHost *ui = UiHost::instance())
        ui->setStatusText(text);
}

void StatusLine::showStoppedByError()
{
    set(UiHost::kRed,
        QStringLiteral("Printing stopped by an error. Please restart Bramholt and contact support."));
}
