// The options window: its layout, its single instance, and what each printer
// command and the test ticket send to the printer emulator.
#include "CouponFixtures.h"
#include "WindowKit.h"

#include "core/App.h"
#include "peers/printer/PrinterEmulator.h"
#include "printer/Newbury.h"
#include "printer/NewburyProtocol.h"
#include "service/CouponReset.h"
#include "support/TestSupport.h"
#include "ui/OptionsWindow.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using Fault = PrinterEmulator::Fault;
// Registers Fault with the meta-type system so that printerFaults_data can hold it in a column and
// printerFaults can read it back with QFETCH.
Q_DECLARE_METATYPE(PrinterEmulator::Fault)

namespace {

// How long a test waits for what must come on a loaded machine; a wait ends
// as soon as its condition holds.
constexpr int kWaitMs = 60000;
// A silent printer: each command gives up at its deadline, and all of them
// together no later than a fixed slack after the last, however busy the machine.
constexpr int kSilentTimeOutMs = 300;
// Upper margin for a silent printer: the whole press must end before the scripted time-outs added
// together plus this many milliseconds.
constexpr int kSlackMs = 2000;

// Texts the driver reports for a command sent with no port and for a printer that does not answer,
// compared with what the notifier records.
const QString NotOpen = QString::fromLatin1(Newbury::Text::NotOpen);
const QString TimeOut = QString::fromLatin1(Newbury::Text::TimeOut);

// Builds a scripted fault for the emulator. The status code defaults to "00" and the NAK flag to
// false, which is the plain answered case used as the baseline row in printerFaults_data.
Fault fault(Fault::Kind kind, const QByteArray &code = "00", bool nak = false)
{
    Fault f;
    f.kind = kind;
    f.code = code;
    f.nak = nak;
    return f;
}

// SHA-256 of the file's whole content, or an empty array when the file cannot be opened, so a
// caller must check for emptiness before treating two equal hashes as an unchanged file.
QByteArray sha(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

// Looks the button up by object name anywhere under the window; null when no child has that name.
QPushButton *button(OptionsWindow *window, const QString &name)
{
    return window->findChild<QPushButton *>(name);
}

// Clicks a named button once the window is exposed. If the button is missing or the window never
// shows, QVERIFY fails the test and returns from this helper only, so the click is skipped and the
// caller's later checks report against what was never pressed.
void press(OptionsWindow *window, const QString &name)
{
    QPushButton *pressed = button(window, name);
    QVERIFY2(pressed, qPrintable(name));
    QVERIFY(QTest::qWaitForWindowExposed(window, kWaitMs));
    QTest::mouseClick(pressed, Qt::LeftButton);
}

} // namespace

// Qt Test runs these slots in the order declared: initTestCase once, then each test wrapped in
// init and cleanup, then cleanupTestCase. Data rows run in the order they were added.
class TestOptionsWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Runs first, while no Initialise has happened in this process.
    void commandWithoutPort_data();
    void commandWithoutPort();
    void init();
    void cleanup();

    void settings();
    void controls_data();
    void controls();
    void singleInstance();
    void openingCaptions_data();
    void openingCaptions();
    void commandsReachThePrinter_data();
    void commandsReachThePrinter();
    void printerFaults_data();
    void printerFaults();
    void testTicket();
    void switches();
    void screenshot();

private:
    // Hands the tracked window to WindowKit::reopen and returns the window the test then works on.
    OptionsWindow *freshWindow() { return WindowKit::reopen(openWindow); }

    // Guarded pointer that clears itself when the window is destroyed.
    QPointer<OptionsWindow> openWindow;
    // Holds the database file for the whole run; one database is shared by every test in this
    // file.
    QTemporaryDir dir;
    std::unique_ptr<RecordingNotifier> notifier;
    std::unique_ptr<App> app;
    std::unique_ptr<PrinterEmulator> printer;
    // Request ids the driver draws through the source set in initTestCase. Reset to 10 before each
    // test, so every block command in a test takes 10, 11, 12 and so on, as the expected frames
    // assume.
    int nextRequestId = 10;
};

