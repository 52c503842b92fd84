/*
 * Most calls of WidgetUiHost act on the main window only when one is open, and do nothing
 * otherwise. Its two private helpers keep the request controls and the update offer's stacking in
 * step with that window. MessageBoxNotifier answers through modal boxes, so each of its calls
 * returns only once the box is closed.
 */
#pragma once

#include "core/UiHost.h"
#include "platform/Notifier.h"

class UpdateWindow;

// The windows behind the core's UiHost, and message boxes behind Notifier.
class WidgetUiHost final : public UiHost {
public:
    void showMainWindow() override;
    void ensureMainWindow() override;
    void showAboutWindow() override;
    void showOptionsWindow() override;
    void showPrintHistoryWindow() override;
    void setAutoQuit(bool on) override;
    void setStatusColour(quint32 rgb) override;
    void setStatusText(const QString &text) override;
    QString referenceText() const override;
    void setRequestControlsEnabled(bool enabled) override;
    void setRequestControlsHeld(bool held) override;
    void setKeyboardVisible(bool visible) override;
    void setMainWindowHeight(int height) override;
    void selectSerialPortRow(int row) override;
    void offerUpdate(const QString &version, const QString &notesURL, const QString &downloadURL,
                     qint64 length, const QString &md5, const QString &appName) override;

private:
    void applyRequestControls();
    void placeUpdateOffer(UpdateWindow &update);

    // The controls are enabled only while asked and not held; setRequestControlsEnabled and
    // setRequestControlsHeld each set one flag, then reapply both.
    bool controlsAsked = true;
    bool controlsHeld = false;
};

class MessageBoxNotifier final : public Notifier {
public:
    void showMessage(const QString &text) override;
    bool askYesNo(const QString &text) override;
};
