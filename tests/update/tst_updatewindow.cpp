/*
 * Drives the update offer window through Qt Test. Each test slot builds an Offer that resets the
 * updater engine and seeds the stored last-offered version, then opens the single window with
 * Init. It then presses buttons, types keys, picks menu items or emits progress, and checks the
 * labels, button states, geometry, notifier messages and the stored version. Tests that need real
 * traffic share one FeedPeer, whose stub serves the feed, the notes and the installer. Several
 * tests swap process-wide hooks (UI host, file launcher, temp folder) and clear them again before
 * returning.
 */
#include "FeedPeer.h"
#include "MenuKit.h"
#include "StandInOpener.h"
#include "core/App.h"
#include "platform/Quit.h"
#include "platform/TempFolder.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"
#include "ui/DesktopFileLauncher.h"
#include "ui/MenuBar1.h"
#include "ui/WidgetUiHost.h"
#include "update/FeedReader.h"
#include "update/HttpSocket.h"
#include "update/UpdateWindow.h"
#include "update/UpdaterEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace {

// Offer seeds this as LastUpdateVersion and open() passes it to Init; tests compare
// LastUpdateVersion with it to tell whether an action kept the offer or emptied the preference.
const QString kOfferedVersion = QStringLiteral("5.1.0");
// Only checked for being stored unchanged; tests that really download replace it with
// FeedPeer::md5Of of the served installer.
const QString kMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");

// An offer as the feed reader makes it, with the window's world recorded.
struct Offer {
    // The members (stores, notifier, App) are built before this body runs, so the engine reset and
    // the seeded preference are both in place before any test touches the window.
    Offer()
    {
        UpdaterEngine::reset();
        preferences.values.insert(QStringLiteral("LastUpdateVersion"), kOfferedVersion);
    }
    ~Offer()
    {
        // The QPointer is already null when the window deleted itself (Later, Cancel, close), so
        // this deletes only a window still alive and never one twice.
        if (window)
            delete window.data();
        // The cancel delay is process-wide, and tests shorten it to 300 or 10 ms; restoring the
        // 2000 ms that initTexts expects keeps one test from changing the next.
        UpdateWindow::setCancelDelay(std::chrono::milliseconds(2000));
    }
    // Records the window before Init so the destructor can clean it up. The default https address
    // means Install really starts a request, which closeBoxStopsTheDownload relies on, and the
    // length of 1000 is what progressMovesTheBar falls back to.
    UpdateWindow *open(const QString &notesURL = {}, const QString &downloadURL = "https://127.0.0.1:1/i.exe",
                       const QString &appName = "Bramholt")
    {
        window = UpdateWindow::instance();
        window->Init(kOfferedVersion, notesURL, downloadURL, 1000, kMd5, appName);
        return window;
    }
    // Counts a deleted window and a merely hidden one alike, so the checks after a quit or a
    // cancel do not depend on which of the two happens.
    bool closed() const { return window.isNull() || !window->isVisible(); }

    // In-memory stores and a recorder: notifier.messages is the list every test checks for
    // reported errors.
    MemoryPreferenceStore preferences;
    MemoryNetworkConfigStore network;
    RecordingNotifier notifier;
    App app;
    // A guarded pointer that turns null by itself when the window is deleted, which the QTRY
    // checks poll for.
    QPointer<UpdateWindow> window;
};

// The notes request runs on its own socket, separate from sock(), reached by its object name.
HttpSocket *notesSocket(UpdateWindow *window)
{
    return window->findChild<HttpSocket *>(QStringLiteral("notesSock"));
}