void TestOptionsWindow::initTestCase()
{
    notifier = std::make_unique<RecordingNotifier>();
    app = std::make_unique<App>();
    // The database lives in the temporary directory, so the hashes in testTicket read a file only
    // this run writes.
    app->BramholtDb = CouponFixtures::createDatabase(dir.filePath(u"options.SQLITE3"_s));
    QVERIFY(app->BramholtDb);
    // Desktop is the mode the tests rely on and restore after changing it.
    app->SoftwareMode = u"Desktop"_s;
    app->FormatNames = QStringList{u"P02"_s};
    app->ParseXML();
    printer = std::make_unique<PrinterEmulator>();
    QString error;
    // Without a running emulator every later test would only record errors, so the run fails here
    // with the emulator's own error text.
    QVERIFY2(printer->start(&error), qPrintable(error));
    // The lambda captures this, so it is dropped in cleanupTestCase before the test object goes
    // away.
    Newbury::setRequestIdSource([this] { return nextRequestId++; });
}

void TestOptionsWindow::cleanupTestCase()
{
    // Points the driver at no port before the emulator it was using is destroyed, then clears the
    // id source; the objects are released in the reverse of their creation.
    Newbury::Initialise(QString());
    Newbury::setRequestIdSource({});
    printer.reset();
    app.reset();
    notifier.reset();
}

void TestOptionsWindow::commandWithoutPort_data()
{
    QTest::addColumn<bool>("initialise");
    // In this order: the first row runs before anything has initialised the driver.
    QTest::newRow("before Initialise") << false;
    // Initialises with an empty port path, so the driver has been set up but has nothing open.
    QTest::newRow("no port") << true;
}

// Both rows expect the same outcome: exactly one not-open message, and the window stays open, the
// same single instance, with its button enabled again afterwards.
void TestOptionsWindow::commandWithoutPort()
{
    QFETCH(bool, initialise);
    if (initialise)
        Newbury::Initialise(QString());
    OptionsWindow *window = freshWindow();
    press(window, u"KeepButton"_s);
    // Messages were cleared in init, so this list holds only what the press produced.
    QCOMPARE(notifier->messages, QStringList{NotOpen});
    QVERIFY(window->isVisible());
    QVERIFY(window->KeepButton()->isEnabled());
    QCOMPARE(OptionsWindow::instance(), window);
}

void TestOptionsWindow::init()
{
    // Cleared before the early return too, so every test, commandWithoutPort included, starts with
    // no recorded messages.
    notifier->messages.clear();
    // That test sets up the driver itself, or leaves it alone.
    if (qstrcmp(QTest::currentTestFunction(), "commandWithoutPort") == 0)
        return;
    // Each other test gets the driver opened on the emulator's device afresh.
    Newbury::Initialise(printer->devicePath());
    // An answered command returns with its answer; the driver's full wait
    // only keeps a slow, loaded machine from looking like a silent printer.
    Newbury::setTimeOut(std::chrono::milliseconds(kWaitMs));
    // Resets the emulator so each test starts from the same emulator state.
    printer->reset();
    nextRequestId = 10;
}

// On failure, prints what the notifier recorded, which the comparisons in the test may not show in
// full.
void TestOptionsWindow::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning() << "messages:" << notifier->messages;
}

