#include "ui/MenuBar1.h"

#include "core/App.h"

#include <QApplication>
#include <QPointer>

namespace {

// Runs the application's handler bound to the item's name, looked up when the
// item is chosen, so a menu bar made anew is bound like the first.
void runHandler(const QString &name)
{
    if (!App::exists())
        return;
    for (const auto &[itemName, handler] : App::instance().menuHandlers()) {
        if (itemName == name) {
            handler();
            return;
        }
    }
}

QAction *addItem(QMenu *menu, const QString &caption, const QString &name)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(name);
    QObject::connect(action, &QAction::triggered, action, [name] { runHandler(name); });
    return action;
}

} // namespace

MenuBar1::MenuBar1()
{
    setObjectName(QStringLiteral("MenuBar1"));
    QMenu *file = addMenu(QStringLiteral("&File"));
    addItem(file, QStringLiteral("Options"), QStringLiteral("FileOptions"));
    QAction *quit = addItem(file, QStringLiteral("&Quit"), QStringLiteral("FileQuit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu *edit = addMenu(QStringLiteral("&Edit"));
    addItem(edit, QStringLiteral("Cu&t"), QStringLiteral("EditCut"))->setShortcut(QKeySequence::Cut);
    addItem(edit, QStringLiteral("&Copy"), QStringLiteral("EditCopy"))->setShortcut(QKeySequence::Copy);
    addItem(edit, QStringLiteral("&Paste"), QStringLiteral("EditPaste"))->setShortcut(QKeySequence::Paste);
    addItem(edit, QStringLiteral("&Delete"), QStringLiteral("EditClear"));
    addItem(edit, QStringLiteral("Select &All"), QStringLiteral("EditSelectAll"))
        ->setShortcut(QKeySequence::SelectAll);

    QMenu *help = addMenu(QStringLiteral("Help"));
    addItem(help, QStringLiteral("Print History"), QStringLiteral("HelpPrintHistory"));
    addItem(help, QStringLiteral("Check For Updates"), QStringLiteral("HelpCheckForUpdates"));
    addItem(help, QStringLiteral("About Bramholt"), QStringLiteral("HelpAbout"));
}

MenuBar1 *MenuBar1::instance()
{
    // The main window owns the bar it shows; when that window goes, so does
    // the bar, and the next request makes a new one.
    static QPointer<MenuBar1> bar;
    if (!bar)
        bar = new MenuBar1;
    return bar;
}

QAction *MenuBar1::item(const QString &name) const
{
    return findChild<QAction *>(name);
}
