// The about window: its texts, the icon drawn from its Base64 text, and the
// home page opened by a press on the icon.
#include "WindowKit.h"

#include "core/App.h"
#include "ui/AboutWindow.h"
#include "ui/AppIcon.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

// How long a test waits for what must come on a loaded machine; a wait ends
// as soon as its condition holds.
constexpr int kWaitMs = 60000;

// Stands in for the browser: records every address handed to the system.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Addresses in the order the system handed them over; pressOnTheIcon clears it before each
    // press, so its size counts what one press opened.
    QList<QUrl> opened;
public Q_SLOTS:
    // Reached only by name: initTestCase registers "open" as the handler, and the handler is
    // invoked through the meta-object, so this must stay a slot with this signature.
    void open(const QUrl &url) { opened << url; }
};

class TestAboutWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void settings();
    void iconText();
    void iconIsDrawnAlikeEachTime();
    void pressOnTheIcon_data();
    void pressOnTheIcon();
    void singleInstance();
    void screenshot();

private:
    // Every test that needs a window starts from a newly built one, with earlier about windows
    // closed and gone; null on failure, which each caller checks at once.
    AboutWindow *freshWindow() { return WindowKit::reopen(openWindow); }

    // Becomes null by itself once the window is deleted after closing, so reopen never touches a
    // dead window.
    QPointer<AboutWindow> openWindow;
    std::unique_ptr<App> app;
    // A member so that it lives as long as the handlers registered with it; cleanupTestCase
    // unregisters them before it is destroyed.
    UrlRecorder browser;
};

void TestAboutWindow::initTestCase()
{
    // The App exists before any window is opened and is destroyed only after the handlers are
    // gone.
    app = std::make_unique<App>();
    // Both schemes are routed to the recorder, so a press on the icon never reaches a real
    // browser.
    QDesktopServices::setUrlHandler(u"https"_s, &browser, "open");
    QDesktopServices::setUrlHandler(u"http"_s, &browser, "open");
}

void TestAboutWindow::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(u"https"_s);
    QDesktopServices::unsetUrlHandler(u"http"_s);
    app.reset();
}

void TestAboutWindow::settings()
{
    AboutWindow *window = freshWindow();
    QVERIFY(window);
    // A 300 by 200 content area whose title bar offers only the close button.
    const QString mismatch =
        WindowKit::fixedWindowMismatch(window, u"About"_s, QSize(300, 200), Qt::WindowCloseButtonHint);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    QCOMPARE(window->LabelAppName()->text(), u"Bramholt"_s);
    QVERIFY(window->LabelAppName()->font().bold());
    QCOMPARE(window->LabelAppVersion()->text(), u"Version 5.0.0"_s);
    QCOMPARE(window->LabelCopyright()->text(), u"Copyright (c) Bramholt Ltd. All rights reserved."_s);
    QVERIFY(!window->LabelCopyright()->font().bold());
    QVERIFY(app->LongVersion.endsWith(window->LabelCopyright()->text()));

    // Centred across the 300 wide content: (300 - 64) / 2 = 118.
    QCOMPARE(window->CanvasIcon()->geometry(), QRect(118, 20, 64, 64));
    QCOMPARE(window->CanvasIcon()->focusPolicy(), Qt::NoFocus);
    // Centred on the window's middle line, 260 wide unless the text needs
    // more, and every text fits its label.
    const QList<QPair<QLabel *, int>> labels = {
        {window->LabelAppName(), 96}, {window->LabelAppVersion(), 128}, {window->LabelCopyright(), 160}};
    for (const auto &[label, top] : labels) {
        const QRect rect = label->geometry();
        QCOMPARE(rect.top(), top);
        QCOMPARE(rect.height(), 20);
        // The label's middle sits at x 150, half of 300; for example a 260 wide label at left 20
        // gives 20 + 130 = 150.
        QCOMPARE(rect.left() + rect.width() / 2, 150);
        QVERIFY(rect.width() >= 260);
        QVERIFY2(label->sizeHint().width() <= rect.width(), qPrintable(label->objectName()));
        // A label whose text needs at most 260 is exactly 260 wide; a wider text widens the label
        // evenly on both sides.
        if (label->sizeHint().width() <= 260)
            QCOMPARE(rect.width(), 260);
    }
}

