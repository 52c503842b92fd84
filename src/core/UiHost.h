#pragma once

#include <QString>
#include <QtGlobal>

// What the core asks of the windows. src/ui implements it and main() installs
// it; tests install a recorder. Operations on the main window act on the open
// one and never build a window of their own; only ensureMainWindow builds one.
class UiHost {
public:
    static constexpr quint32 kGreen = 0x00CC00;
    static constexpr quint32 kRed = 0xFF0000;

    virtual ~UiHost() = default;
    virtual void showMainWindow() = 0;
    // With no main window open (none yet, or the last one closed), builds one:
    // its list filled and its opening run, which shows it. An open one is left
    // as it is, wherever it stands.
    virtual void ensureMainWindow() = 0;
    virtual void showAboutWindow() = 0;
    virtual void showOptionsWindow() = 0;
    virtual void showPrintHistoryWindow() = 0;
    // Quit when the last window closes.
    virtual void setAutoQuit(bool on) = 0;

    // The status line. Callers set the colour (0xRRGGBB) first, then the text.
    virtual void setStatusColour(quint32 rgb) = 0;
    virtual void setStatusText(const QString &text) = 0;
    virtual QString referenceText() const = 0;
    // PrintButton, MainKeyboard, PopupMenu1, ReferenceField, in this order.
    virtual void setRequestControlsEnabled(bool enabled) = 0;
    // While held, the four controls stay disabled whatever the call above
    // asks; let go, they take what it last asked. Nothing new starts while
    // the installer is handed to the desktop.
    virtual void setRequestControlsHeld(bool held) = 0;
    virtual void setKeyboardVisible(bool visible) = 0;
    virtual void setMainWindowHeight(int height) = 0;
    // A row that does not exist selects none.
    virtual void selectSerialPortRow(int row) = 0;
    // Offers a newer version in the update window: the version to show, its
    // release notes' address, the installer's address, size and MD5 digest,
    // and the application's name.
    virtual void offerUpdate(const QString &version, const QString &notesURL, const QString &downloadURL,
                             qint64 length, const QString &md5, const QString &appName) = 0;

    static UiHost *instance(); // null until installed
    static void install(UiHost *host);
};
