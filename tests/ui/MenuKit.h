#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QTest>
#include <QWidget>

// What the tests share about the menus every window carries: reaching a
// window's own bar and its content area, and choosing an item as a person
// does, with the pointer in that window's menu bar.
namespace MenuKit {

// How long a helper waits for a window or menu to show or go on a loaded
// machine; a wait ends as soon as it has.
inline constexpr int kWaitMs = 60000;

// The menu bar across the top of `window`.
inline QMenuBar *menuBarOf(const QWidget *window)
{
    return window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
}

// The window's content area below its menu bar: what its controls' design
// coordinates and its designed size refer to.
inline QWidget *contentOf(const QWidget *window)
{
    return window->findChild<QWidget *>(window->objectName() + QStringLiteral("Content"),
                                        Qt::FindDirectChildrenOnly);
}

// A control's rectangle in its window's content area.
inline QRect contentRect(const QWidget *control)
{
    return QRect(control->mapTo(contentOf(control->window()), QPoint(0, 0)), control->size());
}

// The menus of a bar as a person meets them, one line a menu or item:
// "FileMenu &File", "  FileQuit &Quit Ctrl+Q", "  UntitledMenu0 -".
inline QStringList layoutOf(const QWidget *bar)
{
    QStringList lines;
    for (const QAction *title : bar->actions()) {
        lines << title->objectName() + u' ' + title->text();
        if (title->menu())
            for (const QAction *item : title->menu()->actions())
                lines << QStringLiteral("  %1 %2 %3")
                             .arg(item->objectName(),
                                  item->isSeparator() ? QStringLiteral("-") : item->text(),
                                  item->shortcut().toString())
                             .trimmed();
    }
    return lines;
}

inline QAction *actionNamed(const QList<QAction *> &actions, const QString &name)
{
    for (QAction *action : actions)
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// Chooses `item` of `menu` in `window`: a click on the menu's title in the
// window's own menu bar, then, once the menu has opened under that title, a
// click on the item. Empty when it went so, else what went wrong.
inline QString choose(QWidget *window, const QString &menu, const QString &item)
{
    QMenuBar *bar = menuBarOf(window);
    if (!bar || !bar->isVisible())
        return QStringLiteral("%1 shows no menu bar").arg(window->objectName());
    QAction *title = actionNamed(bar->actions(), menu);
    if (!title || !title->menu())
        return QStringLiteral("no menu %1 in the bar of %2").arg(menu, window->objectName());
    QMenu *opened = title->menu();
    const QRect titleRect = bar->actionGeometry(title);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, titleRect.center());
    if (!QTest::qWaitFor([&] { return opened->isVisible(); }, kWaitMs))
        return QStringLiteral("%1 did not open in %2").arg(menu, window->objectName());
    const QPoint under = bar->mapToGlobal(titleRect.bottomLeft());
    if ((opened->pos() - under).manhattanLength() > 4)
        return QStringLiteral("%1 opened away from the bar of %2").arg(menu, window->objectName());
    QAction *entry = actionNamed(opened->actions(), item);
    if (!entry)
        return QStringLiteral("no item %1 in %2").arg(item, menu);
    QTest::mouseClick(opened, Qt::LeftButton, Qt::NoModifier, opened->actionGeometry(entry).center());
    if (!QTest::qWaitFor([&] { return !opened->isVisible(); }, kWaitMs))
        return QStringLiteral("%1 stayed open after %2").arg(menu, item);
    return {};
}

} // namespace MenuKit
