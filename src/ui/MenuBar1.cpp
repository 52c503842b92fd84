#include "ui/MenuBar1.h"

#include "core/App.h"
#include "ui/ReferenceLineEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <span>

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

enum class EditCommand { Undo, Cut, Copy, Paste, Clear, SelectAll };

void edit(QLineEdit *field, EditCommand command)
{
    if (command == EditCommand::Copy)
        return field->copy();
    if (command == EditCommand::SelectAll)
        return field->selectAll();
    // A read-only field can be copied from, never changed.
    if (field->isReadOnly())
        return;
    switch (command) {
    case EditCommand::Undo:
        return field->undo();
    case EditCommand::Cut:
        return field->cut();
    case EditCommand::Paste:
        if (auto *reference = qobject_cast<ReferenceLineEdit *>(field))
            return reference->pasteTrimmed();
        return field->paste();
    case EditCommand::Clear:
        if (field->hasSelectedText())
            field->del();
        return;
    case EditCommand::Copy:
    case EditCommand::SelectAll:
        return;
    }
}

void edit(QTextBrowser *browser, EditCommand command)
{
    if (command == EditCommand::Copy)
        browser->copy();
    else if (command == EditCommand::SelectAll)
        browser->selectAll();
}

// The editing commands act on the text control that has the keyboard focus:
// a text field, or a text browser such as the update window's notes.
template <EditCommand command> void editFocused()
{
    QWidget *focus = QApplication::focusWidget();
    if (auto *field = qobject_cast<QLineEdit *>(focus))
        edit(field, command);
    else if (auto *browser = qobject_cast<QTextBrowser *>(focus))
        edit(browser, command);
}

struct ItemDesign {
    const char *name;
    const char *caption; // "-" makes a separator
    const char *shortcut;
    void (*command)(); // the platform's own action, where there is one
};

constexpr ItemDesign kFileItems[] = {
    {"FileOptions", "Options", "", nullptr},
    {"FileQuit", "&Quit", "Ctrl+Q", &QApplication::closeAllWindows},
};

constexpr ItemDesign kEditItems[] = {
    {"EditUndo", "&Undo", "Ctrl+Z", &editFocused<EditCommand::Undo>},
    {"UntitledMenu1", "-", "", nullptr},
    {"EditCut", "Cu&t", "Ctrl+X", &editFocused<EditCommand::Cut>},
    {"EditCopy", "&Copy", "Ctrl+C", &editFocused<EditCommand::Copy>},
    {"EditPaste", "&Paste", "Ctrl+V", &editFocused<EditCommand::Paste>},
    {"EditClear", "&Delete", "", &editFocused<EditCommand::Clear>},
    {"UntitledMenu0", "-", "", nullptr},
    {"EditSelectAll", "Select &All", "Ctrl+A", &editFocused<EditCommand::SelectAll>},
};

constexpr ItemDesign kHelpItems[] = {
    {"HelpPrintHistory", "Print History", "", nullptr},
    {"HelpCheckForUpdates", "Check For Updates", "", nullptr},
    {"HelpAbout", "About Bramholt", "", nullptr},
};

void addItem(QMenu *menu, const ItemDesign &design)
{
    const QString name = QString::fromLatin1(design.name);
    const QString caption = QString::fromLatin1(design.caption);
    QAction *action = caption == u"-" ? menu->addSeparator() : menu->addAction(caption);
    action->setObjectName(name);
    if (action->isSeparator())
        return;
    if (*design.shortcut)
        action->setShortcut(QKeySequence(QString::fromLatin1(design.shortcut)));
    QObject::connect(action, &QAction::triggered, action, [name] { runHandler(name); });
    if (design.command)
        QObject::connect(action, &QAction::triggered, action, design.command);
}

void buildMenu(QMenuBar *bar, const char *name, const char *caption, std::span<const ItemDesign> items)
{
    QMenu *menu = bar->addMenu(QString::fromLatin1(caption));
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    for (const ItemDesign &item : items)
        addItem(menu, item);
}

} // namespace

MenuBar1::MenuBar1()
{
    setObjectName(QStringLiteral("MenuBar1"));
    // Never shown: it only holds the menus that the windows' bars show.
    setNativeMenuBar(false);
    Untitled0();
    Untitled1();
    Untitled2();
}

void MenuBar1::Untitled0()
{
    buildMenu(this, "FileMenu", "&File", kFileItems);
}

void MenuBar1::Untitled1()
{
    buildMenu(this, "EditMenu", "&Edit", kEditItems);
}

void MenuBar1::Untitled2()
{
    buildMenu(this, "HelpMenu", "Help", kHelpItems);
}

MenuBar1 *MenuBar1::instance()
{
    // No window owns it: the menus outlive any one window. The start-up glue
    // takes it down at the end of a run.
    static QPointer<MenuBar1> bar;
    if (!bar)
        bar = new MenuBar1;
    return bar;
}

QAction *MenuBar1::item(const QString &name) const
{
    return itemIn(this, name);
}

QAction *MenuBar1::itemIn(const QWidget *bar, const QString &name)
{
    if (!bar)
        return nullptr;
    for (QAction *menu : bar->actions()) {
        if (menu->objectName() == name)
            return menu;
        if (!menu->menu())
            continue;
        for (QAction *action : menu->menu()->actions())
            if (action->objectName() == name)
                return action;
    }
    return nullptr;
}

QMenuBar *MenuBar1::barFor(QWidget *window) const
{
    auto *bar = new QMenuBar(window);
    bar->setObjectName(window->objectName() + QStringLiteral("MenuBar"));
    // Drawn in every window alike: a desktop's global menu would take one
    // bar's menus away from the others.
    bar->setNativeMenuBar(false);
    // Each bar shows menus and items of its own: an assistive tool asks an
    // item for its place, and an item shared by several bars answers with the
    // first bar's. Choosing one runs the application's item of that name, so
    // the handlers stay one set. A shortcut fires through the bar of the
    // window in front only: this bar is never shown, so its own never do.
    for (const QAction *title : actions()) {
        QMenu *shared = title->menu();
        QMenu *menu = bar->addMenu(shared->title());
        menu->menuAction()->setObjectName(title->objectName());
        for (QAction *item : shared->actions()) {
            QAction *own = item->isSeparator() ? menu->addSeparator() : menu->addAction(item->text());
            own->setObjectName(item->objectName());
            own->setShortcut(item->shortcut());
            if (!item->isSeparator())
                connect(own, &QAction::triggered, item, &QAction::trigger);
        }
    }
    return bar;
}

QWidget *MenuBar1::contentBelowMenus(QWidget *window)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(instance()->barFor(window));
    auto *content = new QWidget(window);
    content->setObjectName(window->objectName() + QStringLiteral("Content"));
    layout->addWidget(content);
    return content;
}
