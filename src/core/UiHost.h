#pragma once

// What the core asks of the windows. src/ui implements it and main() installs
// it; tests install a recorder. Later subsystems add the status line and the
// request controls here.
class UiHost {
public:
    virtual ~UiHost() = default;
    virtual void showMainWindow() = 0;
    virtual void showAboutWindow() = 0;
    virtual void showOptionsWindow() = 0;
    virtual void showPrintHistoryWindow() = 0;
    // Quit when the last window closes.
    virtual void setAutoQuit(bool on) = 0;

    static UiHost *instance(); // null until installed
    static void install(UiHost *host);
};
