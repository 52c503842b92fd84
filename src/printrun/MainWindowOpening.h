#pragma once

#include <QStringList>

#include <functional>

// The main window's opening: the start message, the printer's port and
// PECTABs, the layout, the window shown, then the start-up recovery of the
// jobs an earlier run left unfinished. The main window calls it once for each
// window it builds, before the window is first shown.
namespace MainWindowOpening {

// `ports` gives the listing the window's serial-port list shows: the driver's
// port and the selected row both come from it, so they name the same port and
// a start walks the system's ports once. It is asked once the start message
// has been answered, so the listing may be made while the message is read.
void Event_Open(const std::function<QStringList()> &ports);
// Without a window: the opening lists the ports itself.
void Event_Open();

} // namespace MainWindowOpening
