/*
 * Tests the application's shared menu bar: that it is built once with fixed names, captions, order
 * and shortcuts, and that each window's own bar mirrors it and forwards its items to the shared
 * actions. It also checks that the accessibility tree matches what each bar draws, that items open
 * one window each, and that Check For Updates reaches the update engine. The remaining tests cover
 * Quit closing every window and the Edit items acting only on the focused field. All tests share
 * one Desk, created once and cleared after every row. They reach windows through openInFront and
 * pick items through choose, which drives MenuKit against the named window's own bar.
 */
#include "Desk.h"
#include "MenuKit.h"
#include "support/UpdateSupport.h"

#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/OptionsWindow.h"
#include "ui/PrintHistoryWindow.h"
#include "update/UpdaterEngine.h"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// How long a test waits for what must come on a loaded machine; a wait ends
// as soon as its condition holds.
constexpr int kWaitMs = 60000;

using ItemAccessor = std::function<QAction *(const MainWindow *)>;

// The main window's accessor of every menu, item and separator, by name.
const QHash<QString, ItemAccessor> &itemAccessors()
{
    // Built on first call and kept for the run. Each of the 16 names in items_data has an entry
    // here, so value(name) always yields a callable function for those rows; an unknown name would
    // give an empty std::function, whose call throws std::bad_function_call.
    static const QHash<QString, ItemAccessor> table = {
        {"HelpMenu", [](const MainWindow *w) { return w->HelpMenu(); }},
        {"HelpAbout", [](const MainWindow *w) { return w->HelpAbout(); }},
        {"HelpCheckForUpdates", [](const MainWindow *w) { return w->HelpCheckForUpdates(); }},
        {"HelpPrintHistory", [](const MainWindow *w) { return w->HelpPrintHistory(); }},
        {"EditMenu", [](const MainWindow *w) { return w->EditMenu(); }},
        {"EditSelectAll", [](const MainWindow *w) { return w->EditSelectAll(); }},
        {"UntitledMenu0", [](const MainWindow *w) { return w->UntitledMenu0(); }},
        {"EditClear", [](const MainWindow *w) { return w->EditClear(); }},
        {"EditPaste", [](const MainWindow *w) { return w->EditPaste(); }},
        {"EditCopy", [](const MainWindow *w) { return w->EditCopy(); }},
        {"EditCut", [](const MainWindow *w) { return w->EditCut(); }},
        {"UntitledMenu1", [](const MainWindow *w) { return w->UntitledMenu1(); }},
        {"EditUndo", [](const MainWindow *w) { return w->EditUndo(); }},
        {"FileMenu", [](const MainWindow *w) { return w->FileMenu(); }},
        {"FileQuit", [](const MainWindow *w) { return w->FileQuit(); }},
        {"FileOptions", [](const MainWindow *w) { return w->FileOptions(); }},
    };
    return table;
}

// Keeps the actions' order and gives an empty string for an unnamed action, so order comparisons
// also catch separators placed in the wrong spot.
QStringList names(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *action : actions)
        out << action->objectName();
    return out;
}

// Counts only visible top-level widgets of type W, so a window that is alive but hidden counts as
// closed.
template <typename W> qsizetype openWindowsOf()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::count_if(windows.begin(), windows.end(),
                         [](const QWidget *w) { return qobject_cast<const W *>(w) && w->isVisible(); });
}

// The windows that carry the menus here; the update window's own test
// covers it.
const QStringList kWindows = {"main", "options", "history", "about"};

} // namespace

class TestMenuBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // cleanup() runs after every test function and every data row, so each row calls clear() on
    // the same Desk before the next one starts.
    void initTestCase() { desk = std::make_unique<Desk>(); }
    void cleanup() { desk->clear(); }
    void cleanupTestCase() { desk.reset(); }
    void items_data();
    void items();
    void menusInOrderBuiltOnce();
    void everyWindowCarriesTheMenus_data();
    void everyWindowCarriesTheMenus();
    void screenReaderFindsEachBarsOwnItems_data();
    void screenReaderFindsEachBarsOwnItems();
    void windowsFromEveryWindow_data();
    void windowsFromEveryWindow();
    void windowsChosenTwice_data();
    void windowsChosenTwice();
    void checkForUpdatesAsksOnce();
    void quitFromEveryWindow_data();
    void quitFromEveryWindow();
    void editOnField_data();
    void editOnField();
    void editElsewhereDoesNothing();

