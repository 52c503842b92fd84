// The print history window over a seeded encrypted database: how the list is
// set up, that it is filled once per window, and what a failing query shows.
#include "CouponFixtures.h"
#include "WindowKit.h"

#include "core/App.h"
#include "support/TestSupport.h"
#include "ui/PrintHistoryWindow.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// How long a test waits for what must come on a loaded machine; a wait ends
// as soon as its condition holds.
constexpr int kWaitMs = 60000;

// Unlike the options tests, every test here gets its own directory, database and app from init and
// gives them up in cleanup.
class TestPrintHistoryWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void settings();
    void cells();
    void filledOncePerWindow();
    void failingQuery();
    void screenshot();

private:
    // Inserts one completed job with the given number of coupons and commits, so a window opened
    // afterwards finds them.
    void addJob(int jobId, const QString &reference, const QString &dateTime, int coupons);
    // A new window: the one this test opened before is closed first.
    PrintHistoryWindow *freshWindow() { return WindowKit::reopen(openWindow); }

    QPointer<PrintHistoryWindow> openWindow;

    // Held by pointer so init can make a new directory for each test.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RecordingNotifier> notifier;
    std::unique_ptr<App> app;
};

// A new database per test, so rows added by one test never reach another.
void TestPrintHistoryWindow::init()
{
    dir = std::make_unique<QTemporaryDir>();
    notifier = std::make_unique<RecordingNotifier>();
    app = std::make_unique<App>();
    app->BramholtDb = CouponFixtures::createDatabase(dir->filePath(u"history.SQLITE3"_s));
    QVERIFY(app->BramholtDb);
}

void TestPrintHistoryWindow::cleanup()
{
    // The window is closed and its destruction awaited before the app and database it read from
    // are destroyed.
    if (openWindow) {
        openWindow->close();
        QTRY_VERIFY_WITH_TIMEOUT(openWindow.isNull(), kWaitMs);
    }
    // The app, with its database, goes before the directory that holds the database file.
    app.reset();
    notifier.reset();
    dir.reset();
}

void TestPrintHistoryWindow::addJob(int jobId, const QString &reference, const QString &dateTime, int coupons)
{
    BramholtDb &db = *app->BramholtDb;
    QVERIFY(db.execute(
        u"INSERT INTO Jobs (Job_ID, QVR_Reference, Job_Status, PrintDateTime) VALUES (?, ?, ?, ?)"_s,
        {jobId, reference, u"COMPLETED"_s, dateTime}));
    // Coupon i takes statuses[(i - 1) % 4]: coupons 1 and 2 are PRINTED, 3 FAILED, 4 TO_BE_PRINTED
    // and 5 PRINTED again. Its id is the reference, a dash and i, and only coupon 1 is a FARE.
    const QStringList statuses = {u"PRINTED"_s, u"PRINTED"_s, u"FAILED"_s, u"TO_BE_PRINTED"_s};
    for (int i = 1; i <= coupons; ++i)
        QVERIFY(CouponFixtures::insertCoupon(db, {{u"Job_ID"_s, jobId},
                                                  {u"Id"_s, u"%1-%2"_s.arg(reference).arg(i)},
                                                  {u"Type"_s, i == 1 ? u"FARE"_s : u"RESERVATION"_s},
                                                  {u"OrderNumber"_s, i},
                                                  {u"Print_Status"_s, statuses.at((i - 1) % 4)}}));
    QVERIFY(db.commit());
}

void TestPrintHistoryWindow::settings()
{
    PrintHistoryWindow *window = freshWindow();
    QVERIFY(window);
    const QString mismatch =
        WindowKit::fixedWindowMismatch(window, u"Print History"_s, QSize(750, 450),
                                       Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    QTableView *list = window->HistoryListBox();
    QVERIFY(list);
    QCOMPARE(list->geometry(), QRect(20, 20, 710, 410));
    // A fresh database has no jobs, so the list opens empty, but its five headings are still
    // there.
    QCOMPARE(list->model()->rowCount(), 0);
    QStringList headings;
    for (int column = 0; column < list->model()->columnCount(); ++column)
        headings << list->model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headings,
             QStringList({u"Reference"_s, u"Coupon ID"_s, u"Type"_s, u"Date & Time"_s, u"Status"_s}));
    QVERIFY(list->horizontalHeader()->isVisible());
    QVERIFY(!list->verticalHeader()->isVisible());
    QVERIFY(list->showGrid());
    QCOMPARE(list->gridStyle(), Qt::DotLine);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!list->isSortingEnabled());
    // Equal columns that share the list's width, which the user cannot resize.
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(list->horizontalHeader()->sectionResizeMode(column), QHeaderView::Stretch);
        // Each column is within one pixel of a fifth of the viewport. With a viewport of 703
        // pixels, 703 / 5 = 140, so a column may be 139 to 141 pixels wide.
        QVERIFY(qAbs(list->columnWidth(column) - list->viewport()->width() / 5) <= 1);
    }
}

