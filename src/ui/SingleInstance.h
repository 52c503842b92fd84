#pragma once

#include "ui/MenuBar1.h"

#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>

// The maintenance and information windows exist once at a time. A request
// returns the open window untouched; with none open it builds one, runs its
// open handler and shows it. Closing deletes the window, so the next request
// starts from its settings again.
template <typename W, typename Make> W *singleInstance(QPointer<W> &slot, Make make)
{
    if (slot)
        return slot;
    W *window = make();
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Set before the open handler, which may run a message box's event loop:
    // a request from there gets this window, not a second one.
    slot = window;
    window->Event_Open();
    window->show();
    return window;
}

// A window with only the title-bar buttons `buttons`, the application's menus
// at its top and below them a content area fixed at `size`, centred on the
// main screen. Returns the content area, which holds the window's controls.
inline QWidget *fixWindow(QWidget *window, const QString &title, QSize size, Qt::WindowFlags buttons)
{
    window->setWindowTitle(title);
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | buttons);
    QWidget *content = MenuBar1::contentBelowMenus(window);
    content->setFixedSize(size);
    // The window is as big as its menu bar and content, and the user cannot change that.
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    window->layout()->activate();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    return content;
}
