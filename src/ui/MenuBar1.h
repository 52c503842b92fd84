#pragma once

#include <QMenuBar>

// The single menu bar: File, Edit and Help with their 16 items, menus and
// separators. Each carries its name as its object name: the application binds
// its handlers to those names, and the main window finds its items by them.
// Nothing enables, disables, hides or changes an item once built.
class MenuBar1 : public QMenuBar {
    Q_OBJECT
public:
    static MenuBar1 *instance();
    // The menu, item or separator of that name, at any depth.
    QAction *item(const QString &name) const;

private:
    MenuBar1();
    void Untitled0();
    void Untitled1();
    void Untitled2();
};