// QVERIFY inside this void helper returns only from the helper on failure, after recording it; the
// calling test goes on.
void saveScreenshot(QWidget *window, const QString &name)
{
    const QString folder = QStringLiteral(BRAMHOLT_BUILD_DIR "/screenshots");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(window->grab().save(folder + u'/' + name));
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name.
class TestUpdateWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The shared feed peer outlives the single tests, so it is disposed once after all of them.
    void cleanupTestCase() { FeedPeer::dispose(); }
    void initTexts_data();
    void initTexts();
    void feedTextShownAsWritten();
    void offerFromTheFeedOpensTheWindow();
    void returnPressesInstall();
    void laterEmptiesThePreference_data();
    void laterEmptiesThePreference();
    void skipCannotBePressed();
    void cancelWaitsForTheTimer_data();
    void cancelWaitsForTheTimer();
    void closeBoxStopsTheDownload();
    void anchorsOnResize_data();
    void anchorsOnResize();
    void freshWindowAfterClose();
    void notesOnlyOverHttps_data();
    void notesOnlyOverHttps();
    void notesViewKeysCopyAndSelectAll();
    void notesThroughTheEditMenu();
    void quitFromTheWindow_data();
    void quitFromTheWindow();
    void progressMovesTheBar();
    void screenshots();
    void stoppedDuringASlowBody_data();
    void stoppedDuringASlowBody();
    void endToEnd();
    void installerNobodyCanOpen();
};

void TestUpdateWindow::initTexts_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("info1");
    QTest::addColumn<QString>("info2");
    QTest::newRow("Bramholt") << "Bramholt"
                              << "A new version of Bramholt is available!"
                              << QStringLiteral("Bramholt 5.1.0 is now available\u2014you have 5.0.0. "
                                                "Would you like to download it now?");
    // An empty name is substituted as it is, leaving a double space in the first line and a
    // leading space in the second; nothing is trimmed.
    QTest::newRow("no name") << ""
                             << "A new version of  is available!"
                             << QStringLiteral(" 5.1.0 is now available\u2014you have 5.0.0. "
                                               "Would you like to download it now?");
}

void TestUpdateWindow::initTexts()
{
    QFETCH(QString, appName);
    QFETCH(QString, info1);
    QFETCH(QString, info2);

    Offer offer;
    UpdateWindow *window = UpdateWindow::instance();
    // instance() alone builds the window hidden; only Init fills and shows it.
    QVERIFY(!window->isVisible()); // made hidden
    offer.open({}, QStringLiteral("https://h/i.exe"), appName);
    QCOMPARE(window->windowTitle(), QStringLiteral("Software Update"));
    QCOMPARE(window->Info1()->text(), info1);
    QCOMPARE(window->Info2()->text(), info2);
    QCOMPARE(window->ReleaseNotesLabel()->text(), QStringLiteral("Release notes:"));
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    // The content area below the application's menus has the designed size.
    QCOMPARE(MenuKit::contentOf(window)->size(), QSize(600, 400));
    // The menu bar is added above the designed 600 by 400 content, so the window is taller than
    // 400 by exactly the bar's height.
    QCOMPARE(window->height(), MenuKit::menuBarOf(window)->height() + 400);
    QCOMPARE(window->download().DownloadURL, QStringLiteral("https://h/i.exe"));
    QCOMPARE(window->download().DownloadLength, qint64(1000));
    QCOMPARE(window->download().DownloadCheckSum, kMd5);

    QCOMPARE(window->InstallButton()->text(), QStringLiteral("Install Update"));
    QVERIFY(window->InstallButton()->isDefault());
    QCOMPARE(window->LaterButton()->text(), QStringLiteral("Remind Me Later"));
    QCOMPARE(window->SkipButton()->text(), QStringLiteral("Skip This Version"));
    QVERIFY(window->SkipButton()->isVisible());
    QVERIFY(!window->SkipButton()->isEnabled());
    QCOMPARE(window->CancelButton()->text(), QStringLiteral("Cancel"));
    // The download controls start hidden; the offer row (Install, Later, Skip) is what the window
    // shows first.
    QVERIFY(window->bar()->isHidden());
    QVERIFY(window->CancelButton()->isHidden());
    QVERIFY(window->Warning()->isHidden());
    QCOMPARE(window->Warning()->text(), QStringLiteral("Testing only Windows update on Mac!"));
    // 2000 ms is the default that Offer's destructor restores; the timer only starts once Install
    // is pressed.
    QCOMPARE(window->EnableCancelButtonTimer()->interval(), 2000);
    QVERIFY(!window->EnableCancelButtonTimer()->isActive());
    // Moved up into the row of the offer buttons while the window was built.
    QCOMPARE(window->bar()->geometry(), QRect(20, 360, 398, 20));
    QCOMPARE(window->CancelButton()->geometry(), QRect(430, 360, 150, 20));
    QVERIFY(offer.notifier.messages.isEmpty());
}

