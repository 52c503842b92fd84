#include "ui/WidgetUiHost.h"

#include "ui/AboutWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/PrintHistoryWindow.h"
#include "ui/Windows.h"

#include <QApplication>
#include <QMessageBox>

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
    show(MainWindow::instance());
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

// The main window's controls arrive with the main window; until then these
// operations have nothing to act on.
void WidgetUiHost::setStatusColour(quint32)
{
}
void WidgetUiHost::setStatusText(const QString &)
{
}
QString WidgetUiHost::referenceText() const
{
    return {};
}
void WidgetUiHost::setRequestControlsEnabled(bool)
{
}
void WidgetUiHost::setKeyboardVisible(bool)
{
}
void WidgetUiHost::setMainWindowHeight(int)
{
}
void WidgetUiHost::selectSerialPortRow(int)
{
}

void MessageBoxNotifier::showMessage(const QString &text)
{
    QMessageBox box;
    box.setText(text);
    box.exec();
}

bool MessageBoxNotifier::askYesNo(const QString &text)
{
    return QMessageBox::question(nullptr, QString(), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}
