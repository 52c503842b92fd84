#pragma once

#include <QMenuBar>

// The application's menu bar: File, Edit and Help with their 16 items, menus
// and separators, built once and kept for the whole run. Each carries its name
// as its object name: the application binds its handlers to those names, and
// the windows find their items by them. Nothing enables, disables, hides or
// changes an item once built.
//
// On this desktop each window carries a menu bar of its own, so this one is
// never shown itself: every window shows the three menus through a bar of its
// own (barFor), with items of its own that run this bar's items. The handlers
// hang on this bar's items, one set for the program, so Ctrl+Q and the Edit
// commands act the same whichever window is in front.
class MenuBar1 : public QMenuBar {
    Q_OBJECT
public:
    static MenuBar1 *instance();
    // The menu, item or separator of that name, at any depth.
    QAction *item(const QString &name) const;
    // The same, in the menus that `bar` shows.
    static QAction *itemIn(const QWidget *bar, const QString &name);

    // A bar for `window`, owned by it, with the three menus as built here:
    // the same names, captions and shortcuts, each item choosing this bar's.
    QMenuBar *barFor(QWidget *window) const;
    // Puts such a bar at the top of a window without a place of its own for
    // one, and returns the area below it that holds the window's controls.
    static QWidget *contentBelowMenus(QWidget *window);

private:
    MenuBar1();
    void Untitled0();
    void Untitled1();
    void Untitled2();
};