// The version text is the feed's: markup in it is shown, not obeyed.
void TestUpdateWindow::feedTextShownAsWritten()
{
    Offer offer;
    UpdateWindow *window = UpdateWindow::instance();
    // Set by hand because open() is not used here, so the destructor still deletes the window.
    offer.window = window;
    const QString version = QStringLiteral("<h1>9</h1><a href=\"https://example.invalid/\">x</a>");
    window->Init(version, {}, QStringLiteral("https://h/i.exe"), 1000, kMd5, QStringLiteral("Bramholt"));
    QLabel *info2 = window->Info2();
    QVERIFY(info2->text().contains(version));
    // Plain text with no link opening: the heading and anchor from the feed appear as literal
    // characters.
    QCOMPARE(info2->textFormat(), Qt::PlainText);
    QVERIFY(!info2->openExternalLinks());
}

void TestUpdateWindow::offerFromTheFeedOpensTheWindow()
{
    Offer offer;
    WidgetUiHost host;
    // The engine shows its offer through the installed UI host; it is removed again right after
    // parsing, and the window it opened stays.
    UiHost::install(&host);
    UpdaterEngine::state().appname = QStringLiteral("Bramholt");
    UpdaterEngine::GotXML(R"(<rss><channel><item><enclosure urlWin32="https://h/i.exe" sparkle:version="5.2.0"
        lengthWin32="77" MD5Win32="m"/></item></channel></rss>)");
    UiHost::install(nullptr);
    offer.window = UpdateWindow::instance();
    QVERIFY(offer.window->isVisible());
    QVERIFY(offer.window->Info2()->text().startsWith(u"Bramholt 5.2.0 is now available"));
    // The length comes from the enclosure's lengthWin32 attribute (77), not from Offer's default
    // of 1000.
    QCOMPARE(offer.window->download().DownloadLength, qint64(77));
}

void TestUpdateWindow::returnPressesInstall()
{
    Offer offer;
    // A plain http address is used so Install is refused at once, without any network request.
    UpdateWindow *window = offer.open({}, QStringLiteral("http://plain.example/i.exe"));
    window->web()->setHtml(QStringLiteral("<p>Notes with <a href=\"https://n\">a link</a>.</p>"));
    // Typed where the keyboard focus is: the notes view, first in the tab order.
    window->web()->setFocus();
    QTest::keyClick(window->web(), Qt::Key_Return);
    // Pressing Install swaps the offer row for the download row: Install hidden, disabled and
    // relabelled, Later and Skip hidden, bar and Cancel shown.
    QVERIFY(window->InstallButton()->isHidden());
    QVERIFY(!window->InstallButton()->isEnabled());
    QCOMPARE(window->InstallButton()->text(), QStringLiteral("Downloading..."));
    QVERIFY(window->LaterButton()->isHidden());
    QVERIFY(window->SkipButton()->isHidden());
    QVERIFY(window->bar()->isVisible());
    QVERIFY(window->CancelButton()->isVisible());
    // The plain address is refused without a request.
    QCOMPARE(offer.notifier.messages,
             QStringList{"An error occurred in retrieving update information. Please try again later.\n\n"
                         "Only https addresses are accepted."});
    QVERIFY(!window->sock()->isBusy());
    // Return now presses nothing: the window stays as it is.
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(offer.notifier.messages.size(), 1);
    QVERIFY(window->isVisible());
}

void TestUpdateWindow::laterEmptiesThePreference_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("button") << false;
    QTest::newRow("Escape") << true;
}