void TestAboutWindow::iconText()
{
    // Every line but the last holds exactly 64 characters; the last holds 1 to 64.
    const QList<QByteArray> lines = QByteArray(AppIcon::kBase64).split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QCOMPARE(lines.at(i).size(), 64);
    QVERIFY(!lines.last().isEmpty() && lines.last().size() <= 64);

    // Joining the lines with no separator gives one continuous Base64 run to decode.
    QByteArray png = QByteArray::fromBase64(lines.join());
    QBuffer buffer(&png);
    QImageReader reader(&buffer, "png");
    // size() reads only the PNG header, so the dimensions are checked before the image is decoded.
    QCOMPARE(reader.size(), QSize(64, 64));
    const QImage icon = reader.read();
    QVERIFY(icon.hasAlphaChannel());
    // Transparent corners around an opaque ticket.
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(32, 32)), 255);
}

void TestAboutWindow::iconIsDrawnAlikeEachTime()
{
    AboutWindow *window = freshWindow();
    QVERIFY(window);
    // Two grabs with a forced repaint between must match, so the drawing depends on nothing left
    // over from an earlier paint.
    const QImage first = window->CanvasIcon()->grab().toImage();
    window->CanvasIcon()->repaint();
    const QImage second = window->CanvasIcon()->grab().toImage();
    QCOMPARE(first, second);
    // What is drawn is the icon, over the window's own background.
    QImage expected(first.size(), first.format());
    expected.fill(window->palette().color(QPalette::Window));
    QPainter painter(&expected);
    painter.drawImage(QPoint(0, 0), QImage::fromData(QByteArray::fromBase64(AppIcon::kBase64), "PNG"));
    painter.end();
    QCOMPARE(first, expected);
}

void TestAboutWindow::pressOnTheIcon_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("opened");
    // The point is in the target's own coordinates; the last column counts the addresses one press
    // must open.
    QTest::newRow("icon, centre") << u"CanvasIcon"_s << QPoint(32, 32) << 1;
    // (0, 63) is the bottom-left pixel of the 64 by 64 icon, which also counts.
    QTest::newRow("icon, corner") << u"CanvasIcon"_s << QPoint(0, 63) << 1;
    // A point well inside a 20 high, at least 260 wide label, away from the icon, which must open
    // nothing.
    QTest::newRow("name label") << u"LabelAppName"_s << QPoint(130, 10) << 0;
    QTest::newRow("copyright label") << u"LabelCopyright"_s << QPoint(130, 10) << 0;
}

void TestAboutWindow::pressOnTheIcon()
{
    QFETCH(QString, control);
    QFETCH(QPoint, at);
    QFETCH(int, opened);
    AboutWindow *window = freshWindow();
    QVERIFY(window);
    QWidget *target = window->findChild<QWidget *>(control);
    // Cleared after the window has opened, so only this press is counted.
    browser.opened.clear();
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    // Opened at the press, not at the release.
    QCOMPARE(browser.opened.size(), opened);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
    QCOMPARE(browser.opened.size(), opened);
    // Any address opened must be the https home page, with the root path.
    for (const QUrl &url : std::as_const(browser.opened)) {
        QCOMPARE(url.scheme(), u"https"_s);
        QCOMPARE(url.path(), u"/"_s);
    }
    // The window stays open after the press.
    QVERIFY(window->isVisible());
}

void TestAboutWindow::singleInstance()
{
    AboutWindow *window = freshWindow();
    QVERIFY(window);
    // While a window is open, instance() hands back that same window.
    QCOMPARE(AboutWindow::instance(), window);
    QPointer<AboutWindow> closed = window;
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(closed.isNull(), kWaitMs);
    // Once the old window is deleted, instance() builds a new one and shows it.
    AboutWindow *fresh = AboutWindow::instance();
    QVERIFY(fresh->isVisible());
    QCOMPARE(fresh->LabelAppVersion()->text(), u"Version 5.0.0"_s);
}

void TestAboutWindow::screenshot()
{
    AboutWindow *window = freshWindow();
    QVERIFY(window);
    QVERIFY(WindowKit::saveScreenshot(window, u"about-window.png"_s));
}

QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