private:
    // The main window and, in front of it, the window of that kind, active.
    QWidget *openInFront(const QString &kind);
    // Chooses the item of the menu in `window`'s own menu bar.
    static void choose(QWidget *window, const QString &menu, const QString &item);

    // Owned here for the whole run and destroyed in cleanupTestCase, before QTEST_MAIN's
    // application object goes away.
    std::unique_ptr<Desk> desk;
};

// The main window is always shown first; "main" or any other unmatched kind returns it. For
// "about", for example, the about window is shown and its instance returned. A timeout only warns,
// so callers go on with a window that may not be active and fail later at their own checks.
QWidget *TestMenuBar::openInFront(const QString &kind)
{
    QWidget *window = desk->shownMainWindow();
    if (kind == u"options") {
        desk->host.showOptionsWindow();
        window = OptionsWindow::instance();
    } else if (kind == u"history") {
        desk->host.showPrintHistoryWindow();
        window = PrintHistoryWindow::instance();
    } else if (kind == u"about") {
        desk->host.showAboutWindow();
        window = AboutWindow::instance();
    }
    if (!QTest::qWaitForWindowActive(window, kWaitMs))
        qWarning("The %s window did not come to the front", qPrintable(kind));
    return window;
}

// MenuKit::choose reports success with an empty string and failure with a message. QVERIFY2 in a
// helper records the failure and returns only from this helper, so the calling test keeps running.
void TestMenuBar::choose(QWidget *window, const QString &menu, const QString &item)
{
    const QString failure = MenuKit::choose(window, menu, item);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// One row per named action; an empty menu marks a title in the bar itself, and the two separators
// have empty captions. Captions keep their '&' mnemonic markers because they are compared to
// text() as stored.
void TestMenuBar::items_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("separator");
    QTest::addColumn<QKeySequence>("shortcut");

    // An empty sequence, matched by items that have no shortcut.
    const QKeySequence none;
    QTest::newRow("FileMenu") << ""
                              << "FileMenu"
                              << "&File" << false << none;
    QTest::newRow("FileOptions") << "FileMenu"
                                 << "FileOptions"
                                 << "Options" << false << none;
    QTest::newRow("FileQuit") << "FileMenu"
                              << "FileQuit"
                              << "&Quit" << false << QKeySequence("Ctrl+Q");
    QTest::newRow("EditMenu") << ""
                              << "EditMenu"
                              << "&Edit" << false << none;
    QTest::newRow("EditUndo") << "EditMenu"
                              << "EditUndo"
                              << "&Undo" << false << QKeySequence("Ctrl+Z");
    QTest::newRow("UntitledMenu1") << "EditMenu"
                                   << "UntitledMenu1"
                                   << "" << true << none;
    QTest::newRow("EditCut") << "EditMenu"
                             << "EditCut"
                             << "Cu&t" << false << QKeySequence("Ctrl+X");
    QTest::newRow("EditCopy") << "EditMenu"
                              << "EditCopy"
                              << "&Copy" << false << QKeySequence("Ctrl+C");
    QTest::newRow("EditPaste") << "EditMenu"
                               << "EditPaste"
                               << "&Paste" << false << QKeySequence("Ctrl+V");
    QTest::newRow("EditClear") << "EditMenu"
                               << "EditClear"
                               << "&Delete" << false << none;
    QTest::newRow("UntitledMenu0") << "EditMenu"
                                   << "UntitledMenu0"
                                   << "" << true << none;
    QTest::newRow("EditSelectAll") << "EditMenu"
                                   << "EditSelectAll"
                                   << "Select &All" << false << QKeySequence("Ctrl+A");
    QTest::newRow("HelpMenu") << ""
                              << "HelpMenu"
                              << "Help" << false << none;
    QTest::newRow("HelpPrintHistory") << "HelpMenu"
                                      << "HelpPrintHistory"
                                      << "Print History" << false << none;
    QTest::newRow("HelpCheckForUpdates") << "HelpMenu"
                                         << "HelpCheckForUpdates"
                                         << "Check For Updates" << false << none;
    QTest::newRow("HelpAbout") << "HelpMenu"
                               << "HelpAbout"
                               << "About Bramholt" << false << none;
}