void TestUpdateWindow::laterEmptiesThePreference()
{
    QFETCH(bool, byEscape);
    Offer offer;
    UpdateWindow *window = offer.open();
    // Escape in the notes view acts as Remind Me Later, the same as the button.
    if (byEscape)
        QTest::keyClick(window->web(), Qt::Key_Escape);
    else
        window->LaterButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(offer.window.isNull(), FeedPeer::kWaitMs);
    // Later empties the stored version, unlike Cancel, close and Quit, which all keep it.
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QString());
    QVERIFY(offer.notifier.messages.isEmpty());
}

void TestUpdateWindow::skipCannotBePressed()
{
    Offer offer;
    UpdateWindow *window = offer.open();
    // Skip is disabled, so both the simulated mouse click and QAbstractButton::click() are
    // ignored; the window and the preference stay.
    QTest::mouseClick(window->SkipButton(), Qt::LeftButton);
    window->SkipButton()->click();
    QVERIFY(window->isVisible());
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOfferedVersion);
}

void TestUpdateWindow::cancelWaitsForTheTimer_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("click") << false;
    QTest::newRow("Escape") << true;
}

// Cancel cannot be pressed until the timer fires, even after a failure was
// reported; then it closes the window and keeps the offered version.
void TestUpdateWindow::cancelWaitsForTheTimer()
{
    QFETCH(bool, byEscape);
    Offer offer;
    // Shortened so the wait for the timer stays well inside FeedPeer::kWaitMs.
    UpdateWindow::setCancelDelay(std::chrono::milliseconds(300));
    UpdateWindow *window = offer.open({}, QStringLiteral("http://plain.example/i.exe"));
    // The http address is refused, yet the window still enters the download state and starts the
    // single-shot timer that enables Cancel.
    window->InstallButton()->click();
    QCOMPARE(offer.notifier.messages.size(), 1); // the refused address
    QVERIFY(window->EnableCancelButtonTimer()->isActive());
    QVERIFY(window->EnableCancelButtonTimer()->isSingleShot());
    auto press = [&] {
        if (byEscape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    };
    // The first press comes before the timer fires: the disabled Cancel ignores the click, and
    // Escape does not close the window either.
    press();
    QVERIFY(window->isVisible());
    QVERIFY(!window->CancelButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(window->CancelButton()->isEnabled(), FeedPeer::kWaitMs);
    press();
    // Once enabled, the same press closes the window, which then deletes itself.
    QTRY_VERIFY_WITH_TIMEOUT(offer.window.isNull(), FeedPeer::kWaitMs);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOfferedVersion);
    QCOMPARE(offer.notifier.messages.size(), 1);
}

// The close box ends a running download, as Cancel does.
void TestUpdateWindow::closeBoxStopsTheDownload()
{
    Offer offer;
    UpdateWindow *window = offer.open();
    window->InstallButton()->click();
    QVERIFY(window->sock()->isBusy());
    // Guarded because the socket may be deleted along with the window.
    QPointer<HttpSocket> socket = window->sock();
    window->close();
    // The socket is either gone or idle right after close(), before the window is deleted.
    QVERIFY(socket.isNull() || !socket->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(offer.window.isNull(), FeedPeer::kWaitMs);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOfferedVersion);
    QVERIFY(offer.notifier.messages.isEmpty());
}

void TestUpdateWindow::anchorsOnResize_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("at800x500");
    // At 800 by 500 content, 200 wider and 100 taller than designed: full-width controls keep
    // their 20-pixel margins (760 = 800 − 40).
    QTest::newRow("Info1 widens") << "Info1" << QRect(20, 14, 760, 20);
    QTest::newRow("Info2 widens") << "Info2" << QRect(20, 46, 760, 30);
    QTest::newRow("label widens") << "ReleaseNotesLabel" << QRect(20, 82, 463, 16);
    QTest::newRow("notes grow") << "web" << QRect(20, 110, 760, 338);
    // Install's right edge stays at 780, 20 from the edge, as in the 600-wide layout.
    QTest::newRow("Install moves") << "InstallButton" << QRect(602, 460, 178, 20);
    QTest::newRow("Later moves") << "LaterButton" << QRect(440, 460, 150, 20);
    QTest::newRow("Skip moves") << "SkipButton" << QRect(226, 460, 202, 20);
    // The bar was 398 wide at y 360; it is now 598 wide at y 460, growing by the full 200 in width
    // and moving down by the full 100.
    QTest::newRow("bar widens, moves down") << "bar" << QRect(20, 460, 598, 20);
    // Cancel moves from x 430 to 630, by the same 200 the content widened.
    QTest::newRow("Cancel moves") << "CancelButton" << QRect(630, 460, 150, 20);
    QTest::newRow("warning stays") << "Warning" << QRect(295, 82, 281, 16);
}

