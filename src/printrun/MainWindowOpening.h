#pragma once

#include <QStringList>

// The main window's opening: the start message, the printer's port and
// PECTABs, the layout, the window shown, then the start-up recovery of the
// jobs an earlier run left unfinished. The main window calls it once for each
// window it builds, before the window is first shown.
namespace MainWindowOpening {

// `ports` is the listing the window's serial-port list shows: the driver's
// port and the selected row both come from it, so they name the same port and
// a start walks the system's ports once.
void Event_Open(const QStringList &ports);
// Without a window: the opening lists the ports itself.
void Event_Open();

} // namespace MainWindowOpening
