#include "core/App.h"
#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/OptionsWindow.h"
#include "ui/PrintHistoryWindow.h"
#include "ui/WidgetUiHost.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

class TestWindows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menuBarItems();
    void menuItemsShowTheirWindows();
    void oneInstanceWhileOpen();
};

void TestWindows::menuBarItems()
{
    MenuBar1 *bar = MenuBar1::instance();
    QCOMPARE(MenuBar1::instance(), bar);
    QStringList menus;
    for (QAction *menu : bar->actions())
        menus << menu->text();
    QCOMPARE(menus, QStringList({"&File", "&Edit", "Help"}));
    const QList<QPair<QString, QString>> items = {
        {"FileOptions", "Options"},
        {"FileQuit", "&Quit"},
        {"HelpPrintHistory", "Print History"},
        {"HelpCheckForUpdates", "Check For Updates"},
        {"HelpAbout", "About Bramholt"},
    };
    for (const auto &[name, caption] : items) {
        QAction *action = bar->item(name);
        QVERIFY2(action, qPrintable(name));
        QCOMPARE(action->text(), caption);
    }
    QCOMPARE(bar->item(QStringLiteral("FileQuit"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QStringList help;
    for (QAction *action : bar->actions().at(2)->menu()->actions())
        help << action->objectName();
    QCOMPARE(help, QStringList({"HelpPrintHistory", "HelpCheckForUpdates", "HelpAbout"}));
}

void TestWindows::menuItemsShowTheirWindows()
{
    WidgetUiHost host;
    UiHost::install(&host);
    App app;
    MenuBar1::instance()->item(QStringLiteral("HelpAbout"))->trigger();
    QVERIFY(AboutWindow::instance()->isVisible());
    MenuBar1::instance()->item(QStringLiteral("FileOptions"))->trigger();
    QVERIFY(OptionsWindow::instance()->isVisible());
    MenuBar1::instance()->item(QStringLiteral("HelpPrintHistory"))->trigger();
    QVERIFY(PrintHistoryWindow::instance()->isVisible());

    // The main window takes the bar with it when it goes; a new bar still works.
    host.showMainWindow();
    QPointer<MainWindow> main = MainWindow::instance();
    main->close();
    QTRY_VERIFY(main.isNull());
    AboutWindow::instance()->close();
    QTRY_VERIFY(!AboutWindow::instance()->isVisible());
    MenuBar1::instance()->item(QStringLiteral("HelpAbout"))->trigger();
    QVERIFY(AboutWindow::instance()->isVisible());
    UiHost::install(nullptr);
}

void TestWindows::oneInstanceWhileOpen()
{
    App app;
    WidgetUiHost host;
    host.showOptionsWindow();
    OptionsWindow *first = OptionsWindow::instance();
    host.showOptionsWindow();
    QCOMPARE(OptionsWindow::instance(), first);
    QVERIFY(first->isVisible());
    QPointer<OptionsWindow> closed = first;
    first->close();
    QTRY_VERIFY(closed.isNull());
    OptionsWindow *second = OptionsWindow::instance();
    QVERIFY(second);
    QVERIFY(second->isVisible()); // a new instance, opened and shown
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