void TestOptionsWindow::settings()
{
    // fixedWindowMismatch returns an empty string when the title, size and window flags match,
    // else a description of the difference.
    OptionsWindow *window = freshWindow();
    QVERIFY(window);
    const QString mismatch =
        WindowKit::fixedWindowMismatch(window, u"Options"_s, QSize(600, 450), Qt::WindowCloseButtonHint);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Created in this order, each box before what lies in it.
    QStringList created;
    // findChildren walks the tree depth first, each child before its own children, which is why a
    // group box comes right before its buttons. Unnamed widgets and Qt's internal qt_ ones are
    // left out.
    for (const QWidget *child : MenuKit::contentOf(window)->findChildren<QWidget *>())
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(u"qt_"_s))
            created << child->objectName();
    QCOMPARE(created, QStringList({u"GroupBoxPrinterCommands"_s,
                                   u"KeepButton"_s,
                                   u"DarkenButton"_s,
                                   u"LightenButton"_s,
                                   u"SoftResetButton"_s,
                                   u"ErasePectabsButtons"_s,
                                   u"IssueButton"_s,
                                   u"EnquiryButton"_s,
                                   u"StatusButton"_s,
                                   u"CleanButton"_s,
                                   u"AlignUpButton"_s,
                                   u"AlignDownButton"_s,
                                   u"PushButtonReset"_s,
                                   u"GroupBoxTestDebug"_s,
                                   u"PrintTestTicketButton"_s,
                                   u"PushButtonDebugToggle"_s,
                                   u"GroupBoxResetCoupons"_s,
                                   u"ReferenceTextField"_s,
                                   u"ResetCoupons"_s,
                                   u"GroupBoxSoftwareMode"_s,
                                   u"PushButtonMode"_s}));

    // Nothing is pressed by the keyboard: no default button.
    for (const QPushButton *b : window->findChildren<QPushButton *>())
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));

    // Focus moves by the tab positions: the boxes 13, 15, 16, 18, each box's controls by theirs.
    QStringList focus;
    // Walks the focus chain from IssueButton, keeping only widgets that take focus by Tab, until
    // the chain comes back to the start. The cap of 40 ends the loop should the chain never
    // return.
    QWidget *at = window->IssueButton();
    do {
        if (at->focusPolicy() & Qt::TabFocus)
            focus << at->objectName();
        at = at->nextInFocusChain();
    } while (at != window->IssueButton() && focus.size() < 40);
    QCOMPARE(focus,
             QStringList({u"IssueButton"_s, u"KeepButton"_s, u"DarkenButton"_s, u"LightenButton"_s,
                          u"SoftResetButton"_s, u"ErasePectabsButtons"_s, u"EnquiryButton"_s,
                          u"StatusButton"_s, u"CleanButton"_s, u"AlignUpButton"_s, u"AlignDownButton"_s,
                          u"PushButtonReset"_s, u"PrintTestTicketButton"_s, u"PushButtonDebugToggle"_s,
                          u"ReferenceTextField"_s, u"ResetCoupons"_s, u"PushButtonMode"_s}));

    // At most ten characters fit in the reference.
    window->ReferenceTextField()->setFocus();
    // Twelve letters are typed and only the first ten, A to J, must remain.
    QTest::keyClicks(window->ReferenceTextField(), u"ABCDEFGHIJKL"_s);
    QCOMPARE(window->ReferenceTextField()->text(), u"ABCDEFGHIJ"_s);
}

void TestOptionsWindow::controls_data()
{
    // Each row names a control and gives its rectangle, its caption and its tool tip. An empty
    // string means the control has none.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tip");
    // Coordinates in the window's content area below its menu bar, also for
    // controls inside a group box.
    QTest::newRow("printer box") << u"GroupBoxPrinterCommands"_s << QRect(20, 20, 251, 410)
                                 << u"Printer Commands"_s << QString();
    QTest::newRow("software box") << u"GroupBoxSoftwareMode"_s << QRect(296, 20, 282, 86)
                                  << u"Software Mode"_s << QString();
    // The title as stored holds a doubled ampersand; controls checks that it makes no shortcut.
    QTest::newRow("test box") << u"GroupBoxTestDebug"_s << QRect(296, 124, 282, 121) << u"Test && Debug"_s
                              << QString();
    QTest::newRow("reset box") << u"GroupBoxResetCoupons"_s << QRect(296, 262, 282, 124) << u"Reset Coupons"_s
                               << QString();
    QTest::newRow("issue") << u"IssueButton"_s << QRect(45, 50, 90, 25) << u"Issue"_s << u"Issue"_s;
    QTest::newRow("keep") << u"KeepButton"_s << QRect(155, 50, 90, 25) << u"Keep"_s << u"Keep"_s;
    QTest::newRow("erase") << u"ErasePectabsButtons"_s << QRect(45, 186, 200, 25) << u"Erase PECTABS"_s
                           << u"Erase PECTABS"_s;
    QTest::newRow("reset alignment") << u"PushButtonReset"_s << QRect(45, 390, 200, 25)
                                     << u"Reset Alignment"_s << u"Reset Alignment"_s;
    QTest::newRow("mode") << u"PushButtonMode"_s << QRect(338, 50, 200, 25) << u"Switch To Kiosk Mode"_s
                          << QString();
    QTest::newRow("test ticket") << u"PrintTestTicketButton"_s << QRect(338, 152, 200, 25)
                                 << u"Print Test Ticket"_s << u"Print Test Ticket"_s;
    QTest::newRow("debug") << u"PushButtonDebugToggle"_s << QRect(338, 186, 200, 25) << u"Turn ON Debugging"_s
                           << QString();
    // The reference field starts empty and has no tip.
    QTest::newRow("reference") << u"ReferenceTextField"_s << QRect(338, 288, 200, 25) << QString()
                               << QString();
    QTest::newRow("reset coupons") << u"ResetCoupons"_s << QRect(338, 322, 200, 25) << u"Reset Coupons"_s
                                   << u"Reset Coupons"_s;
}

void TestOptionsWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    QFETCH(QString, caption);
    QFETCH(QString, tip);
    OptionsWindow *window = freshWindow();
    const QWidget *control = window->findChild<QWidget *>(name);
    QVERIFY(control);
    // contentRect measures in the content area's coordinates, so boxes and the controls inside
    // them are compared in the same frame.
    QCOMPARE(MenuKit::contentRect(control), rect);
    QCOMPARE(control->toolTip(), tip);
    // The caption is read by widget type: a group box's title, a button's text, otherwise the line
    // edit's text.
    if (const auto *box = qobject_cast<const QGroupBox *>(control)) {
        QCOMPARE(box->title(), caption);
        // A doubled ampersand is shown as one and makes no shortcut.
        QVERIFY(QKeySequence::mnemonic(box->title()).isEmpty());
    } else if (const auto *b = qobject_cast<const QPushButton *>(control)) {
        QCOMPARE(b->text(), caption);
    } else {
        QCOMPARE(qobject_cast<const QLineEdit *>(control)->text(), caption);
    }
}

void TestOptionsWindow::singleInstance()
{
    // Text typed into the open window shows whether instance() returns that very window or builds
    // a new one.
    OptionsWindow *window = freshWindow();
    QTest::keyClicks(window->ReferenceTextField(), u"ABC"_s);
    QCOMPARE(OptionsWindow::instance(), window);
    QCOMPARE(window->ReferenceTextField()->text(), u"ABC"_s);
    QVERIFY(window->isVisible());

    QPointer<OptionsWindow> closed = window;
    window->close();
    // The window is destroyed on close, which may happen later from the event loop; the wait keeps
    // processing events until the guarded pointer clears.
    QTRY_VERIFY_WITH_TIMEOUT(closed.isNull(), kWaitMs);
    // With no window left, instance() creates and shows a new one, whose reference field is empty.
    OptionsWindow *fresh = OptionsWindow::instance();
    QVERIFY(fresh->isVisible());
    QVERIFY(fresh->ReferenceTextField()->text().isEmpty());
}

void TestOptionsWindow::openingCaptions_data()
{
    // The mode captions show that "kiosk" is matched in either case and that any other value,
    // empty included, counts as desktop; the debug caption follows the flag alone.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("modeCaption");
    QTest::addColumn<QString>("debugCaption");
    QTest::newRow("KIOSK") << u"KIOSK"_s << false << u"Switch To Desktop Mode"_s << u"Turn ON Debugging"_s;
    QTest::newRow("kiosk") << u"kiosk"_s << true << u"Switch To Desktop Mode"_s << u"Turn OFF Debugging"_s;
    QTest::newRow("DESKTOP") << u"DESKTOP"_s << false << u"Switch To Kiosk Mode"_s << u"Turn ON Debugging"_s;
    QTest::newRow("empty") << QString() << false << u"Switch To Kiosk Mode"_s << u"Turn ON Debugging"_s;
    QTest::newRow("foo") << u"foo"_s << true << u"Switch To Kiosk Mode"_s << u"Turn OFF Debugging"_s;
}

void TestOptionsWindow::openingCaptions()
{
    QFETCH(QString, mode);
    QFETCH(bool, debug);
    QFETCH(QString, modeCaption);
    QFETCH(QString, debugCaption);
    app->SoftwareMode = mode;
    app->Debug = debug;
    // The window reads the mode and flag while it is built.
    OptionsWindow *window = freshWindow();
    // Restored before any comparison, because a failing QCOMPARE returns at once and would leave
    // later tests with the row's values.
    app->SoftwareMode = u"Desktop"_s;
    app->Debug = false;
    QCOMPARE(window->PushButtonMode()->text(), modeCaption);
    QCOMPARE(window->PushButtonDebugToggle()->text(), debugCaption);
    // The window keeps no copy: an open window is returned as it is.
    QCOMPARE(OptionsWindow::instance()->PushButtonMode()->text(), modeCaption);
}

