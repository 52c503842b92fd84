#include "core/App.h"
#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/OptionsWindow.h"
#include "ui/PrintHistoryWindow.h"
#include "ui/WidgetUiHost.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

// How long a test waits for what must come on a loaded machine; a wait ends
// as soon as its condition holds.
constexpr int kWaitMs = 60000;

class TestWindows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menuBarItems();
    void menuItemsShowTheirWindows();
    void oneInstanceWhileOpen();
    void messageShowsTextAsWritten();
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
    // The main window's opening sends no printer command here: a failed PECTAB
    // load would ask the program to quit, and every later modal box with it.
    app.StartUpLoadPECTABS = false;
    MenuBar1::instance()->item(QStringLiteral("HelpAbout"))->trigger();
    QVERIFY(AboutWindow::instance()->isVisible());
    MenuBar1::instance()->item(QStringLiteral("FileOptions"))->trigger();
    QVERIFY(OptionsWindow::instance()->isVisible());
    MenuBar1::instance()->item(QStringLiteral("HelpPrintHistory"))->trigger();
    QVERIFY(PrintHistoryWindow::instance()->isVisible());

    // The menus outlive the main window: chosen after it has gone, they still work.
    host.showMainWindow();
    QPointer<MainWindow> main = MainWindow::instance();
    main->close();
    QTRY_VERIFY_WITH_TIMEOUT(main.isNull(), kWaitMs);
    AboutWindow::instance()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!AboutWindow::instance()->isVisible(), kWaitMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(closed.isNull(), kWaitMs);
    OptionsWindow *second = OptionsWindow::instance();
    QVERIFY(second);
    QVERIFY(second->isVisible()); // a new instance, opened and shown
}

// A message can carry the service's own text on its first line (the coupon
// reset's "Response: " and "Error: "): it is shown as written, one line, and
// nothing in it becomes a link to follow.
void TestWindows::messageShowsTextAsWritten()
{
    const QString text =
        QStringLiteral("Response: <h1>Reset</h1> <a href=\"https://example.invalid/\">done</a>");
    int shownHeight = -1;
    int lineHeight = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text() == text) {
                shownHeight = label->heightForWidth(4000); // as wide as one line needs
                lineHeight = label->fontMetrics().height();
            }
        }
        box->accept();
    });
    poll.start(10);
    // Closes a box the poll missed, so a failure cannot hang the test.
    QTimer failSafe;
    failSafe.setSingleShot(true);
    connect(&failSafe, &QTimer::timeout, this, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    failSafe.start(kWaitMs);
    MessageBoxNotifier().showMessage(text);
    poll.stop();
    QVERIFY2(shownHeight > 0, "no message box with the text was shown");
    QVERIFY2(shownHeight < 2 * lineHeight, qPrintable(QStringLiteral("%1 px high").arg(shownHeight)));
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