void TestUpdateWindow::anchorsOnResize()
{
    QFETCH(QString, control);
    QFETCH(QRect, at800x500);
    Offer offer;
    UpdateWindow *window = offer.open();
    // The menu bar's height is added so the content area itself is exactly 800 by 500.
    window->resize(800, 500 + MenuKit::menuBarOf(window)->height());
    QCOMPARE(MenuKit::contentOf(window)->size(), QSize(800, 500));
    // The row's control column is the widget's object name.
    QCOMPARE(window->findChild<QWidget *>(control)->geometry(), at800x500);
}

void TestUpdateWindow::freshWindowAfterClose()
{
    Offer offer;
    UpdateWindow *first = offer.open();
    // A marked value shows that nothing carries over into the next window.
    first->download().RedirectCount = 3;
    QCOMPARE(UpdateWindow::instance(), first);
    first->close();
    QTRY_VERIFY_WITH_TIMEOUT(offer.window.isNull(), FeedPeer::kWaitMs);
    // After the old window is deleted, instance() builds a new hidden one with all download fields
    // zeroed.
    offer.window = UpdateWindow::instance();
    QVERIFY(offer.window != first);
    QVERIFY(!offer.window->isVisible());
    QCOMPARE(offer.window->download().DownloadURL, QString());
    QCOMPARE(offer.window->download().DownloadLength, qint64(0));
    QCOMPARE(offer.window->download().DownloadCheckSum, QString());
    QCOMPARE(offer.window->download().RedirectCount, qint64(0));
}

void TestUpdateWindow::notesOnlyOverHttps_data()
{
    QTest::addColumn<QString>("notesURL");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("https") << "https://127.0.0.1:1/notes.html" << true;
    // The scheme is compared without regard to case: capital HTTPS is still fetched.
    QTest::newRow("HTTPS in capitals") << "HTTPS://127.0.0.1:1/notes.html" << true;
    QTest::newRow("http") << "http://127.0.0.1:1/notes.html" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
}

// Only an https address is fetched; any other leaves the view empty, with no
// message, and the window offers as usual.
void TestUpdateWindow::notesOnlyOverHttps()
{
    QFETCH(QString, notesURL);
    QFETCH(bool, fetched);
    Offer offer;
    UpdateWindow *window = offer.open(notesURL);
    // Fetched means the notes socket is busy right after Init. The view is empty in every row,
    // since nothing is awaited before it is checked.
    QCOMPARE(notesSocket(window)->isBusy(), fetched);
    QVERIFY(window->web()->toPlainText().isEmpty());
    QVERIFY(window->web()->isVisible());
    QVERIFY(window->ReleaseNotesLabel()->isVisible());
    QVERIFY(offer.notifier.messages.isEmpty());
}