void TestOptionsWindow::commandsReachThePrinter_data()
{
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QList<QByteArray>>("frames");
    // Builds the expected frame of a block command from its request id, its command letter and its
    // fields, through the driver's own frame builder.
    const auto block = [](int requestId, const char *letter, const char *fields) {
        return Newbury::blockFrame(QString::number(requestId), QString::fromLatin1(letter),
                                   QString::fromLatin1(fields));
    };
    // Each single-byte command is expected as exactly the one byte given here, and takes no
    // request id.
    QTest::newRow("Issue") << QStringList{u"IssueButton"_s} << QList<QByteArray>{"\x11"};
    QTest::newRow("Keep") << QStringList{u"KeepButton"_s} << QList<QByteArray>{"\x12"};
    QTest::newRow("Darken") << QStringList{u"DarkenButton"_s} << QList<QByteArray>{"\x13"};
    QTest::newRow("Lighten") << QStringList{u"LightenButton"_s} << QList<QByteArray>{"\x14"};
    QTest::newRow("Soft Reset") << QStringList{u"SoftResetButton"_s} << QList<QByteArray>{"\x19"};
    QTest::newRow("Enquiry") << QStringList{u"EnquiryButton"_s} << QList<QByteArray>{"\x05"};
    QTest::newRow("Status") << QStringList{u"StatusButton"_s} << QList<QByteArray>{"\x07"};
    QTest::newRow("Clean") << QStringList{u"CleanButton"_s} << QList<QByteArray>{block(10, "C", "0")};
    // Three presses send three block frames with ids 10, 11 and 12, since each block command draws
    // the next id.
    QTest::newRow("Nudge Up three times")
        << QStringList(3, u"AlignUpButton"_s)
        << QList<QByteArray>{block(10, "L", "600"), block(11, "L", "600"), block(12, "L", "600")};
    QTest::newRow("Nudge Down") << QStringList{u"AlignDownButton"_s}
                                << QList<QByteArray>{block(10, "L", "700")};
    QTest::newRow("Reset Alignment") << QStringList{u"PushButtonReset"_s}
                                     << QList<QByteArray>{block(10, "L", "800")};
    QList<QByteArray> erase;
    // Erase PECTABS sends fifteen blocks, one per letter A to O, with the letter followed by '1'
    // as the field and the ids counting from 10. For example, 'C' gives id 12 and field "C1", and
    // 'O' gives id 24.
    for (char letter = 'A'; letter <= 'O'; ++letter)
        erase << block(10 + letter - 'A', "E", QByteArray(1, letter).append('1').constData());
    QTest::newRow("Erase PECTABS") << QStringList{u"ErasePectabsButtons"_s} << erase;
}

void TestOptionsWindow::commandsReachThePrinter()
{
    QFETCH(QStringList, presses);
    QFETCH(QList<QByteArray>, frames);
    // Uses whatever window is open, or lets instance() create one, rather than reopening.
    OptionsWindow *window = OptionsWindow::instance();
    for (const QString &name : presses)
        press(window, name);
    // A byte that awaits no answer may still be on its way.
    QVERIFY(printer->waitForReceived(int(frames.size()), kWaitMs));
    // Compares the frames in the order received, so both the bytes and their sequence must match.
    QCOMPARE(printer->received(), frames);
    QCOMPARE(notifier->messages, QStringList());
    // Every button is enabled again once the commands have gone out.
    for (const QPushButton *b : window->findChildren<QPushButton *>())
        QVERIFY(b->isEnabled());
}

