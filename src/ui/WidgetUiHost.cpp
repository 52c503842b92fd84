#include "ui/WidgetUiHost.h"

#include "platform/Quit.h"
#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/PrintHistoryWindow.h"
#include "update/UpdateWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

template <typename W> void show(W *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void WidgetUiHost::showMainWindow()
{
    // Once the opening has asked to quit, the window stays hidden: the
    // program ends without the user seeing a window it could not prepare.
    if (Quit::requested())
        return;
    MainWindow *window = MainWindow::instance();
    if (window && !Quit::requested()) {
        show(window);
        // An offer that came while the start message was read: kept above
        // at the kiosk; at the desk the window just opened is the one in front.
        if (UpdateWindow *update = UpdateWindow::openWindow())
            placeUpdateOffer(*update);
        // Ready to type: a desk operator's first keys go into the reference,
        // and Space never presses a button the operator did not aim at.
        window->ReferenceField()->setFocus(Qt::OtherFocusReason);
    }
}

void WidgetUiHost::ensureMainWindow()
{
    // A program on its way out prepares no printer for a window nobody sees.
    if (Quit::requested() || MainWindow::openWindow())
        return;
    MainWindow::instance();
    // The new window has a service client of its own, with no fetch out; a
    // hand-off under way holds its controls too.
    controlsAsked = true;
    applyRequestControls();
}

void WidgetUiHost::showAboutWindow()
{
    show(AboutWindow::instance());
}

void WidgetUiHost::showOptionsWindow()
{
    show(OptionsWindow::instance());
}

void WidgetUiHost::showPrintHistoryWindow()
{
    show(PrintHistoryWindow::instance());
}

void WidgetUiHost::setAutoQuit(bool on)
{
    QApplication::setQuitOnLastWindowClosed(on);
}

void WidgetUiHost::setStatusColour(quint32 rgb)
{
    if (MainWindow *window = MainWindow::openWindow())
        window->setStatusColour(rgb);
}

void WidgetUiHost::setStatusText(const QString &text)
{
    if (MainWindow *window = MainWindow::openWindow())
        window->AppStatusLabel()->setText(text);
}

QString WidgetUiHost::referenceText() const
{
    const MainWindow *window = MainWindow::openWindow();
    return window ? window->ReferenceField()->text() : QString();
}

void WidgetUiHost::setRequestControlsEnabled(bool enabled)
{
    controlsAsked = enabled;
    applyRequestControls();
}

void WidgetUiHost::setRequestControlsHeld(bool held)
{
    controlsHeld = held;
    applyRequestControls();
}

void WidgetUiHost::applyRequestControls()
{
    const bool enabled = controlsAsked && !controlsHeld;
    if (MainWindow *window = MainWindow::openWindow()) {
        window->PrintButton()->setEnabled(enabled);
        window->MainKeyboard()->setEnabled(enabled);
        window->PopupMenu1()->setEnabled(enabled);
        window->ReferenceField()->setEnabled(enabled);
        // Disabling the field took the focus from it and no control kept it;
        // the next reference is typed where the last one was. Behind a message
        // box, the field has the focus once the box is gone.
        if (enabled)
            window->ReferenceField()->setFocus(Qt::OtherFocusReason);
    }
}

void WidgetUiHost::setKeyboardVisible(bool visible)
{
    if (MainWindow *window = MainWindow::openWindow())
        window->MainKeyboard()->setVisible(visible);
    // A switch of mode while an offer is open changes how it stacks.
    if (UpdateWindow *update = UpdateWindow::openWindow(); update && update->isVisible())
        placeUpdateOffer(*update);
}

void WidgetUiHost::setMainWindowHeight(int height)
{
    if (MainWindow *window = MainWindow::openWindow())
        window->setContentHeight(height);
}

void WidgetUiHost::selectSerialPortRow(int row)
{
    if (MainWindow *window = MainWindow::openWindow()) {
        QComboBox *list = window->PopupMenu1();
        // A setting that names no port selects nothing rather than a wrong row.
        list->setCurrentIndex(row >= 0 && row < list->count() ? row : -1);
    }
}

void WidgetUiHost::offerUpdate(const QString &version, const QString &notesURL, const QString &downloadURL,
                               qint64 length, const QString &md5, const QString &appName)
{
    UpdateWindow *update = UpdateWindow::instance();
    placeUpdateOffer(*update);
    update->Init(version, notesURL, downloadURL, length, md5, appName);
    update->bringForward();
}

// At the kiosk (its keyboard shown) the offer stays above the main window:
// the screen shows nothing else, and a touch on the main window must not
// bury it. At the desk it stacks as any window does, so the reference and
// Print can always be brought forward.
void WidgetUiHost::placeUpdateOffer(UpdateWindow &update)
{
    MainWindow *window = MainWindow::openWindow();
    const bool kiosk = window && window->isVisible() && window->MainKeyboard()->isVisibleTo(window);
    update.setKeptAbove(kiosk ? window : nullptr);
    if (kiosk && update.isVisible())
        update.bringForward();
}

void MessageBoxNotifier::showMessage(const QString &text)
{
    QMessageBox box;
    // Messages carry the service's texts: shown as written, never as markup
    // whose links the box would open.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

bool MessageBoxNotifier::askYesNo(const QString &text)
{
    return QMessageBox::question(nullptr, QString(), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}