// The view's own keys select and copy its text, as the Edit menu would.
void TestUpdateWindow::notesViewKeysCopyAndSelectAll()
{
    Offer offer;
    UpdateWindow *window = offer.open();
    window->web()->setHtml(QStringLiteral("<p>Faster printing.</p>"));
    window->web()->setFocus();
    // Cleared first, so the comparison can only pass through the copy the keys make.
    QApplication::clipboard()->clear();
    QTest::keyClick(window->web(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window->web(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Faster printing."));
}

// The Edit menu in the window's own menu bar acts on the notes while they
// have the focus: Select All and Copy take their text; the commands that
// would change it do nothing, for the notes are read only.
void TestUpdateWindow::notesThroughTheEditMenu()
{
    Offer offer;
    UpdateWindow *window = offer.open();
    window->web()->setHtml(QStringLiteral("<p>Faster printing.</p>"));
    // Menu commands act on the focus widget, so the window must be active before the focus is set
    // and checked.
    QVERIFY(QTest::qWaitForWindowActive(window, FeedPeer::kWaitMs));
    window->web()->setFocus();
    QCOMPARE(QApplication::focusWidget(), window->web());
    // A known value that Cut or Paste would disturb; it must survive until Copy.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    const auto choose = [window](const char *item) {
        return MenuKit::choose(window, QStringLiteral("EditMenu"), QString::fromLatin1(item));
    };

    // Each choice is expected to return an empty string.
    QCOMPARE(choose("EditSelectAll"), QString());
    QCOMPARE(window->web()->textCursor().selectedText(), QStringLiteral("Faster printing."));
    for (const char *item : {"EditCut", "EditClear", "EditPaste", "EditUndo"})
        QCOMPARE(choose(item), QString());
    // The read-only view keeps its text through Cut, Clear, Paste and Undo, and the clipboard
    // still holds the earlier value.
    QCOMPARE(window->web()->toPlainText(), QStringLiteral("Faster printing."));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(choose("EditCopy"), QString());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Faster printing."));
}

void TestUpdateWindow::quitFromTheWindow_data()
{
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("Ctrl+Q") << true;
    QTest::newRow("File, Quit") << false;
}

// The window carries the application's menus; Quit in it closes it.
void TestUpdateWindow::quitFromTheWindow()
{
    QFETCH(bool, byShortcut);
    Offer offer;
    UpdateWindow *window = offer.open();
    QVERIFY(QTest::qWaitForWindowActive(window, FeedPeer::kWaitMs));
    // The window's own menu bar has the same layout as the application's main menu bar.
    QCOMPARE(MenuKit::layoutOf(MenuKit::menuBarOf(window)), MenuKit::layoutOf(MenuBar1::instance()));
    if (byShortcut)
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+Q")));
    else
        QCOMPARE(MenuKit::choose(window, QStringLiteral("FileMenu"), QStringLiteral("FileQuit")), QString());
    // Either route closes the window, and the stored version is kept.
    QTRY_VERIFY_WITH_TIMEOUT(offer.closed(), FeedPeer::kWaitMs);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOfferedVersion);
}

void TestUpdateWindow::progressMovesTheBar()
{
    Offer offer;
    UpdateWindow *window = offer.open();
    Q_EMIT window->sock()->ReceiveProgress(999, 1000);
    // 999 of 1000 is 99.9 per cent, shown as 99: the value is truncated, not rounded.
    QCOMPARE(window->bar()->value(), 99);
    // With a total of zero, the length given to Init (1000) is used: 500 of 1000 gives 50.
    Q_EMIT window->sock()->ReceiveProgress(500, 0); // no total: the announced length
    QCOMPARE(window->bar()->value(), 50);
}

void TestUpdateWindow::screenshots()
{
    Offer offer;
    UpdateWindow *window = offer.open();
    window->web()->setHtml(
        QStringLiteral("<h3>Bramholt 5.1.0</h3><ul><li>Prints X11 tickets with two reservations.</li>"
                       "<li>The print history lists every coupon of a booking.</li>"
                       "<li>Clearer messages when the printer is switched off.</li></ul>"));
    // Waits until the window is on screen, so the grab has drawn content.
    QVERIFY(QTest::qWaitForWindowExposed(window, FeedPeer::kWaitMs));
    saveScreenshot(window, QStringLiteral("update-window-offer.png"));

    // An http address makes Install refused without a request, while the window still switches to
    // its download look; the emitted 420 of 1000 sets the bar to 42.
    window->download().DownloadURL = QStringLiteral("http://plain.example/i.exe");
    window->InstallButton()->click();
    Q_EMIT window->sock()->ReceiveProgress(420, 1000);
    saveScreenshot(window, QStringLiteral("update-window-downloading.png"));
}

void TestUpdateWindow::stoppedDuringASlowBody_data()
{
    QTest::addColumn<bool>("byCancel");
    QTest::newRow("Cancel") << true;
    QTest::newRow("close box") << false;
}

// Stopping a download closes its connection; nothing is reported and the
// offered version stays.
void TestUpdateWindow::stoppedDuringASlowBody()
{
    QFETCH(bool, byCancel);
    FeedPeer &feed = FeedPeer::shared();
    // The last byte is held far longer than the test waits for anything.
    auto slow = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::SlowBody, "GET", "/install.exe");
    slow.pauseMs = 10 * FeedPeer::kWaitMs;
    feed.stub.scriptFault(slow);
    Offer offer;
    // A short delay lets Cancel become enabled soon after Install.
    UpdateWindow::setCancelDelay(std::chrono::milliseconds(10));
    UpdateWindow *window = offer.open({}, feed.url(QStringLiteral("/install.exe")));
    window->download().DownloadCheckSum = FeedPeer::md5Of(feed.installer);
    window->InstallButton()->click();
    // 99 means all but the held-back byte has arrived, since the percentage is truncated.
    QTRY_COMPARE_WITH_TIMEOUT(window->bar()->value(), 99, FeedPeer::kWaitMs);
    if (byCancel) {
        QTRY_VERIFY_WITH_TIMEOUT(window->CancelButton()->isEnabled(), FeedPeer::kWaitMs);
        window->CancelButton()->click();
    } else {
        window->close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(offer.window.isNull(), FeedPeer::kWaitMs);
    // The stub records the request as settled once its connection ends; closedBeforeReply shows
    // the client dropped it before the reply was complete.
    QTRY_VERIFY_WITH_TIMEOUT(feed.records().first().settled, FeedPeer::kWaitMs);
    QVERIFY(feed.records().first().closedBeforeReply);
    QVERIFY(offer.notifier.messages.isEmpty());
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOfferedVersion);
}