// Checks the shared bar's item and the main window's own item side by side. Only caption and
// shortcut are compared on both; separator, enabled and visible state are checked on the shared
// item alone.
void TestMenuBar::items()
{
    QFETCH(QString, menu);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, separator);
    QFETCH(QKeySequence, shortcut);

    const MainWindow *window = MainWindow::instance();
    MenuBar1 *bar = MenuBar1::instance();
    QAction *item = bar->item(name);
    QVERIFY(item);
    // The window's accessor returns its own bar's item of that name.
    QAction *own = itemAccessors().value(name)(window);
    QVERIFY(own);
    // The accessor must agree with a lookup by name in the window's menu widget, so the two ways
    // of reaching an item cannot drift apart.
    QCOMPARE(own, MenuBar1::itemIn(window->menuWidget(), name));
    QCOMPARE(own->text(), caption);
    QCOMPARE(own->shortcut(), shortcut);
    QCOMPARE(item->text(), caption);
    QCOMPARE(item->isSeparator(), separator);
    QCOMPARE(item->shortcut(), shortcut);
    QVERIFY(item->isEnabled());
    QVERIFY(item->isVisible());
    // A title must carry a submenu and sit directly in the bar. Any other item must sit in its
    // parent's submenu: EditCut, for example, must appear in
    // bar->item("EditMenu")->menu()->actions().
    if (menu.isEmpty()) {
        QVERIFY(item->menu());
        QVERIFY(bar->actions().contains(item));
    } else {
        QAction *menuItem = bar->item(menu);
        QVERIFY(menuItem && menuItem->menu());
        QVERIFY(menuItem->menu()->actions().contains(item));
    }
}

void TestMenuBar::menusInOrderBuiltOnce()
{
    MenuBar1 *bar = MenuBar1::instance();
    // A second instance() call must return the same object, which shows the bar is built only
    // once.
    QCOMPARE(MenuBar1::instance(), bar);
    QCOMPARE(names(bar->actions()), QStringList({"FileMenu", "EditMenu", "HelpMenu"}));
    QCOMPARE(names(bar->item("FileMenu")->menu()->actions()), QStringList({"FileOptions", "FileQuit"}));
    QCOMPARE(names(bar->item("EditMenu")->menu()->actions()),
             QStringList({"EditUndo", "UntitledMenu1", "EditCut", "EditCopy", "EditPaste", "EditClear",
                          "UntitledMenu0", "EditSelectAll"}));
    QCOMPARE(names(bar->item("HelpMenu")->menu()->actions()),
             QStringList({"HelpPrintHistory", "HelpCheckForUpdates", "HelpAbout"}));
    // findChildren searches recursively, so this covers every action under the bar. Six shortcuts
    // are Quit, Undo, Cut, Copy, Paste and Select All. Sixteen named actions means no named action
    // exists beyond the accessor table.
    const QList<QAction *> all = bar->findChildren<QAction *>();
    QCOMPARE(std::count_if(all.begin(), all.end(), [](const QAction *a) { return !a->shortcut().isEmpty(); }),
             6);
    QCOMPARE(
        std::count_if(all.begin(), all.end(), [](const QAction *a) { return !a->objectName().isEmpty(); }),
        16);
}

// Each window shows the application's three menus in a bar across its top,
// with items of its own; choosing one runs the application's one item of
// that name, whose handler serves every window.
void TestMenuBar::everyWindowCarriesTheMenus_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : kWindows)
        QTest::newRow(qPrintable(kind)) << kind;
}