void TestPrintHistoryWindow::cells()
{
    addJob(1, u"AAAAAAAAAA"_s, u"2-3-2024 09:00"_s, 2);
    // A coupon with no type shows how a null value appears, as an empty cell.
    QVERIFY(app->BramholtDb->execute(u"UPDATE Coupons SET Type = NULL WHERE Id = 'AAAAAAAAAA-2'"_s));
    QVERIFY(app->BramholtDb->commit());
    QTableView *list = freshWindow()->HistoryListBox();
    const QAbstractItemModel *model = list->model();
    QCOMPARE(model->rowCount(), 2);
    QStringList second;
    for (int column = 0; column < 5; ++column)
        second << model->index(1, column).data().toString();
    // Row 1 is coupon 2, which the status cycle in addJob makes PRINTED.
    QCOMPARE(second,
             QStringList({u"AAAAAAAAAA"_s, u"AAAAAAAAAA-2"_s, QString(), u"2-3-2024 09:00"_s, u"PRINTED"_s}));
    // Read-only: a cell can be selected, not edited.
    QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));
    // The model refuses a write as well as offering no edit flag.
    QVERIFY(!const_cast<QAbstractItemModel *>(model)->setData(model->index(0, 0), u"X"_s));
    // A click on a single cell of row 1 selects the whole row, and only that row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(1, 2)).center());
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().first().row(), 1);
    QCOMPARE(notifier->messages, QStringList());
}

void TestPrintHistoryWindow::filledOncePerWindow()
{
    addJob(1, u"AAAAAAAAAA"_s, u"2-3-2024 09:00"_s, 3);
    PrintHistoryWindow *window = freshWindow();
    QCOMPARE(window->HistoryListBox()->model()->rowCount(), 3);

    // A job stored while the window is open shows only in a new window.
    addJob(2, u"BBBBBBBBBB"_s, u"2-3-2024 09:10"_s, 2);
    // The window opened before is still the instance, and it has not reread the database.
    QCOMPARE(PrintHistoryWindow::instance(), window);
    QCOMPARE(window->HistoryListBox()->model()->rowCount(), 3);
    // A new window reads the database again: three coupons from job 1 and two from job 2.
    QCOMPARE(freshWindow()->HistoryListBox()->model()->rowCount(), 5);
}

void TestPrintHistoryWindow::failingQuery()
{
    addJob(1, u"AAAAAAAAAA"_s, u"2-3-2024 09:00"_s, 3);
    // With the coupons table gone, the history query fails when the next window opens.
    QVERIFY(app->BramholtDb->execute(u"DROP TABLE Coupons"_s));
    QVERIFY(app->BramholtDb->commit());
    PrintHistoryWindow *window = freshWindow();
    QVERIFY(window->isVisible());
    QCOMPARE(window->HistoryListBox()->model()->rowCount(), 0);
    // The window still opens, empty, and the failure reaches the user once, as the database's
    // error code and text.
    QCOMPARE(notifier->messages, QStringList{u"Database Error 1: no such table: Coupons"_s});
}

void TestPrintHistoryWindow::screenshot()
{
    const QStringList times = {u"9:05"_s, u"11:42"_s, u"14:17"_s, u"16:30"_s};
    // Twelve jobs with 1 + job % 4 coupons each, that is 2, 3, 4 and 1 repeated three times, give
    // 30 rows. Job 1 gets reference QV03719RTX and time 11:42; job 12 gets QV44628RTX.
    for (int job = 1; job <= 12; ++job)
        addJob(job, u"QV%1RTX"_s.arg(job * 3719, 5, 10, QChar(u'0')),
               u"%1-5-2024 %2"_s.arg(job).arg(times[job % 4]), 1 + job % 4);
    PrintHistoryWindow *window = freshWindow();
    QVERIFY(window->HistoryListBox()->model()->rowCount() > 20);
    // Thirty rows do not fit in the list, so the vertical scroll bar shows in the screenshot.
    QVERIFY(window->HistoryListBox()->verticalScrollBar()->isVisible());
    // The whole window: its menu bar above the content.
    QVERIFY(MenuKit::menuBarOf(window)->isVisible());
    QCOMPARE(window->grab().height(), MenuKit::menuBarOf(window)->height() + 450);
    QVERIFY(WindowKit::saveScreenshot(window, u"print-history.png"_s));
}

// Creates the application object the widgets need and runs the slots.
QTEST_MAIN(TestPrintHistoryWindow)
#include "tst_printhistorywindow.moc"