void TestOptionsWindow::printerFaults_data()
{
    // Columns: the button pressed, the command the fault is scripted on, how many faults are
    // scripted, the fault itself, how many frames the emulator must receive, and the messages
    // expected.
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("faults");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QStringList>("messages");
    const Fault none = fault(Fault::Kind::Status);
    const Fault silence = fault(Fault::Kind::Silence);
    // Each of the fifteen erase blocks goes unanswered, so each gives one time-out and all fifteen
    // frames still arrive.
    QTest::newRow("Erase PECTABS, silent printer")
        << u"ErasePectabsButtons"_s << u"E"_s << 15 << silence << 15 << QStringList(15, TimeOut);
    QTest::newRow("Status, answered") << u"StatusButton"_s << u"[BEL]"_s << 0 << none << 1 << QStringList();
    QTest::newRow("Soft Reset, answered")
        << u"SoftResetButton"_s << u"[EM]"_s << 0 << none << 1 << QStringList();
    // The driver reports a silent printer as a time-out, once, for the
    // single-byte commands that await an answer.
    QTest::newRow("Status, silent") << u"StatusButton"_s << u"[BEL]"_s << 1 << silence << 1
                                    << QStringList{TimeOut};
    QTest::newRow("Soft Reset, silent")
        << u"SoftResetButton"_s << u"[EM]"_s << 1 << silence << 1 << QStringList{TimeOut};
    // An unknown code gives the driver's unknown-code text followed by the code and a full stop.
    QTest::newRow("Clean, unknown status code")
        << u"CleanButton"_s << u"C"_s << 1 << fault(Fault::Kind::Status, "99", true) << 1
        << QStringList{QString::fromLatin1(Newbury::Text::UnknownCode) + u"99."_s};
    // A status code that the driver knows gives its own message text.
    QTest::newRow("Nudge Up, internal hopper low")
        << u"AlignUpButton"_s << u"L"_s << 1 << fault(Fault::Kind::Status, "30") << 1
        << QStringList{u"The ticket level in the internal hopper is low."_s};
}

void TestOptionsWindow::printerFaults()
{
    QFETCH(QString, pressed);
    QFETCH(QString, command);
    QFETCH(int, faults);
    QFETCH(Fault, fault);
    QFETCH(int, frames);
    QFETCH(QStringList, messages);
    // Short only where the printer stays silent: an answer may take a while on a
    // busy machine, and even a silent printer's reading of the frame may lag.
    const bool silent = fault.kind == Fault::Kind::Silence;
    // Silent rows use a short deadline so the total can be measured, and answered rows keep the
    // long one from init.
    if (silent)
        Newbury::setTimeOut(std::chrono::milliseconds(kSilentTimeOutMs));
    // One fault per command expected to fail, all scripted on the same command name.
    for (int i = 0; i < faults; ++i)
        printer->scriptFault(command, fault);
    OptionsWindow *window = OptionsWindow::instance();
    QVERIFY(QTest::qWaitForWindowExposed(window, kWaitMs));
    // Times the press alone; a silent printer's handler is expected to be done with all its waits
    // by the time the click returns.
    QElapsedTimer elapsed;
    elapsed.start();
    press(window, pressed);
    const qint64 ms = elapsed.elapsed();
    if (silent) {
        // The press must take at least every time-out in full and at most the slack more. With
        // fifteen faults of 300 ms that is at least 4500 and under 6500 ms; with one fault, at
        // least 300 and under 2300.
        const qint64 waits = qint64(faults) * kSilentTimeOutMs;
        qInfo("gave up after %lld ms, %d time-outs of %d ms", ms, faults, kSilentTimeOutMs);
        QVERIFY2(
            ms >= waits && ms < waits + kSlackMs,
            qPrintable(
                QStringLiteral("%1 ms for %2 time-outs of %3 ms").arg(ms).arg(faults).arg(kSilentTimeOutMs)));
    }
    // Waits for the frame count, as a frame may be read after the press has returned.
    QTRY_COMPARE_WITH_TIMEOUT(printer->received().size(), frames, kWaitMs);
    QCOMPARE(notifier->messages, messages);
    // The pressed button is enabled again, whatever the printer did.
    QVERIFY(button(window, pressed)->isEnabled());
}