void TestMenuBar::everyWindowCarriesTheMenus()
{
    QFETCH(QString, kind);

    QWidget *window = openInFront(kind);
    const QMenuBar *bar = MenuKit::menuBarOf(window);
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    // A native bar would be drawn by the platform outside the window, so the geometry check below
    // would not hold.
    QVERIFY(!bar->isNativeMenuBar());
    // The bar must start at the window's top-left corner and span its full width.
    QCOMPARE(bar->geometry(), QRect(0, 0, window->width(), bar->height()));
    MenuBar1 *menus = MenuBar1::instance();
    QCOMPARE(MenuKit::layoutOf(bar), MenuKit::layoutOf(menus));
    // Triggering the window's own item must emit the shared action's triggered signal exactly
    // once, which shows the window's item forwards to the shared handler rather than running one
    // of its own.
    for (const char *name : {"FileOptions", "EditCopy", "HelpAbout"}) {
        QAction *shared = menus->item(QString::fromLatin1(name));
        QSignalSpy chosen(shared, &QAction::triggered);
        MenuBar1::itemIn(bar, QString::fromLatin1(name))->trigger();
        QCOMPARE(chosen.size(), 1);
    }
    // One Quit action with its handler, whichever windows show it.
    QCOMPARE(menus->findChildren<QAction *>(QStringLiteral("FileQuit")).size(), 1);
}

void TestMenuBar::screenReaderFindsEachBarsOwnItems_data()
{
    QTest::addColumn<QString>("kind");
    // mid(1) drops "main", because the test body already checks the main window in every row.
    for (const QString &kind : kWindows.mid(1))
        QTest::newRow(qPrintable(kind)) << kind;
}

// A screen reader walks each window's bar: every item it finds there stands
// in that bar, where that bar draws it, and its menu leads back to it, in the
// main window as in the window in front of it.
void TestMenuBar::screenReaderFindsEachBarsOwnItems()
{
    QFETCH(QString, kind);

    QWidget *front = openInFront(kind);
    // Each row checks the main window and then the window in front of it, so the main bar is
    // walked once per row.
    for (QWidget *window : {static_cast<QWidget *>(MainWindow::openWindow()), front}) {
        QMenuBar *bar = MenuKit::menuBarOf(window);
        QAccessibleInterface *barItems = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(barItems);
        // Three children, one per menu title: File, Edit, Help.
        QCOMPARE(barItems->childCount(), 3);
        for (int i = 0; i < barItems->childCount(); ++i) {
            const QString where = window->objectName() + QStringLiteral(" item %1").arg(i);
            QAccessibleInterface *item = barItems->child(i);
            QVERIFY2(item, qPrintable(where));
            QAction *title = bar->actions().at(i);
            // text() returns a copy, so remove only strips the '&' from that copy; "&File", for
            // example, must be read out as "File".
            QCOMPARE(item->text(QAccessible::Name), title->text().remove(u'&'));
            QVERIFY2(item->parent() && item->parent()->object() == bar, qPrintable(where));
            QCOMPARE(barItems->indexOfChild(item), i);
            const QRect drawn = bar->actionGeometry(title);
            // The accessible rectangle is the title's drawn rectangle moved into screen
            // coordinates.
            QCOMPARE(item->rect(), QRect(bar->mapToGlobal(drawn.topLeft()), drawn.size()));
            // The menu under the title and the first entry in it lead back here.
            QCOMPARE(item->childCount(), 1);
            QAccessibleInterface *menu = item->child(0);
            QVERIFY2(menu && menu->parent() && menu->parent()->object() == title, qPrintable(where));
            QAccessibleInterface *entry = menu->child(0);
            QVERIFY2(entry && entry->parent() && entry->parent()->object() == menu->object(),
                     qPrintable(where));
        }
    }
}

// Four windows times three items gives twelve rows, named for example "history: Print History".
void TestMenuBar::windowsFromEveryWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    for (const QString &kind : kWindows) {
        QTest::addRow("%s: Options", qPrintable(kind)) << kind << "FileMenu"
                                                       << "FileOptions";
        QTest::addRow("%s: Print History", qPrintable(kind)) << kind << "HelpMenu"
                                                             << "HelpPrintHistory";
        QTest::addRow("%s: About Bramholt", qPrintable(kind)) << kind << "HelpMenu"
                                                              << "HelpAbout";
    }
}

