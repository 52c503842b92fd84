#pragma once

// The main window's opening: the start message, the printer's port and
// PECTABs, the layout, the window shown, then the start-up recovery of the
// jobs an earlier run left unfinished. The main window calls it once for each
// window it builds, before the window is first shown.
namespace MainWindowOpening {

void Event_Open();

} // namespace MainWindowOpening
