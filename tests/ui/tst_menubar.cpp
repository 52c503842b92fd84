#include "Desk.h"
#include "support/UpdateSupport.h"

#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/OptionsWindow.h"
#include "ui/PrintHistoryWindow.h"
#include "update/UpdaterEngine.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using ItemAccessor = std::function<QAction *(const MainWindow *)>;

// The main window's accessor of every menu, item and separator, by name.
const QHash<QString, ItemAccessor> &itemAccessors()
{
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

QStringList names(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *action : actions)
        out << action->objectName();
    return out;
}

void choose(const QString &name)
{
    QAction *item = MenuBar1::instance()->item(name);
    QVERIFY2(item, qPrintable(name));
    item->trigger();
}

template <typename W> qsizetype openWindowsOf()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::count_if(windows.begin(), windows.end(),
                         [](const QWidget *w) { return qobject_cast<const W *>(w) && w->isVisible(); });
}

} // namespace

class TestMenuBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { desk = std::make_unique<Desk>(); }
    void cleanup() { desk->clear(); }
    void cleanupTestCase() { desk.reset(); }
    void items_data();
    void items();
    void menusInOrderBuiltOnce();
    void windowsChosenTwice_data();
    void windowsChosenTwice();
    void checkForUpdatesAsksOnce();
    void editOnField_data();
    void editOnField();
    void editOnBrowser();
    void editElsewhereDoesNothing();
    void quitClosesTheWindows();

private:
    std::unique_ptr<Desk> desk;
};

void TestMenuBar::items_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("separator");
    QTest::addColumn<QKeySequence>("shortcut");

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
    // The window's accessor returns the bar's own item.
    QCOMPARE(itemAccessors().value(name)(window), item);
    QCOMPARE(item->text(), caption);
    QCOMPARE(item->isSeparator(), separator);
    QCOMPARE(item->shortcut(), shortcut);
    QVERIFY(item->isEnabled());
    QVERIFY(item->isVisible());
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
    QCOMPARE(MenuBar1::instance(), bar);
    QCOMPARE(names(bar->actions()), QStringList({"FileMenu", "EditMenu", "HelpMenu"}));
    QCOMPARE(names(bar->item("FileMenu")->menu()->actions()), QStringList({"FileOptions", "FileQuit"}));
    QCOMPARE(names(bar->item("EditMenu")->menu()->actions()),
             QStringList({"EditUndo", "UntitledMenu1", "EditCut", "EditCopy", "EditPaste", "EditClear",
                          "UntitledMenu0", "EditSelectAll"}));
    QCOMPARE(names(bar->item("HelpMenu")->menu()->actions()),
             QStringList({"HelpPrintHistory", "HelpCheckForUpdates", "HelpAbout"}));
    const QList<QAction *> all = bar->findChildren<QAction *>();
    QCOMPARE(std::count_if(all.begin(), all.end(), [](const QAction *a) { return !a->shortcut().isEmpty(); }),
             6);
    QCOMPARE(
        std::count_if(all.begin(), all.end(), [](const QAction *a) { return !a->objectName().isEmpty(); }),
        16);
}

void TestMenuBar::windowsChosenTwice_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("Options") << "FileOptions";
    QTest::newRow("Print History") << "HelpPrintHistory";
    QTest::newRow("About Bramholt") << "HelpAbout";
}

void TestMenuBar::windowsChosenTwice()
{
    QFETCH(QString, item);

    desk->shownMainWindow();
    choose(item);
    choose(item);
    const qsizetype options = openWindowsOf<OptionsWindow>();
    const qsizetype history = openWindowsOf<PrintHistoryWindow>();
    const qsizetype about = openWindowsOf<AboutWindow>();
    QCOMPARE(options, item == u"FileOptions" ? 1 : 0);
    QCOMPARE(history, item == u"HelpPrintHistory" ? 1 : 0);
    QCOMPARE(about, item == u"HelpAbout" ? 1 : 0);
}

// The item reaches the update engine's interactive check, once per choice.
void TestMenuBar::checkForUpdatesAsksOnce()
{
    QStringList calls;
    UpdaterEngine::state().updaterRef = std::make_unique<FakeExternalUpdater>(true, &calls);
    desk->shownMainWindow();
    choose(QStringLiteral("HelpCheckForUpdates"));
    QCOMPARE(calls, QStringList{QStringLiteral("interactive")});
    desk->shownMainWindow()->HelpCheckForUpdates()->trigger();
    QCOMPARE(calls, QStringList(2, QStringLiteral("interactive")));
    UpdaterEngine::reset();
}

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
    QTest::newRow("delete without a selection") << QStringList{"Home", "EditClear"} << "AB12"
                                                << "before";
    QTest::newRow("paste up to ten") << QStringList{"EditPaste"} << "AB12before"
                                     << "before";
    QTest::newRow("paste past ten refused") << QStringList{"EditPaste", "EditPaste"} << "AB12before"
                                            << "before";
}

void TestMenuBar::editOnField()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QFETCH(QString, clipboard);

    MainWindow *window = desk->shownMainWindow();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QLineEdit *field = window->ReferenceField();
    field->setFocus();
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("AB12"));
    for (const QString &item : items) {
        if (item == u"Home")
            field->home(false);
        else
            choose(item);
    }
    QCOMPARE(field->text(), text);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

void TestMenuBar::editOnBrowser()
{
    QTextBrowser browser;
    browser.setPlainText(QStringLiteral("Release notes"));
    browser.show();
    QVERIFY(QTest::qWaitForWindowActive(&browser));
    browser.setFocus();
    QCOMPARE(QApplication::focusWidget(), &browser);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    choose(QStringLiteral("EditSelectAll"));
    QCOMPARE(browser.textCursor().selectedText(), QStringLiteral("Release notes"));
    for (const char *item : {"EditCut", "EditClear", "EditPaste", "EditUndo"})
        choose(QString::fromLatin1(item));
    QCOMPARE(browser.toPlainText(), QStringLiteral("Release notes"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    choose(QStringLiteral("EditCopy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Release notes"));
}

void TestMenuBar::editElsewhereDoesNothing()
{
    MainWindow *window = desk->shownMainWindow();
    QLineEdit *field = window->ReferenceField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("AB12"));
    field->selectAll();
    window->PopupMenu1()->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    for (const char *item : {"EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll"})
        choose(QString::fromLatin1(item));
    QCOMPARE(field->text(), QStringLiteral("AB12"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void TestMenuBar::quitClosesTheWindows()
{
    QPointer<MainWindow> window = desk->shownMainWindow();
    choose(QStringLiteral("HelpAbout"));
    QCOMPARE(openWindowsOf<AboutWindow>(), 1);
    choose(QStringLiteral("FileQuit"));
    QTRY_VERIFY(window.isNull());
    QCOMPARE(openWindowsOf<AboutWindow>(), 0);
}

QTEST_MAIN(TestMenuBar)
#include "tst_menubar.moc"