// Chosen in any window's menu bar, an item opens its one window.
void TestMenuBar::windowsFromEveryWindow()
{
    QFETCH(QString, kind);
    QFETCH(QString, menu);
    QFETCH(QString, item);

    choose(openInFront(kind), menu, item);
    // A window's count is 1 if the chosen item opens it or if it is the window already in front.
    // For kind "history" with item "HelpAbout", the expected counts are options 0, history 1,
    // about 1 and main 1. Only this first count is polled; the others are read once after it
    // settles.
    QTRY_COMPARE_WITH_TIMEOUT(openWindowsOf<OptionsWindow>(),
                              item == u"FileOptions" || kind == u"options" ? 1 : 0, kWaitMs);
    QCOMPARE(openWindowsOf<PrintHistoryWindow>(), item == u"HelpPrintHistory" || kind == u"history" ? 1 : 0);
    QCOMPARE(openWindowsOf<AboutWindow>(), item == u"HelpAbout" || kind == u"about" ? 1 : 0);
    QCOMPARE(openWindowsOf<MainWindow>(), 1);
}

void TestMenuBar::windowsChosenTwice_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::newRow("Options") << "FileMenu"
                             << "FileOptions";
    QTest::newRow("Print History") << "HelpMenu"
                                   << "HelpPrintHistory";
    QTest::newRow("About Bramholt") << "HelpMenu"
                                    << "HelpAbout";
}

// Choosing the same item twice from the main window must still leave exactly one window of that
// kind visible.
void TestMenuBar::windowsChosenTwice()
{
    QFETCH(QString, menu);
    QFETCH(QString, item);

    MainWindow *window = desk->shownMainWindow();
    choose(window, menu, item);
    // The main window must be active again before the second choice is made through its bar.
    QVERIFY(QTest::qWaitForWindowActive(window, kWaitMs));
    choose(window, menu, item);
    const qsizetype options = openWindowsOf<OptionsWindow>();
    const qsizetype history = openWindowsOf<PrintHistoryWindow>();
    const qsizetype about = openWindowsOf<AboutWindow>();
    QCOMPARE(options, item == u"FileOptions" ? 1 : 0);
    QCOMPARE(history, item == u"HelpPrintHistory" ? 1 : 0);
    QCOMPARE(about, item == u"HelpAbout" ? 1 : 0);
}

// The item reaches the update engine's interactive check, once per choice,
// from whichever window it is chosen in.
void TestMenuBar::checkForUpdatesAsksOnce()
{
    QStringList calls;
    // The fake records each call it receives in calls.
    UpdaterEngine::state().updaterRef = std::make_unique<FakeExternalUpdater>(true, &calls);
    // The guard resets the engine even when a check below fails and returns early, so the fake
    // updater cannot leak into later tests.
    const auto reset = qScopeGuard([] { UpdaterEngine::reset(); });
    choose(openInFront(QStringLiteral("main")), QStringLiteral("HelpMenu"),
           QStringLiteral("HelpCheckForUpdates"));
    QCOMPARE(calls, QStringList{QStringLiteral("interactive")});
    choose(openInFront(QStringLiteral("about")), QStringLiteral("HelpMenu"),
           QStringLiteral("HelpCheckForUpdates"));
    // The second choice, made from the about window, adds exactly one more interactive call.
    QCOMPARE(calls, QStringList(2, QStringLiteral("interactive")));
}

// Each window is tried with both the shortcut and the menu item, giving eight rows.
void TestMenuBar::quitFromEveryWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("byShortcut");
    for (const QString &kind : kWindows) {
        QTest::addRow("%s: Ctrl+Q", qPrintable(kind)) << kind << true;
        QTest::addRow("%s: File, Quit", qPrintable(kind)) << kind << false;
    }
}