// Second launch: the feed offers 5.1.0, the window shows its notes, Install
// fetches and verifies the installer, hands it to the launcher and quits.
void TestUpdateWindow::endToEnd()
{
    FeedPeer &feed = FeedPeer::shared();
    Offer offer;
    // The seeded version is removed, so the engine itself must store 5.1.0, checked below, after
    // the feed check that Init starts.
    offer.preferences.values.clear();
    offer.preferences.values.insert(QStringLiteral("SecondLaunchFlag"), QStringLiteral("true"));
    TableHostResolver resolver({{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")}});
    RecordingFileLauncher launcher;
    QTemporaryDir temporary;
    // The downloaded installer is written here, so its path can be predicted.
    TempFolder::set(temporary.path());
    WidgetUiHost host;
    UiHost::install(&host);
    // Reset so that requested() starts false and only this flow can set it.
    Quit::reset();

    UpdaterEngine::Init(feed.feedURL(), QStringLiteral("Bramholt"));
    // Waits on the offer, not on UpdateWindow::instance(), which would make the window itself.
    QTRY_VERIFY_WITH_TIMEOUT(UpdaterEngine::state().FoundUpdate, FeedPeer::kWaitMs);
    offer.window = UpdateWindow::instance();
    QVERIFY(offer.window->isVisible());
    QCOMPARE(offer.window->Info1()->text(), QStringLiteral("A new version of Bramholt is available!"));
    QTRY_VERIFY_WITH_TIMEOUT(offer.window->web()->toPlainText().contains(u"Faster printing."),
                             FeedPeer::kWaitMs);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QStringLiteral("5.1.0"));

    offer.window->InstallButton()->click();
    // After a verified download the installer goes to the launcher and a quit with exit code 0 is
    // requested.
    QTRY_VERIFY_WITH_TIMEOUT(Quit::requested(), FeedPeer::kWaitMs);
    QCOMPARE(Quit::exitCode(), 0);
    QCOMPARE(launcher.paths, QStringList{temporary.filePath(QStringLiteral("install.exe"))});
    QCOMPARE(launcher.bytes, QList<QByteArray>{feed.installer});
    QVERIFY(offer.notifier.messages.isEmpty());
    // Exactly three requests in order (feed, notes, installer), and none of them over plain http.
    QCOMPARE(feed.requests(),
             QStringList({"GET /bramholt/Bramholt.xml", "GET /notes.html", "GET /install.exe"}));
    QVERIFY(feed.requests(QStringLiteral("http")).isEmpty());
    UiHost::install(nullptr);
    TempFolder::set(QString());
}

// "Install Update" on a desktop with no program for the installer: its opener
// exits 3. Until it has answered nothing acts, neither the window's buttons nor
// the main window's request controls. The launch failed: the message says so,
// the program keeps running with the window as it was (Cancel leaves it),
// and the verified installer stays.
void TestUpdateWindow::installerNobodyCanOpen()
{
    FeedPeer &feed = FeedPeer::shared();
    Offer offer;
    RecordingUiHost ui;
    // The opener program waits until released and then exits with 3.
    StandInOpener standIn("await_release\nexit 3");
    DesktopFileLauncher launcher(standIn.program());
    FileLauncher::install(&launcher);
    QTemporaryDir temporary;
    TempFolder::set(temporary.path());
    Quit::reset();
    // A short delay, so Cancel can be enabled once the launch has answered.
    UpdateWindow::setCancelDelay(std::chrono::milliseconds(10));
    offer.window = UpdateWindow::instance();
    offer.window->Init(kOfferedVersion, {}, feed.url(QStringLiteral("/install.exe")), feed.installer.size(),
                       FeedPeer::md5Of(feed.installer), QStringLiteral("Bramholt"));
    const QList<QPushButton *> buttons{offer.window->InstallButton(), offer.window->LaterButton(),
                                       offer.window->SkipButton(), offer.window->CancelButton()};
    const auto enabled = [&] {
        QList<bool> states;
        for (const QPushButton *button : buttons)
            states << button->isEnabled();
        return states;
    };

    QTest::mouseClick(offer.window->InstallButton(), Qt::LeftButton);
    // Arguments appear once the opener has started; from then until it answers, everything is
    // held.
    QTRY_VERIFY_WITH_TIMEOUT(!standIn.arguments().isEmpty(), FeedPeer::kWaitMs);
    QCOMPARE(enabled(), QList<bool>({false, false, false, false}));
    // While the opener runs, all four buttons are disabled, the main window's request controls are
    // held, and Escape does not close the window.
    QVERIFY(ui.controlsHeld);
    QTest::keyClick(offer.window, Qt::Key_Escape);
    QVERIFY(offer.window->isVisible());
    QVERIFY(offer.notifier.messages.isEmpty());

    standIn.release();
    QTRY_VERIFY_WITH_TIMEOUT(!offer.notifier.messages.isEmpty(), FeedPeer::kWaitMs);
    const QString installer = temporary.filePath(QStringLiteral("install.exe"));
    // The opener's exit code (3) is put into the message.
    QCOMPARE(offer.notifier.messages, QStringList{"Failed to launch the updater. Error 3"});
    QCOMPARE(standIn.arguments(), QStringList{installer});
    QVERIFY(!Quit::requested());
    // The controls were held once and let go once, in that order.
    QCOMPARE(ui.only(QStringLiteral("controls:")), QStringList({"controls:held", "controls:let go"}));
    QVERIFY(offer.window->isVisible());
    // Afterwards only Later and Cancel are enabled; Install stays hidden with its download label,
    // and the verified installer remains on disk.
    QCOMPARE(enabled(), QList<bool>({false, true, false, true}));
    QCOMPARE(offer.window->InstallButton()->text(), QStringLiteral("Downloading..."));
    QVERIFY(offer.window->InstallButton()->isHidden());
    QFile kept(installer);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), feed.installer);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOfferedVersion);
    // Cancel still closes the window after the failed launch; closed() accepts either a hidden or
    // a deleted window.
    offer.window->CancelButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(offer.closed(), FeedPeer::kWaitMs);
    FileLauncher::install(nullptr);
    TempFolder::set(QString());
}

// QTEST_MAIN builds the QApplication and runs every slot. The class is declared in this .cpp file
// with Q_OBJECT, so its moc output is included here.
QTEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