void TestOptionsWindow::testTicket()
{
    // Loads the ticket formats so the test ticket has a format to print with, here in slot A1.
    QVERIFY(app->LoadPECTABS()); // P02 into slot A1
    const QString file = app->BramholtDb->fullPath();
    // Hashes the database file before printing; an empty hash would mean the file could not be
    // read and the later comparison would prove nothing.
    const QByteArray before = sha(file);
    QVERIFY(!before.isEmpty());

    press(OptionsWindow::instance(), u"PrintTestTicketButton"_s);
    // The tickets are read straight after the click, with no wait.
    const QList<PrinterEmulator::PrintedTicket> tickets = printer->tickets();
    QCOMPARE(tickets.size(), 1);
    QCOMPARE(tickets.first().pectabId, u"A1"_s);
    QVERIFY(tickets.first().rows.contains("Bramholt v5.0.0"));
    QVERIFY(tickets.first().rows.contains("TEST Ticket"));
    // The test ticket carries no stripe data.
    QVERIFY(tickets.first().stripe.isEmpty());
    QCOMPARE(notifier->messages, QStringList());
    QVERIFY(!app->BramholtDb->inTransaction());
    // An unchanged hash and no open transaction show that printing the test ticket writes nothing
    // to the database.
    QCOMPARE(sha(file), before);
}

// The handlers only set their captions; what a switch does is the core's.
void TestOptionsWindow::switches()
{
    // Records the calls made on the UI host and the lines written to the log while the switches
    // run.
    RecordingUiHost ui;
    CapturingLogSink log;
    // "DESKTOP" in capitals, so the window opens offering the switch to kiosk mode.
    app->SoftwareMode = u"DESKTOP"_s;
    OptionsWindow *window = freshWindow();
    QCOMPARE(window->PushButtonDebugToggle()->text(), u"Turn ON Debugging"_s);
    // Debugging is turned on before the mode switch, which is why that switch writes a log line.
    press(window, u"PushButtonDebugToggle"_s);
    QVERIFY(app->Debug);
    QCOMPARE(window->PushButtonDebugToggle()->text(), u"Turn OFF Debugging"_s);

    press(window, u"PushButtonMode"_s);
    QCOMPARE(window->PushButtonMode()->text(), u"Switch To Desktop Mode"_s);
    // The mode is kept as "Kiosk" in the app but stored as "KIOSK" in the Params table.
    QCOMPARE(app->SoftwareMode, u"Kiosk"_s);
    QCOMPARE(ui.calls, QStringList({u"ensure-main"_s, u"keyboard:on"_s, u"height:450"_s}));
    QCOMPARE(log.lines, QStringList{u"Software Mode changed Kiosk..."_s});
    QCOMPARE(
        app->BramholtDb->select(u"SELECT Value FROM Params WHERE Key = 'SoftwareMode'"_s)->field(u"Value"_s),
        u"KIOSK"_s);
    QVERIFY(!app->BramholtDb->inTransaction());

    press(window, u"PushButtonDebugToggle"_s);
    QVERIFY(!app->Debug);
    QCOMPARE(window->PushButtonDebugToggle()->text(), u"Turn ON Debugging"_s);
    // The second switch runs with debugging off and so adds no log line.
    press(window, u"PushButtonMode"_s);
    QCOMPARE(window->PushButtonMode()->text(), u"Switch To Kiosk Mode"_s);
    QCOMPARE(app->SoftwareMode, u"Desktop"_s);
    QCOMPARE(log.lines.size(), 1); // debugging was off for the second switch
    QCOMPARE(notifier->messages, QStringList());
    // Leaves desktop mode in place for the tests that follow.
    app->SoftwareMode = u"Desktop"_s;
}

void TestOptionsWindow::screenshot()
{
    // The whole layout, the reset group included, which only the test
    // service's build shows.
    CouponReset::overrideOfferedForTests(true);
    OptionsWindow *window = freshWindow();
    CouponReset::overrideOfferedForTests(std::nullopt);
    QVERIFY(window->GroupBoxResetCoupons()->isVisible());
    // The whole window: its menu bar above the content.
    QVERIFY(MenuKit::menuBarOf(window)->isVisible());
    // The grab covers the menu bar plus the 450-pixel content area, so the screenshot holds the
    // whole window.
    QCOMPARE(window->grab().height(), MenuKit::menuBarOf(window)->height() + 450);
    QVERIFY(WindowKit::saveScreenshot(window, u"options-window.png"_s));
}

// Creates the application object the widgets need and runs the slots.
QTEST_MAIN(TestOptionsWindow)
#include "tst_optionswindow.moc"