// Quit, by its shortcut or from the File menu, in whichever window is in
// front, closes every window of the program.
void TestMenuBar::quitFromEveryWindow()
{
    QFETCH(QString, kind);
    QFETCH(bool, byShortcut);

    // A QPointer turns null once its widget is deleted, so the waits below require the windows to
    // be destroyed, not just hidden.
    QPointer<MainWindow> main = desk->shownMainWindow();
    // The about window is shown in every row, so even rows that quit from the main window have a
    // second window for Quit to close.
    desk->host.showAboutWindow();
    QPointer<QWidget> window = openInFront(kind);
    QVERIFY(window);
    if (byShortcut)
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+Q")));
    else
        choose(window, QStringLiteral("FileMenu"), QStringLiteral("FileQuit"));
    QTRY_VERIFY_WITH_TIMEOUT(main.isNull(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kWaitMs);
    // No about window may be left visible after Quit.
    QCOMPARE(openWindowsOf<AboutWindow>(), 0);
}

// Each row starts with "AB12" typed into the field and "before" on the clipboard. In "paste
// undone", select all and cut leave "" with "AB12" on the clipboard, paste restores "AB12", and
// undo empties the field again. In the paste rows, "AB12" plus "before" makes 10 characters; a
// second paste would reach 16, so the text must stay at "AB12before".
void TestMenuBar::editOnField_data()
{
    // Items chosen in turn; "Home" puts the caret at the start instead.
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clipboard");

    QTest::newRow("select all, cut") << QStringList{"EditSelectAll", "EditCut"} << ""
                                     << "AB12";
    QTest::newRow("cut, paste") << QStringList{"EditSelectAll", "EditCut", "EditPaste"} << "AB12"
                                << "AB12";
    QTest::newRow("paste undone") << QStringList{"EditSelectAll", "EditCut", "EditPaste", "EditUndo"} << ""
                                  << "AB12";
    QTest::newRow("copy keeps the text") << QStringList{"EditSelectAll", "EditCopy"} << "AB12"
                                         << "AB12";
    QTest::newRow("delete the selection") << QStringList{"EditSelectAll", "EditClear"} << ""
                                          << "before";
    // With the caret at the start and nothing selected, Delete must leave the text and the
    // clipboard unchanged.
    QTest::newRow("delete without a selection") << QStringList{"Home", "EditClear"} << "AB12"
                                                << "before";
    QTest::newRow("paste up to ten") << QStringList{"EditPaste"} << "AB12before"
                                     << "before";
    QTest::newRow("paste past ten refused") << QStringList{"EditPaste", "EditPaste"} << "AB12before"
                                            << "before";
}

// The Edit items act on the focused field, chosen in the main window's menu bar.
void TestMenuBar::editOnField()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QFETCH(QString, clipboard);

    MainWindow *window = desk->shownMainWindow();
    // Seeding the clipboard lets rows that never cut or copy show it untouched.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QLineEdit *field = window->ReferenceField();
    // The reference field must already have focus when the main window is shown; the Edit items
    // act on it through that focus.
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("AB12"));
    for (const QString &item : items) {
        if (item == u"Home")
            field->home(false);
        else
            choose(window, QStringLiteral("EditMenu"), item);
        // Focus must return to the field after each choice, because the next item acts on whatever
        // widget has focus.
        QCOMPARE(QApplication::focusWidget(), field);
    }
    QCOMPARE(field->text(), text);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

// The field's text is selected before focus moves to another widget. If Cut, Copy or Delete
// targeted the field anyway, they would have a selection to act on.
void TestMenuBar::editElsewhereDoesNothing()
{
    MainWindow *window = desk->shownMainWindow();
    QLineEdit *field = window->ReferenceField();
    QTest::keyClicks(field, QStringLiteral("AB12"));
    field->selectAll();
    window->PopupMenu1()->setFocus();
    // The clipboard is seeded after typing, so any change to it can only come from the menu
    // choices.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    for (const char *item : {"EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll"})
        choose(window, QStringLiteral("EditMenu"), QString::fromLatin1(item));
    QCOMPARE(field->text(), QStringLiteral("AB12"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

// Creates the application object and runs the private slots above in their declared order, calling
// cleanup after each row.
QTEST_MAIN(TestMenuBar)
#include "tst_menubar.moc"
