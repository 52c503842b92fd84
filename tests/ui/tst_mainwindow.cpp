/*
 * Qt Test suite that drives the main window through a shared Desk and checks it from outside. It
 * covers the controls as they are created, the layouts of the two modes, how the on-screen
 * keyboard and pastes edit the reference field, and the reference's colour rule. It also covers
 * how the four request controls go out of use and come back, the serial-port list, the window's
 * one-at-a-time lifecycle, the status line's drawing, and a print request answered by a service
 * stub and a printer emulator. One Desk lives for the whole run and is cleared after each test
 * function or data row, so every test builds its own window through shownMainWindow() or
 * MainWindow::instance(). Network tests call service() first: it starts the stub once, points
 * Config at it on every call, and cleanupTestCase puts the earlier Config back.
 */
#include "Desk.h"

#include "core/RecordSet.h"
#include "peers/printer/PrinterEmulator.h"
#include "peers/service/QuorvaneStub.h"
#include "platform/Config.h"
#include "printer/Newbury.h"
#include "printrun/PrintRun.h"
#include "service/ServiceClient.h"
#include "service/ServiceConnection.h"

#include "MenuKit.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/OptionsWindow.h"
#include "ui/ReferenceInput.h"
#include "ui/StatusLabel.h"

#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// How long a test waits for what must come on a loaded machine; a wait ends
// as soon as its condition holds.
constexpr int kWaitMs = 60000;

using Accessor = std::function<QWidget *(const MainWindow *)>;

// Every control's accessor by the control's name.
const QHash<QString, Accessor> &accessors()
{
    // Built once, on the first call, as a function-local static. Each lambda forwards to the
    // window's getter of the same name, so the data-driven tests can name a control by a string.
    // The keys must equal the objectName each control is given, because checkControlAsCreated
    // compares the name it looked up with the widget's objectName.
    static const QHash<QString, Accessor> table = {
        {"PrintButton", [](const MainWindow *w) { return w->PrintButton(); }},
        {"ReferenceField", [](const MainWindow *w) { return w->ReferenceField(); }},
        {"PopupMenu1", [](const MainWindow *w) { return w->PopupMenu1(); }},
        {"AppStatusLabel", [](const MainWindow *w) { return w->AppStatusLabel(); }},
        {"LabelSerialPort", [](const MainWindow *w) { return w->LabelSerialPort(); }},
        {"MainKeyboard", [](const MainWindow *w) { return w->MainKeyboard(); }},
        {"A_Button", [](const MainWindow *w) { return w->A_Button(); }},
        {"B_Button", [](const MainWindow *w) { return w->B_Button(); }},
        {"C_Button", [](const MainWindow *w) { return w->C_Button(); }},
        {"F_Button", [](const MainWindow *w) { return w->F_Button(); }},
        {"E_Button", [](const MainWindow *w) { return w->E_Button(); }},
        {"D_Button", [](const MainWindow *w) { return w->D_Button(); }},
        {"Del_Button", [](const MainWindow *w) { return w->Del_Button(); }},
        {"G_Button", [](const MainWindow *w) { return w->G_Button(); }},
        {"J_Button", [](const MainWindow *w) { return w->J_Button(); }},
        {"I_Button", [](const MainWindow *w) { return w->I_Button(); }},
        {"K_Button", [](const MainWindow *w) { return w->K_Button(); }},
        {"L_Button", [](const MainWindow *w) { return w->L_Button(); }},
        {"M_Button", [](const MainWindow *w) { return w->M_Button(); }},
        {"N_Button", [](const MainWindow *w) { return w->N_Button(); }},
        {"O_Button", [](const MainWindow *w) { return w->O_Button(); }},
        {"P_Button", [](const MainWindow *w) { return w->P_Button(); }},
        {"Q_Button", [](const MainWindow *w) { return w->Q_Button(); }},
        {"R_Button", [](const MainWindow *w) { return w->R_Button(); }},
        {"S_Button", [](const MainWindow *w) { return w->S_Button(); }},
        {"T_Button", [](const MainWindow *w) { return w->T_Button(); }},
        {"U_Button", [](const MainWindow *w) { return w->U_Button(); }},
        {"V_Button", [](const MainWindow *w) { return w->V_Button(); }},
        {"W_Button", [](const MainWindow *w) { return w->W_Button(); }},
        {"Y_Button", [](const MainWindow *w) { return w->Y_Button(); }},
        {"Z_Button", [](const MainWindow *w) { return w->Z_Button(); }},
        {"X_Button", [](const MainWindow *w) { return w->X_Button(); }},
        {"H_Button", [](const MainWindow *w) { return w->H_Button(); }},
        {"N3_button", [](const MainWindow *w) { return w->N3_button(); }},
        {"N8_Button", [](const MainWindow *w) { return w->N8_Button(); }},
        {"N9_Button", [](const MainWindow *w) { return w->N9_Button(); }},
        {"N0_Button", [](const MainWindow *w) { return w->N0_Button(); }},
        {"N1_button", [](const MainWindow *w) { return w->N1_button(); }},
        {"N4_button", [](const MainWindow *w) { return w->N4_button(); }},
        {"N5_button", [](const MainWindow *w) { return w->N5_button(); }},
        {"N7_Button", [](const MainWindow *w) { return w->N7_Button(); }},
        {"N2_button", [](const MainWindow *w) { return w->N2_button(); }},
        {"N6_Button", [](const MainWindow *w) { return w->N6_Button(); }},
    };
    return table;
}

// Looks the name up and calls its accessor. An unknown name yields a default-constructed
// std::function, and calling that throws std::bad_function_call, so every name passed in must be a
// key of accessors().
QWidget *control(const MainWindow *window, const QString &name)
{
    return accessors().value(name)(window);
}

QPushButton *keyNamed(const MainWindow *window, const QString &name)
{
    // qobject_cast gives null when the named control is not a QPushButton, such as ReferenceField.
    // Callers pass only key names, and the result is clicked straight away.
    return qobject_cast<QPushButton *>(control(window, name));
}

// The on-screen keyboard as the operator sees it, row by row: name, caption, column.
struct KeyCell {
    // objectName of the key, which is also its key in accessors().
    const char *name;
    // The text on the key, and the character a click appends; the Del key removes a character
    // instead.
    const char *caption;
    // Zero-based slot within the row. controls_data turns it into x = 35 + 63 × column, so Del at
    // column 10 sits at x 665, and its right edge at 715 stays inside the 710-wide group that
    // starts at 20.
    int column;
};
// Four rows of 11, 10, 9 and 7 cells, 37 keys in all, the count keyboardCarriesItsKeys expects.
// Keys are listed in their on-screen order, which differs from the order they are created in (see
// checkCreationOrder).
const QList<QList<KeyCell>> kKeyboardRows = {
    {{"N1_button", "1", 0},
     {"N2_button", "2", 1},
     {"N3_button", "3", 2},
     {"N4_button", "4", 3},
     {"N5_button", "5", 4},
     {"N6_Button", "6", 5},
     {"N7_Button", "7", 6},
     {"N8_Button", "8", 7},
     {"N9_Button", "9", 8},
     {"N0_Button", "0", 9},
     {"Del_Button", "Del", 10}},
    {{"Q_Button", "Q", 0},
     {"W_Button", "W", 1},
     {"E_Button", "E", 2},
     {"R_Button", "R", 3},
     {"T_Button", "T", 4},
     {"Y_Button", "Y", 5},
     {"U_Button", "U", 6},
     {"I_Button", "I", 7},
     {"O_Button", "O", 8},
     {"P_Button", "P", 9}},
    {{"A_Button", "A", 0},
     {"S_Button", "S", 1},
     {"D_Button", "D", 2},
     {"F_Button", "F", 3},
     {"G_Button", "G", 4},
     {"H_Button", "H", 5},
     {"J_Button", "J", 6},
     {"K_Button", "K", 7},
     {"L_Button", "L", 8}},
    {{"Z_Button", "Z", 0},
     {"X_Button", "X", 1},
     {"C_Button", "C", 2},
     {"V_Button", "V", 3},
     {"B_Button", "B", 4},
     {"N_Button", "N", 5},
     {"M_Button", "M", 6}},
};
// Top of each row in content-area coordinates, indexed like kKeyboardRows. Rows are 63 px apart,
// the same pitch as the columns, so the 50 × 50 keys leave 13 px gaps. The last row's keys end at
// 339, inside the group that spans 76 to 364.
const int kRowTops[] = {100, 163, 226, 289};

const QStringList kCharacterKeys = [] {
    QStringList names;
    for (const auto &row : kKeyboardRows)
        for (const KeyCell &cell : row)
            if (QLatin1String(cell.name) != QLatin1String("Del_Button"))
                names << QString::fromLatin1(cell.name);
    return names;
}();

// Maps the widget's origin into the central widget's coordinates, so every rectangle is checked
// against the content area below the menu bar, whatever the widget's parent. For W_Button, at row
// 1 and column 1, this gives (98, 163) with size 50 × 50, although its own geometry is relative to
// the keyboard group.
QRect contentRect(const MainWindow *window, const QWidget *widget)
{
    return QRect(widget->mapTo(window->centralWidget(), QPoint(0, 0)), widget->size());
}

quint32 baseColour(const QLineEdit *field)
{
    // QRgb keeps alpha in the top byte. Masking it off leaves 0xRRGGBB, so comparisons ignore
    // opacity and can use plain constants.
    return field->palette().color(QPalette::Base).rgb() & 0xFFFFFF;
}

quint32 textColour(const QWidget *widget)
{
    // WindowText is the role a QLabel draws its text in, so it serves as a label's text colour. It
    // is masked the same way as in baseColour.
    return widget->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF;
}

// Failure message used when buildCheckingAsCreated returns false, the case in which the check on
// the window being built never ran.
const char kNoOpening[] = "No opening ran on the window being built";

// Ten and nine characters: the lengths on either side of the reference rule, which turns the
// field's base green at ten and red below.
const QString kTen = QStringLiteral("ABCDE12345");
const QString kNine = QStringLiteral("ABCDE1234");

// "name:on" or "name:off".
QString enabledMark(const QWidget *widget)
{
    // Used both by EnabledOrder and by the print hook, so both give comparable strings such as
    // "PrintButton:off". It reads the state the widget has now, not the state it had before.
    return widget->objectName() + (widget->isEnabled() ? QStringLiteral(":on") : QStringLiteral(":off"));
}

// Records the order in which the watched controls change their enabled state:
// in `names` by name, in `changes` as "name:on" or "name:off".
class EnabledOrder : public QObject {
public:
    // Filters only the widgets it is given, not their children. Disabling MainKeyboard also sends
    // EnabledChange to each key, but only the group is recorded.
    explicit EnabledOrder(const QList<QWidget *> &watched)
    {
        for (QWidget *widget : watched)
            widget->installEventFilter(this);
    }
    // EnabledChange arrives after isEnabled() has taken its new value, so enabledMark records the
    // state the widget changed to. Returning false lets the event go on to the widget untouched.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            const auto *widget = static_cast<QWidget *>(watched);
            names << widget->objectName();
            changes << enabledMark(widget);
        }
        return false;
    }
    // Both lists only grow. Callers clear them between phases so that each comparison covers one
    // phase.
    QStringList names;
    QStringList changes;
};

// The four request controls in the order they change together.
QList<QWidget *> requestControls(const MainWindow *window)
{
    // Same order as kControlsOff and kControlsOn, which is the order the tests expect the four to
    // change in.
    return {window->PrintButton(), window->MainKeyboard(), window->PopupMenu1(), window->ReferenceField()};
}

// How each main window looked when it was shown: its content height and
// whether its keyboard was up, such as "150, no keyboard".
class MainWindowShows : public QObject {
public:
    // Installed on the application, so it sees the Show event of a main window built after this
    // object exists. The destructor removes it, so no later test keeps recording.
    MainWindowShows() { qApp->installEventFilter(this); }
    ~MainWindowShows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // qobject_cast drops every other object. The filter runs before the window handles the
        // event, so it records the layout the window has at the moment it is shown, such as "450,
        // keyboard".
        const auto *window = qobject_cast<const MainWindow *>(watched);
        if (window && event->type() == QEvent::Show)
            shows << QStringLiteral("%1, %2")
                         .arg(window->centralWidget()->height())
                         .arg(window->MainKeyboard()->isVisibleTo(window) ? u"keyboard" : u"no keyboard");
        return false;
    }
    QStringList shows;
};

// What EnabledOrder::changes holds after all four change once in one direction. A taken request
// yields kControlsOff + kControlsOn, eight entries, which is what pressPrint waits for.
const QStringList kControlsOff{"PrintButton:off", "MainKeyboard:off", "PopupMenu1:off", "ReferenceField:off"};
const QStringList kControlsOn{"PrintButton:on", "MainKeyboard:on", "PopupMenu1:on", "ReferenceField:on"};

// A reference the stub has a booking for; see service().
const QString kBooked = QStringLiteral("ABCDE12345");
// Printed once: the service then refuses it as already printed.
const QString kPrintedOnce = QStringLiteral("PRINT12345");
// Printed from a main window that the mode switch brought back.
const QString kAfterReopen = QStringLiteral("AGAIN12345");
// Start of the message shown when the service's answer cannot be used. Rows compare with
// startsWith, so more text may follow.
const QString kUnusable = QStringLiteral("There was a problem talking to Quorvane. Please contact your IT "
                                         "department and ask them to check your network connection.");
// Start of the message shown when the fetch itself fails. certificateChecksStayOn expects it to be
// followed by a blank line and the connection's error.
const QString kFetchFailed = QStringLiteral("There was a problem talking to Quorvane. Please contact your IT "
                                            "department and ask them to check your network connection and "
                                            "proxy settings.");

} // namespace

// Qt Test runs each private slot as a test, and each name_data slot supplies rows to the slot of
// the same name. The helpers below share the one Desk and the lazily made stub.
class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Made once for the run. Every test reaches its window through it.
    void initTestCase() { desk = std::make_unique<Desk>(); }
    // Called after each test function and after each row of a data-driven one. This keeps mode,
    // ports, hooks and answers set by one row from leaking into the next.
    void cleanup() { desk->clear(); }
    void cleanupTestCase()
    {
        desk.reset();
        // savedConfig is taken only inside service(), so Config is put back only when some test
        // started the stub.
        if (stub)
            Config::current() = savedConfig;
        stub.reset();
    }
    void controls_data();
    void controls();
    void creationOrder();
    void openingLaysOutTheWindow_data();
    void openingLaysOutTheWindow();
    void windowSettings();
    void tabOrder();
    void layouts_data();
    void layouts();
    void keyboardCarriesItsKeys();
    void typing();
    void colours_data();
    void colours();
    void eachKeyAppendsItsCaption_data();
    void eachKeyAppendsItsCaption();
    void keyEdges_data();
    void keyEdges();
    void keyLeavesFocus();
    void readyToTypeWhenShown_data();
    void readyToTypeWhenShown();
    void pasteTrimmed_data();
    void pasteTrimmed();
    void pasteUndoneAlone();
    void disabledControlsChangeNothing();
    void heldControlsStayOutOfUse_data();
    void heldControlsStayOutOfUse();
    void serialList_data();
    void serialList();
    void oneListingForListAndOpening();
    void portsListedWhileStartMessageIsRead_data();
    void portsListedWhileStartMessageIsRead();
    void oneWindowWhileOpen();
    void hostNeverBuildsAWindow();
    void modeSwitchBringsBackAClosedWindow();
    void statusLineShowsTextAsWritten();
    void statusLineIsOneLine_data();
    void statusLineIsOneLine();
    void quitKeepsWindowHidden_data();
    void quitKeepsWindowHidden();
    void printRequestProtocol_data();
    void printRequestProtocol();
    void certificateChecksStayOn();
    void screenshots();

private:
    // Called from inside buildCheckingAsCreated's callback. A failing QVERIFY or QCOMPARE returns
    // from this helper, and QTest records the failure against the test that is running.
    static void checkControlAsCreated(const MainWindow *window, const QString &name, const QRect &rect,
                                      const QString &caption, const QString &tooltip, bool visible);
    static void checkCreationOrder(const MainWindow *window);
    // The service stand-in the window's connections reach, made on first use.
    QuorvaneStub &service();
    // The four controls' enabled changes while `reference` goes through Print;
    // when `taken`, waits until they have come back.
    QStringList pressPrint(const QString &reference, bool taken);
    // Every job's Job_Status, oldest first.
    QStringList jobStatuses() const;

    std::unique_ptr<Desk> desk;
    // Made on first use by service() and kept for the rest of the run. Because the network tests
    // share it, service() clears its faults and certificate mode on each call.
    std::unique_ptr<QuorvaneStub> stub;
    // Config as it was before service() first pointed it at the stub; cleanupTestCase restores it.
    Config savedConfig;
};

// One row per control: the six main controls, then the 37 keys from kKeyboardRows. N_Button, at
// row 3 and column 5, gets QRect(35 + 315, 289, 50, 50) = (350, 289). A key's tooltip is its
// caption except for Del, whose tooltip reads "Delete". Keys and their group start hidden.
void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("visible");

    QTest::newRow("PrintButton") << "PrintButton" << QRect(595, 20, 135, 50) << "Print"
                                 << "Print" << true;
    QTest::newRow("ReferenceField") << "ReferenceField" << QRect(20, 20, 555, 50) << ""
                                    << "" << true;
    // The keyboard group is hidden as created. The opening shows it in kiosk mode.
    QTest::newRow("MainKeyboard") << "MainKeyboard" << QRect(20, 76, 710, 288) << ""
                                  << "" << false;
    QTest::newRow("LabelSerialPort") << "LabelSerialPort" << QRect(20, 376, 70, 22) << "Serial Port:"
                                     << "" << true;
    QTest::newRow("PopupMenu1") << "PopupMenu1" << QRect(102, 376, 185, 22) << ""
                                << "" << true;
    QTest::newRow("AppStatusLabel") << "AppStatusLabel" << QRect(20, 410, 710, 20) << ""
                                    << "" << true;
    for (int row = 0; row < kKeyboardRows.size(); ++row) {
        for (const KeyCell &cell : kKeyboardRows.at(row)) {
            const QString caption = QString::fromLatin1(cell.caption);
            QTest::newRow(cell.name) << cell.name << QRect(35 + 63 * cell.column, kRowTops[row], 50, 50)
                                     << caption << (caption == u"Del" ? QStringLiteral("Delete") : caption)
                                     << false;
        }
    }
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    QFETCH(QString, caption);
    QFETCH(QString, tooltip);
    QFETCH(bool, visible);

    // The check runs on the window while it is being built, before the opening lays it out. The
    // rectangles are therefore the designed ones, not those of either mode.
    const bool checked = desk->buildCheckingAsCreated([&](const MainWindow *window) {
        checkControlAsCreated(window, name, rect, caption, tooltip, visible);
    });
    QVERIFY2(checked, kNoOpening);
}

// Common checks first, then checks by type. The qobject_cast chain stops at the first match, so a
// widget gets only one set of type checks.
void TestMainWindow::checkControlAsCreated(const MainWindow *window, const QString &name, const QRect &rect,
                                           const QString &caption, const QString &tooltip, bool visible)
{
    QWidget *widget = control(window, name);
    QVERIFY(widget);
    QCOMPARE(widget->objectName(), name);
    QCOMPARE(contentRect(window, widget), rect);
    QCOMPARE(widget->toolTip(), tooltip);
    QCOMPARE(widget->isVisibleTo(window), visible);
    QVERIFY(widget->isEnabled());
    QVERIFY(!widget->font().italic());
    QVERIFY(!widget->font().underline());
    // Of the controls checked here, only the status label is bold.
    QCOMPARE(widget->font().bold(), name == u"AppStatusLabel");

    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), caption);
        // Neither default nor auto-default, so Return pressed in the window presses no button.
        // typing checks this for Print through the field.
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        // Keys sit in the keyboard group; the Print button beside it.
        QCOMPARE(button->parentWidget() == window->MainKeyboard(), name != u"PrintButton");
    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), caption);
        QVERIFY(!label->wordWrap());
        QVERIFY(
            !(label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)));
        const bool status = name == u"AppStatusLabel";
        // The status line is right-aligned and the serial-port label left-aligned; both are
        // centred vertically.
        QCOMPARE(label->alignment(), (status ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        // The status label starts in a text colour of its own; the other label's text is 0x000000.
        QCOMPARE(textColour(label), status ? 0x00CC00u : 0x000000u);
    } else if (auto *field = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(field->text(), caption);
        QCOMPARE(field->font().family(), QStringLiteral("Arial"));
        QCOMPARE(field->font().pixelSize(), 40);
        QVERIFY(!field->font().bold());
        QCOMPARE(field->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QVERIFY(field->placeholderText().isEmpty());
        QVERIFY(field->inputMask().isEmpty());
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        QVERIFY(!field->isReadOnly());
        QVERIFY(field->hasFrame());
        QCOMPARE(baseColour(field), 0xFFFFFFu);
        QCOMPARE(field->palette().color(QPalette::Text).rgb() & 0xFFFFFF, 0x000000u);
    } else if (auto *list = qobject_cast<QComboBox *>(widget)) {
        // No port is selected at creation. The opening selects one later (see
        // openingLaysOutTheWindow).
        QCOMPARE(list->currentIndex(), -1);
        QVERIFY(!list->isEditable());
    } else if (auto *group = qobject_cast<QGroupBox *>(widget)) {
        QVERIFY(group->title().isEmpty());
        QVERIFY(!group->isCheckable());
    }
}

void TestMainWindow::creationOrder()
{
    const bool checked =
        desk->buildCheckingAsCreated([](const MainWindow *window) { checkCreationOrder(window); });
    QVERIFY2(checked, kNoOpening);
}

// children() lists a widget's children in the order they were added, which is also their stacking
// order.
void TestMainWindow::checkCreationOrder(const MainWindow *window)
{
    // A later control lies above an earlier one, so the keys lie above their group.
    QStringList controls;
    for (const QObject *child : window->centralWidget()->children())
        controls << child->objectName();
    QCOMPARE(controls, QStringList({"PrintButton", "ReferenceField", "PopupMenu1", "AppStatusLabel",
                                    "LabelSerialPort", "MainKeyboard"}));
    QStringList keys;
    // Only QPushButtons count, so a layout or any other child object of the group is left out.
    for (const QObject *child : window->MainKeyboard()->children())
        if (qobject_cast<const QPushButton *>(child))
            keys << child->objectName();
    QCOMPARE(keys, QStringList({"A_Button",   "B_Button",  "C_Button",  "F_Button",  "E_Button",  "D_Button",
                                "Del_Button", "G_Button",  "J_Button",  "I_Button",  "K_Button",  "L_Button",
                                "M_Button",   "N_Button",  "O_Button",  "P_Button",  "Q_Button",  "R_Button",
                                "S_Button",   "T_Button",  "U_Button",  "V_Button",  "W_Button",  "Y_Button",
                                "Z_Button",   "X_Button",  "H_Button",  "N3_button", "N8_Button", "N9_Button",
                                "N0_Button",  "N1_button", "N4_button", "N5_button", "N7_Button", "N2_button",
                                "N6_Button"}));
}

void TestMainWindow::windowSettings()
{
    // Checks the window as it is built: hidden, with a fixed size, the 750 × 450 content area as
    // designed, and its own menu bar. It can be closed and minimised but not maximised or made
    // full screen.
    const MainWindow *built = desk->buildCheckingAsCreated([](const MainWindow *window) {
        QVERIFY(!window->isVisible()); // created hidden
        QCOMPARE(window->windowTitle(), QStringLiteral("Bramholt"));
        // Its own bar, showing the application's menus.
        QCOMPARE(MenuKit::layoutOf(window->menuWidget()), MenuKit::layoutOf(MenuBar1::instance()));
        QCOMPARE(window->centralWidget()->size(), QSize(750, 450));
        // Equal limits make the size fixed, so the user cannot resize the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->width(), 750);
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));
    });
    QVERIFY2(built, kNoOpening);

    // The kiosk's opening showed it; the application's request changes nothing.
    MainWindow *window = desk->shownMainWindow();
    QCOMPARE(window, built);
    // The opening ran once, for this window alone.
    QCOMPARE(desk->openings(), 1);
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Within the frame's width: the frame is known only once the window is up.
    const QPoint offCentre = window->frameGeometry().center() - screen.center();
    // Allows 4 px sideways and 30 px vertically around the available area's centre.
    QVERIFY2(qAbs(offCentre.x()) <= 4 && qAbs(offCentre.y()) <= 30,
             qPrintable(QStringLiteral("%1 px, %2 px off centre").arg(offCentre.x()).arg(offCentre.y())));
    // The content area lies below the menu bar, whole.
    QCOMPARE(window->centralWidget()->geometry(),
             QRect(0, window->menuWidget()->geometry().bottom() + 1, 750, 450));
}

void TestMainWindow::tabOrder()
{
    MainWindow *window = desk->shownMainWindow();
    // The keyboard is shown first, because hidden keys take no focus.
    window->MainKeyboard()->show();
    window->PrintButton()->setFocus(Qt::TabFocusReason);
    QStringList order{QApplication::focusWidget()->objectName()};
    // Starting at Print, 39 presses of Tab visit all 40 focusable controls once: Print, the 37
    // keys, the field, then the serial list. The key order is the tab chain's, not the creation
    // order: here H_Button comes right after G_Button.
    for (int press = 0; press < 39; ++press) {
        // Each press goes to whatever has the focus now, so the walk follows the window's tab
        // chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, QStringList({"PrintButton", "A_Button",  "B_Button",   "C_Button",       "F_Button",
                                 "E_Button",    "D_Button",  "Del_Button", "G_Button",       "H_Button",
                                 "J_Button",    "I_Button",  "K_Button",   "L_Button",       "M_Button",
                                 "N_Button",    "O_Button",  "P_Button",   "Q_Button",       "R_Button",
                                 "S_Button",    "T_Button",  "U_Button",   "V_Button",       "W_Button",
                                 "Y_Button",    "Z_Button",  "X_Button",   "N3_button",      "N8_Button",
                                 "N9_Button",   "N0_Button", "N1_button",  "N4_button",      "N5_button",
                                 "N7_Button",   "N2_button", "N6_Button",  "ReferenceField", "PopupMenu1"}));
    // The field passes Tab on instead of taking it as text.
    QCOMPARE(window->ReferenceField()->text(), QString());
}

void TestMainWindow::layouts_data()
{
    // Each step is "target:value". A target of window acts on the window directly, host acts
    // through desk->host. A value of on or off sets the keyboard, a number sets the content
    // height. serialTop and statusTop are 376 and 410 at height 450 and 76 and 110 at height 150,
    // so both rows move by the 300 px the content loses.
    QTest::addColumn<QString>("openedAs");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<int>("serialTop");
    QTest::addColumn<int>("statusTop");

    // Each switch starts from the other layout, as the opening left it.
    QTest::newRow("kiosk") << "Desktop" << QStringList{"window:450", "keyboard:on"} << 450 << true << 376
                           << 410;
    QTest::newRow("desktop") << "Kiosk" << QStringList{"window:150", "keyboard:off"} << 150 << false << 76
                             << 110;
    QTest::newRow("desktop then kiosk")
        << "Kiosk" << QStringList{"window:150", "keyboard:off", "window:450", "keyboard:on"} << 450 << true
        << 376 << 410;
    QTest::newRow("kiosk through the host")
        << "Desktop" << QStringList{"host:on", "host:450"} << 450 << true << 376 << 410;
    QTest::newRow("desktop through the host")
        << "Kiosk" << QStringList{"host:off", "host:150"} << 150 << false << 76 << 110;
    QTest::newRow("the host's steps in either order")
        << "Kiosk" << QStringList{"host:150", "host:off", "host:on", "host:450"} << 450 << true << 376 << 410;
}

void TestMainWindow::layouts()
{
    QFETCH(QString, openedAs);
    QFETCH(QStringList, steps);
    QFETCH(int, height);
    QFETCH(bool, keyboard);
    QFETCH(int, serialTop);
    QFETCH(int, statusTop);

    // Opens the window in the other mode, so each row's steps switch away from the layout the
    // opening left.
    desk->app.SoftwareMode = openedAs;
    MainWindow *window = desk->shownMainWindow();
    for (const QString &step : steps) {
        // section(':', 1) is the part after the colon, such as "450" from "host:450".
        const QString value = step.section(u':', 1);
        const bool viaHost = step.startsWith(u"host");
        if (value == u"on" || value == u"off") {
            if (viaHost)
                desk->host.setKeyboardVisible(value == u"on");
            else
                window->MainKeyboard()->setVisible(value == u"on");
        } else if (viaHost) {
            desk->host.setMainWindowHeight(value.toInt());
        } else {
            window->setContentHeight(value.toInt());
        }
    }
    // Waits, since steps through the host may take effect later. The width stays 750 in every row.
    QTRY_COMPARE_WITH_TIMEOUT(window->centralWidget()->geometry().size(), QSize(750, height), kWaitMs);
    QCOMPARE(window->centralWidget()->geometry().top(), window->menuWidget()->geometry().bottom() + 1);
    QCOMPARE(window->minimumSize(), window->maximumSize());
    // The window takes the size of its new fixed limits, so the switch resized the window itself
    // and did not only change its limits.
    QCOMPARE(window->size(), window->minimumSize());
    QCOMPARE(window->MainKeyboard()->isVisible(), keyboard);
    QCOMPARE(contentRect(window, window->ReferenceField()).top(), 20);
    QCOMPARE(contentRect(window, window->PrintButton()).top(), 20);
    // The keyboard group's top stays at 76 in both layouts. Only the serial and status rows move.
    QCOMPARE(contentRect(window, window->MainKeyboard()).top(), 76);
    QCOMPARE(contentRect(window, window->LabelSerialPort()), QRect(20, serialTop, 70, 22));
    QCOMPARE(contentRect(window, window->PopupMenu1()), QRect(102, serialTop, 185, 22));
    QCOMPARE(contentRect(window, window->AppStatusLabel()), QRect(20, statusTop, 710, 20));
}

void TestMainWindow::openingLaysOutTheWindow_data()
{
    // row is the list row the opening should select among the three ports set below. Modes are
    // matched without regard to case, "2.9" selects row 2, a number past the last row selects none
    // (−1) and an empty port selects row 0. A mode that is neither kiosk nor desktop keeps the
    // designed height of 450 but leaves the keyboard hidden.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("serialPort");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<int>("serialTop");
    QTest::addColumn<int>("statusTop");
    QTest::addColumn<int>("row");

    QTest::newRow("Kiosk, no port set") << "Kiosk"
                                        << "" << 450 << true << 376 << 410 << 0;
    QTest::newRow("KIOSK, 2.9") << "KIOSK"
                                << "2.9" << 450 << true << 376 << 410 << 2;
    QTest::newRow("desktop, 1") << "desktop"
                                << "1" << 150 << false << 76 << 110 << 1;
    QTest::newRow("Desktop, a port past the list") << "Desktop"
                                                   << "3" << 150 << false << 76 << 110 << -1;
    QTest::newRow("neither mode keeps the design") << "Counter"
                                                   << "0" << 450 << false << 376 << 410 << 0;
}

// The opening lays the new window out before it first shows it, selects the
// configured port and leaves the status line ready.
void TestMainWindow::openingLaysOutTheWindow()
{
    QFETCH(QString, mode);
    QFETCH(QString, serialPort);
    QFETCH(int, height);
    QFETCH(bool, keyboard);
    QFETCH(int, serialTop);
    QFETCH(int, statusTop);
    QFETCH(int, row);

    // Mode, port, port list and the show watcher are all in place before MainWindow::instance()
    // builds the window, so the watcher sees its first show.
    desk->app.SoftwareMode = mode;
    desk->app.SerialPort = serialPort;
    desk->setPorts({"/dev/ttyS0", "/dev/ttyUSB0", "/dev/pts/7"});
    MainWindowShows shown;
    MainWindow *window = MainWindow::instance();

    const QString look = QStringLiteral("%1, %2").arg(height).arg(keyboard ? u"keyboard" : u"no keyboard");
    QCOMPARE(shown.shows, QStringList{look}); // shown once, already laid out
    // Waits for the window system to expose the window, since frame and geometry are final only
    // then.
    QVERIFY(QTest::qWaitForWindowExposed(window, kWaitMs));
    QCOMPARE(window->centralWidget()->size(), QSize(750, height));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QCOMPARE(window->size(), window->minimumSize());
    QCOMPARE(window->MainKeyboard()->isVisible(), keyboard);
    QCOMPARE(contentRect(window, window->ReferenceField()).top(), 20);
    QCOMPARE(contentRect(window, window->LabelSerialPort()).top(), serialTop);
    QCOMPARE(contentRect(window, window->PopupMenu1()).top(), serialTop);
    QCOMPARE(contentRect(window, window->AppStatusLabel()).top(), statusTop);
    QCOMPARE(window->PopupMenu1()->currentIndex(), row);
    // The opening leaves "Ready." on the status line in UiHost::kGreen.
    QCOMPARE(window->AppStatusLabel()->text(), QStringLiteral("Ready."));
    QCOMPARE(textColour(window->AppStatusLabel()), UiHost::kGreen);
    // Centred as laid out, not as designed.
    const QPoint offCentre =
        window->frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2(qAbs(offCentre.x()) <= 4 && qAbs(offCentre.y()) <= 30,
             qPrintable(QStringLiteral("%1 px, %2 px off centre").arg(offCentre.x()).arg(offCentre.y())));
    // The opening showed exactly one message through the notifier: the start message.
    QCOMPARE(desk->notifier.messages, QStringList{Desk::kStartMessage});
}

void TestMainWindow::keyboardCarriesItsKeys()
{
    // Visibility and enabled state of the keys follow their group. Disabling the group disables
    // each key while it stays visible, and hiding the group hides each key while it stays enabled.
    // Undoing either change restores both.
    MainWindow *window = desk->shownMainWindow();
    // findChildren searches recursively, so a key nested deeper would count too. 37 matches
    // kKeyboardRows.
    const QList<QPushButton *> keys = window->MainKeyboard()->findChildren<QPushButton *>();
    QCOMPARE(keys.size(), 37);
    const auto all = [&keys](const std::function<bool(const QPushButton *)> &test) {
        return std::all_of(keys.begin(), keys.end(), test);
    };
    // The kiosk's opening showed the keyboard, and every key with it.
    QVERIFY(all([](const QPushButton *key) { return key->isVisible() && key->isEnabled(); }));
    window->MainKeyboard()->setEnabled(false);
    QVERIFY(all([](const QPushButton *key) { return key->isVisible() && !key->isEnabled(); }));
    window->MainKeyboard()->setEnabled(true);
    window->MainKeyboard()->hide();
    QVERIFY(all([](const QPushButton *key) { return !key->isVisible() && key->isEnabled(); }));
    window->MainKeyboard()->show();
    QVERIFY(all([](const QPushButton *key) { return key->isVisible() && key->isEnabled(); }));
}

void TestMainWindow::typing()
{
    MainWindow *window = desk->shownMainWindow();
    QLineEdit *field = window->ReferenceField();
    field->setFocus();
    QSignalSpy printed(window->PrintButton(), &QPushButton::clicked);

    // The field keeps at most ten typed characters: of the twelve typed, "ABCDEFGHIJ" stays, which
    // turns the base light green. Return and Enter in the field do not click Print.
    QTest::keyClicks(field, QStringLiteral("ABCDEFGHIJKL"));
    QCOMPARE(field->text(), QStringLiteral("ABCDEFGHIJ"));
    QCOMPARE(baseColour(field), ReferenceInput::kLightGreen);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
    QCOMPARE(printed.count(), 0);

    // Letters typed on the computer's keyboard stay as typed.
    field->clear();
    // Five characters, fewer than ten, so the base is light red. Lowercase stays lowercase.
    QTest::keyClicks(field, QStringLiteral("abc12"));
    QCOMPARE(field->text(), QStringLiteral("abc12"));
    QCOMPARE(baseColour(field), ReferenceInput::kLightRed);
}

void TestMainWindow::colours_data()
{
    // before is set first and text after it, so each row checks the colour text gives when
    // starting from the colour before gave. Blank-only text counts as empty (white). Length is
    // judged after trimming, so " ABCDEFGHIJ " is green and "ABCDEFGHI " red. Eleven characters
    // leave the colour as it was: green after ten, red after nine, white after empty.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("colour");

    QTest::newRow("empty") << kNine << "" << ReferenceInput::kWhite;
    QTest::newRow("only spaces") << kNine << "   " << ReferenceInput::kWhite;
    QTest::newRow("one") << ""
                         << "A" << ReferenceInput::kLightRed;
    QTest::newRow("nine") << "" << kNine << ReferenceInput::kLightRed;
    QTest::newRow("ten") << "" << kTen << ReferenceInput::kLightGreen;
    QTest::newRow("ten between spaces") << ""
                                        << " ABCDEFGHIJ " << ReferenceInput::kLightGreen;
    QTest::newRow("nine and a space") << ""
                                      << "ABCDEFGHI " << ReferenceInput::kLightRed;
    QTest::newRow("eleven after ten keeps green") << kTen << "ABCDEFGHIJK" << ReferenceInput::kLightGreen;
    QTest::newRow("eleven after nine keeps red") << kNine << "ABCDEFGHIJK" << ReferenceInput::kLightRed;
    QTest::newRow("eleven after empty keeps white") << ""
                                                    << "ABCDEFGHIJK" << ReferenceInput::kWhite;
}

void TestMainWindow::colours()
{
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(quint32, colour);

    MainWindow *window = MainWindow::instance();
    // Two calls to setText, so the second starts from the state the first left. The field holds
    // text exactly as set, spaces and an eleventh character included.
    window->ReferenceField()->setText(before);
    window->ReferenceField()->setText(text);
    QCOMPARE(window->ReferenceField()->text(), text);
    QCOMPARE(baseColour(window->ReferenceField()), colour);
}

void TestMainWindow::eachKeyAppendsItsCaption_data()
{
    // Expected text after one key click on a field holding "AB1". It is the caption appended, such
    // as "AB1Q" for Q_Button, or, for Del, the last character removed, giving "AB".
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    for (const auto &row : kKeyboardRows) {
        for (const KeyCell &cell : row) {
            const QString caption = QString::fromLatin1(cell.caption);
            QTest::newRow(cell.name) << cell.name
                                     << (caption == u"Del" ? QStringLiteral("AB")
                                                           : QStringLiteral("AB1") + caption);
        }
    }
}

void TestMainWindow::eachKeyAppendsItsCaption()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);

    MainWindow *window = desk->shownMainWindow();
    // The desktop layout hides the keyboard (see layouts), so it is shown in either mode before a
    // key is clicked.
    window->MainKeyboard()->show();
    window->ReferenceField()->setText(QStringLiteral("AB1"));
    QTest::mouseClick(keyNamed(window, key), Qt::LeftButton);
    QCOMPARE(window->ReferenceField()->text(), expected);
    // The caret ends after the last character: its position equals the new length.
    QCOMPARE(window->ReferenceField()->cursorPosition(), expected.size());
}

void TestMainWindow::keyEdges_data()
{
    // Keys ignore the caret and any selection. A character is appended at the end, and Del removes
    // the last character, with the caret then at the end. At ten characters, counted before
    // trimming, a key changes neither text nor caret. "ABCDEFGHI " is ten long, so J_Button is
    // refused although the trimmed text is nine and red. Del on "ABCDE12345" gives "ABCDE1234",
    // caret 9, red.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedCursor");
    QTest::addColumn<quint32>("colour");

    QTest::newRow("caret in the middle") << "ABC" << 1 << 0 << "D_Button"
                                         << "ABCD" << 4 << ReferenceInput::kLightRed;
    QTest::newRow("part selected") << "ABCDE" << 1 << 2 << "X_Button"
                                   << "ABCDEX" << 6 << ReferenceInput::kLightRed;
    QTest::newRow("ninth character makes ten")
        << kNine << 0 << 0 << "N6_Button" << kNine + "6" << 10 << ReferenceInput::kLightGreen;
    QTest::newRow("nine and a trailing space stop the keys")
        << "ABCDEFGHI " << 10 << 0 << "J_Button"
        << "ABCDEFGHI " << 10 << ReferenceInput::kLightRed;
    QTest::newRow("ten: text and caret unchanged")
        << kTen << 3 << 0 << "Z_Button" << kTen << 3 << ReferenceInput::kLightGreen;
    QTest::newRow("Del in the middle removes the last") << "ABCDE" << 2 << 0 << "Del_Button"
                                                        << "ABCD" << 4 << ReferenceInput::kLightRed;
    QTest::newRow("Del with a selection removes the last") << "ABCDE" << 0 << 2 << "Del_Button"
                                                           << "ABCD" << 4 << ReferenceInput::kLightRed;
    QTest::newRow("Del on empty") << "" << 0 << 0 << "Del_Button"
                                  << "" << 0 << ReferenceInput::kWhite;
    QTest::newRow("Del on ten: green to red")
        << kTen << 10 << 0 << "Del_Button" << kNine << 9 << ReferenceInput::kLightRed;
    QTest::newRow("Del on one: red to white") << "A" << 1 << 0 << "Del_Button"
                                              << "" << 0 << ReferenceInput::kWhite;
}

void TestMainWindow::keyEdges()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(int, selected);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(int, expectedCursor);
    QFETCH(quint32, colour);

    MainWindow *window = desk->shownMainWindow();
    window->MainKeyboard()->show();
    QLineEdit *field = window->ReferenceField();
    field->setText(text);
    field->setFocus();
    // setSelection(start, length) puts the caret at start + length, such as 3 for a start of 1 and
    // a length of 2. The click must ignore both the caret and the selection.
    if (selected > 0)
        field->setSelection(cursor, selected);
    else
        field->setCursorPosition(cursor);
    QTest::mouseClick(keyNamed(window, key), Qt::LeftButton);
    QCOMPARE(field->text(), expected);
    QCOMPARE(field->cursorPosition(), expectedCursor);
    QCOMPARE(baseColour(field), colour);
}

void TestMainWindow::keyLeavesFocus()
{
    // A key click leaves the focus where it was. With the field focused, C_Button appends "C" and
    // typing goes on after it. With the serial list focused, Del still edits the field and the
    // list keeps the focus.
    MainWindow *window = desk->shownMainWindow();
    window->MainKeyboard()->show();
    QLineEdit *field = window->ReferenceField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ab"));
    QTest::mouseClick(window->C_Button(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), field);
    // Typing goes on after the key's character.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("d"));
    QCOMPARE(field->text(), QStringLiteral("abCd"));

    window->PopupMenu1()->setFocus();
    QTest::mouseClick(window->Del_Button(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), window->PopupMenu1());
    QCOMPARE(field->text(), QStringLiteral("abC"));
}

void TestMainWindow::readyToTypeWhenShown_data()
{
    QTest::addColumn<bool>("kiosk");
    QTest::newRow("kiosk") << true;
    QTest::newRow("desk") << false;
}

// Shown, the window has the focus in the reference field: what the operator
// types goes there, and Space is a blank in the reference, not a press of Print.
void TestMainWindow::readyToTypeWhenShown()
{
    QFETCH(bool, kiosk);
    desk->app.SoftwareMode = kiosk ? QStringLiteral("Kiosk") : QStringLiteral("Desktop");
    MainWindow *window = desk->shownMainWindow();
    QCOMPARE(QApplication::focusWidget(), window->ReferenceField());
    QSignalSpy printed(window->PrintButton(), &QPushButton::clicked);
    // Keys to the window, as the keyboard sends them: the focus decides where they go.
    for (const char key : QByteArrayLiteral("AB 12"))
        QTest::keyClick(window->windowHandle(), key);
    QCOMPARE(window->ReferenceField()->text(), QStringLiteral("AB 12"));
    QCOMPARE(printed.count(), 0);
    // Typing leaves the status line as the opening set it.
    QCOMPARE(window->AppStatusLabel()->text(), QStringLiteral("Ready."));
}

void TestMainWindow::pasteTrimmed_data()
{
    // how names one of four routes: Ctrl+V, Shift+Insert, the window's Edit menu, or the field's
    // own context menu. typed is entered first, so a paste can complete an existing text or be
    // refused after it. A refused paste leaves typed as it was: "AB" stays "AB" with its light red
    // base, and an empty field stays white.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("colour");

    const quint32 green = ReferenceInput::kLightGreen;
    QTest::newRow("line end, Ctrl+V") << ""
                                      << "ABCDE12345\n"
                                      << "Ctrl+V" << kTen << green;
    QTest::newRow("blanks, Edit menu") << ""
                                       << "  ABCDE12345  "
                                       << "Edit menu" << kTen << green;
    QTest::newRow("CR LF around, Shift+Insert") << ""
                                                << "\r\nABCDE12345\r\n"
                                                << "Shift+Insert" << kTen << green;
    QTest::newRow("tab and line end, the field's menu") << ""
                                                        << "\tABCDE12345 \n"
                                                        << "field menu" << kTen << green;
    // "ABCDE" typed, plus "12345" from the clipboard once its CR LF is trimmed, makes ten: green.
    QTest::newRow("the rest of a reference") << "ABCDE"
                                             << "12345\r\n"
                                             << "Ctrl+V" << kTen << green;
    // Trimming removes blanks only at the ends. The inner blank counts, so "ABC DE123" has nine
    // characters and is red.
    QTest::newRow("a blank inside stays") << ""
                                          << " ABC DE123\n"
                                          << "Ctrl+V"
                                          << "ABC DE123" << ReferenceInput::kLightRed;
    // Eleven characters after trimming are more than the field takes, so nothing is inserted and
    // the field stays empty and white.
    QTest::newRow("eleven, still refused") << ""
                                           << "ABCDE123456\n"
                                           << "Ctrl+V"
                                           << "" << ReferenceInput::kWhite;
    // Only white space: trimmed to nothing, the paste adds nothing, and "AB" keeps its red base.
    QTest::newRow("white space only") << "AB"
                                      << " \r\n "
                                      << "Edit menu"
                                      << "AB" << ReferenceInput::kLightRed;
    // Ten characters once trimmed, but a line end inside: refused whole, as
    // an overlong paste is, however it is pasted.
    QTest::newRow("line end inside, Ctrl+V") << ""
                                             << "K7N2X\nQ4TA"
                                             << "Ctrl+V"
                                             << "" << ReferenceInput::kWhite;
    QTest::newRow("CR LF inside and around, the field's menu") << ""
                                                               << "\r\nK7N2\r\nQ4TA\r\n"
                                                               << "field menu"
                                                               << "" << ReferenceInput::kWhite;
    QTest::newRow("line end inside, after typing, Edit menu") << "AB"
                                                              << "K7N\nQ4"
                                                              << "Edit menu"
                                                              << "AB" << ReferenceInput::kLightRed;
    QTest::newRow("CR inside, Shift+Insert") << ""
                                             << "K7N2X\rQ4TA"
                                             << "Shift+Insert"
                                             << "" << ReferenceInput::kWhite;
    QTest::newRow("line separator inside, Ctrl+V") << "" << QStringLiteral("K7N2X\u2028Q4TA") << "Ctrl+V"
                                                   << "" << ReferenceInput::kWhite;
    // Any other control character inside, C0, DEL or C1: refused whole too.
    const struct {
        const char *name;
        QString clipboard;
    } controls[] = {
        {"tab", QStringLiteral("K7N2X\tQ4TA")},        {"NUL", QString::fromUtf16(u"K7N2X\0Q4TA", 10)},
        {"escape", QStringLiteral("K7N2X\u001BQ4TA")}, {"DEL", QStringLiteral("K7N2X\u007FQ4TA")},
        {"C1 CSI", QStringLiteral("K7N2X\u009BQ4TA")},
    };
    for (const auto &control : controls)
        QTest::addRow("%s inside, Ctrl+V", control.name) << "" << control.clipboard << "Ctrl+V"
                                                         << "" << ReferenceInput::kWhite;
    // Format characters are drawn as nothing, or turn the text around, yet
    // would be sent with the reference: refused whole, around it or inside.
    const struct {
        const char *name;
        QString clipboard;
    } invisible[] = {
        {"zero-width space inside", QStringLiteral("K7N2X\u200BQ4TA")},
        {"byte order mark before", QStringLiteral("\uFEFFK7N2XQ4TA")},
        {"left-to-right mark after", QStringLiteral("K7N2XQ4TA\u200E")},
        {"right-to-left mark inside", QStringLiteral("K7N2\u200FXQ4TA")},
        {"left-to-right embedding inside", QStringLiteral("K7N2X\u202AQ4TA")},
        {"right-to-left override inside", QStringLiteral("K7N\u202E2XQ4TA")},
        {"language tag, beyond 16 bits", QStringLiteral("K7N2XQ4T\U000E0041")},
    };
    for (const auto &format : invisible)
        QTest::addRow("%s, Ctrl+V", format.name) << "" << format.clipboard << "Ctrl+V"
                                                 << "" << ReferenceInput::kWhite;
    QTest::newRow("right-to-left override, after typing, the field's menu")
        << "AB" << QStringLiteral("\u202EK7N") << "field menu"
        << "AB" << ReferenceInput::kLightRed;
    QTest::newRow("tab inside, after typing, the field's menu") << "AB"
                                                                << "K7N\tQ4"
                                                                << "field menu"
                                                                << "AB" << ReferenceInput::kLightRed;
}

// A reference pasted through the clipboard loses the white space and line
// ends around it before the ten-character rule judges it, however it is pasted.
void TestMainWindow::pasteTrimmed()
{
    QFETCH(QString, typed);
    QFETCH(QString, clipboard);
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(quint32, colour);

    MainWindow *window = desk->shownMainWindow();
    QLineEdit *field = window->ReferenceField();
    // The field must already have the focus when the window shows (see readyToTypeWhenShown). The
    // two keyboard routes send their keys straight to the field.
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClicks(field, typed);
    QGuiApplication::clipboard()->setText(clipboard);
    if (how == u"Ctrl+V") {
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    } else if (how == u"Shift+Insert") {
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (how == u"Edit menu") {
        // MenuKit::choose returns an empty string on success and a description otherwise; the
        // description becomes the failure message.
        const QString failure =
            MenuKit::choose(window, QStringLiteral("EditMenu"), QStringLiteral("EditPaste"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    } else {
        // What a right-click on the field delivers to it.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, field->rect().center(),
                                     field->mapToGlobal(field->rect().center()));
        QCoreApplication::sendEvent(field, &rightClick);
        QMenu *menu = nullptr;
        // The wait ends as soon as a popup is active. The assignment inside the lambda leaves menu
        // pointing at it.
        QVERIFY(QTest::qWaitFor(
            [&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, kWaitMs));
        const QList<QAction *> items = menu->actions();
        // Matched by the start of its text, since the item may carry its shortcut after a tab. tr
        // uses QLineEdit's context, which is the context of the field's standard menu.
        const auto paste = std::find_if(items.begin(), items.end(), [](const QAction *item) {
            return item->text().startsWith(QLineEdit::tr("&Paste"));
        });
        QVERIFY(paste != items.end() && (*paste)->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(*paste).center());
        // Waits until the popup has closed, so the next row does not start with a menu open.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), kWaitMs);
    }
    QCOMPARE(field->text(), text);
    QCOMPARE(baseColour(field), colour);
    // The clipboard keeps what was copied.
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

// Undo takes back a paste and nothing typed before it, as with any paste.
void TestMainWindow::pasteUndoneAlone()
{
    MainWindow *window = desk->shownMainWindow();
    QLineEdit *field = window->ReferenceField();
    // "CDE\n" is trimmed to "CDE" and appended to "AB". One Ctrl+Z removes only that, so the paste
    // is one undo step of its own, apart from the typing.
    QTest::keyClicks(field, QStringLiteral("AB"));
    QGuiApplication::clipboard()->setText(QStringLiteral("CDE\n"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("ABCDE"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("AB"));
}

void TestMainWindow::disabledControlsChangeNothing()
{
    MainWindow *window = desk->shownMainWindow();
    window->MainKeyboard()->show();
    QLineEdit *field = window->ReferenceField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ABC"));
    // The watch list's order does not matter: names are recorded in the order the events arrive.
    EnabledOrder order(
        {window->ReferenceField(), window->PopupMenu1(), window->MainKeyboard(), window->PrintButton()});

    // While the host has the request controls disabled, typing, a key and Del all leave the field
    // at "ABC". The host reads the same text back. Enabling the controls again lets key clicks
    // edit the field once more.
    desk->host.setRequestControlsEnabled(false);
    QCOMPARE(order.names, QStringList({"PrintButton", "MainKeyboard", "PopupMenu1", "ReferenceField"}));
    QTest::keyClicks(field, QStringLiteral("DEF"));
    QTest::mouseClick(window->G_Button(), Qt::LeftButton);
    QTest::mouseClick(window->Del_Button(), Qt::LeftButton);
    QCOMPARE(field->text(), QStringLiteral("ABC"));
    QCOMPARE(desk->host.referenceText(), QStringLiteral("ABC"));

    order.names.clear();
    desk->host.setRequestControlsEnabled(true);
    QCOMPARE(order.names, QStringList({"PrintButton", "MainKeyboard", "PopupMenu1", "ReferenceField"}));
    QTest::mouseClick(window->G_Button(), Qt::LeftButton);
    QCOMPARE(field->text(), QStringLiteral("ABCG"));
}

void TestMainWindow::heldControlsStayOutOfUse_data()
{
    QTest::addColumn<bool>("askedAtLettingGo"); // what the print road last asked
    QTest::newRow("in use") << true;
    QTest::newRow("out of use") << false;
}

// Held, the controls stay out of use whatever the print road asks meanwhile
// (a fetch that ends gives them back); let go, they take what it last asked.
void TestMainWindow::heldControlsStayOutOfUse()
{
    QFETCH(bool, askedAtLettingGo);
    MainWindow *window = desk->shownMainWindow();
    EnabledOrder order(
        {window->ReferenceField(), window->PopupMenu1(), window->MainKeyboard(), window->PrintButton()});
    // Runs on every exit from the function, a failed check included, so a held state never carries
    // into the next row.
    const auto restore = qScopeGuard([this] {
        desk->host.setRequestControlsHeld(false);
        desk->host.setRequestControlsEnabled(true);
    });

    desk->host.setRequestControlsHeld(true);
    QCOMPARE(order.changes, kControlsOff);
    // Three requests while held, ending with the row's value. None of them records a change, and
    // only the last decides the state at release.
    desk->host.setRequestControlsEnabled(false);
    desk->host.setRequestControlsEnabled(true);
    desk->host.setRequestControlsEnabled(askedAtLettingGo);
    QCOMPARE(order.changes, kControlsOff);
    for (const QWidget *control : requestControls(window))
        QVERIFY(!control->isEnabled());

    order.changes.clear();
    desk->host.setRequestControlsHeld(false);
    // Released after a last request of true, the four come back on in order. After false they are
    // already off, so nothing changes.
    QCOMPARE(order.changes, askedAtLettingGo ? kControlsOn : QStringList());
}

void TestMainWindow::serialList_data()
{
    // row is the row asked for and selected the row expected. A row inside the list is taken; a
    // row past the end or a negative row clears the selection. With no ports every request gives
    // −1.
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("selected");

    const QStringList three{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/pts/7"};
    QTest::newRow("none") << QStringList() << 0 << -1;
    QTest::newRow("three, first") << three << 0 << 0;
    QTest::newRow("three, last") << three << 2 << 2;
    QTest::newRow("three, past the end") << three << 3 << -1;
    QTest::newRow("three, negative") << three << -1 << -1;
}

void TestMainWindow::serialList()
{
    QFETCH(QStringList, ports);
    QFETCH(int, row);
    QFETCH(int, selected);

    desk->setPorts(ports);
    MainWindow *window = MainWindow::instance();
    QComboBox *list = window->PopupMenu1();
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->itemText(i);
    QCOMPARE(rows, ports);
    // Row 1 is selected first, so a refused row has to clear an existing selection rather than
    // merely leave none in place. With no ports there is no row 1 to select either.
    desk->host.selectSerialPortRow(1);
    desk->host.selectSerialPortRow(row);
    QCOMPARE(list->currentIndex(), selected);
    // No selection goes with an empty currentText.
    QCOMPARE(list->currentText(), selected < 0 ? QString() : ports.at(selected));
}

// The system's ports are walked once per window: the opening selects the
// configured row of the listing the list shows, even when the ports change
// while the window is built.
void TestMainWindow::oneListingForListAndOpening()
{
    int walks = 0;
    SerialPortDirectory::setIncludeSystemPorts(true);
    // Each walk finds one port fewer: a second walk would disagree with the list.
    SerialPortDirectory::setSystemPortSource([&walks] {
        // mid(walks++) drops one more port on each call. The first walk gives three ports and a
        // second would give two, so a list built from two walks would not match the rows below.
        return QStringList{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}.mid(walks++);
    });
    // Puts the directory's defaults back on every exit, so later tests see only the ports they
    // set.
    const auto restore = qScopeGuard([] {
        SerialPortDirectory::setSystemPortSource({});
        SerialPortDirectory::setIncludeSystemPorts(false);
    });
    desk->setPorts({"/dev/pts/7"});
    // Row 3 is the fourth entry: the system ports come first and the configured "/dev/pts/7" after
    // them.
    desk->app.SerialPort = QStringLiteral("3");

    QComboBox *list = MainWindow::instance()->PopupMenu1();
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->itemText(i);
    QCOMPARE(rows, QStringList({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/pts/7"}));
    QCOMPARE(list->currentIndex(), 3);
    // One walk served both the list and the opening's choice of row.
    QCOMPARE(walks, 1);
}

// The system's ports are walked once the start message is up and its loop has
// nothing left to do, not before it shows; answered at once, the opening walks
// them itself. Either way the list is whole and the row selected after it.
void TestMainWindow::portsListedWhileStartMessageIsRead_data()
{
    QTest::addColumn<bool>("read");
    QTest::newRow("answered at once") << false;
    QTest::newRow("read for a while") << true;
}

void TestMainWindow::portsListedWhileStartMessageIsRead()
{
    // walksAtShow is taken the first time the start message shows, before any nested loop runs,
    // and it must be 0. In the read row the hook spins its own event loop, checking every 10 ms,
    // until a walk has happened or kWaitMs has passed, then records the list as it stands.
    // Afterwards the list holds the two system ports and the configured one, row 2 is selected,
    // and a 20 ms wait shows no second walk.
    QFETCH(bool, read);
    int walks = 0;
    SerialPortDirectory::setIncludeSystemPorts(true);
    SerialPortDirectory::setSystemPortSource([&walks] {
        ++walks;
        return QStringList{"/dev/ttyS0", "/dev/ttyS1"};
    });
    const auto restore = qScopeGuard([] {
        SerialPortDirectory::setSystemPortSource({});
        SerialPortDirectory::setIncludeSystemPorts(false);
    });
    desk->setPorts({"/dev/pts/7"});
    desk->app.SerialPort = QStringLiteral("2");

    int walksAtShow = -1;
    int walksWhileRead = -1;
    QStringList rowsWhileRead;
    desk->notifier.whileShown = [&](const QString &text) {
        // Ignores other messages and any later showing of the start message.
        if (text != Desk::kStartMessage || walksAtShow >= 0)
            return;
        walksAtShow = walks;
        if (!read)
            return;
        // The box's own loop, asleep between the user's events, until the
        // walk has come (or long after it should have).
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (walks > 0)
                loop.quit();
        });
        look.start(10);
        // Upper bound on the nested loop, so a walk that never comes fails the comparison below
        // rather than hanging the run.
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        walksWhileRead = walks;
        // The opening is still running at this point, so the list is read from the window through
        // openWindow().
        for (int i = 0; i < MainWindow::openWindow()->PopupMenu1()->count(); ++i)
            rowsWhileRead << MainWindow::openWindow()->PopupMenu1()->itemText(i);
    };
    QComboBox *list = MainWindow::instance()->PopupMenu1();
    // The hook captures locals by reference, so it is removed before they go out of scope.
    desk->notifier.whileShown = {};

    const QStringList all{"/dev/ttyS0", "/dev/ttyS1", "/dev/pts/7"};
    QCOMPARE(walksAtShow, 0);
    if (read) {
        QCOMPARE(walksWhileRead, 1);
        QCOMPARE(rowsWhileRead, all);
    }
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->itemText(i);
    QCOMPARE(rows, all);
    QCOMPARE(list->currentIndex(), 2);
    QTest::qWait(20);
    // After 20 ms of further events the count is still 1 and the list still has three rows, so no
    // later walk refilled it.
    QCOMPARE(walks, 1);
    QCOMPARE(list->count(), 3);
}

// One window while it is open, and one opening per window: a call from inside
// the opening reaches the window being opened and never builds a second.
void TestMainWindow::oneWindowWhileOpen()
{
    desk->setPorts({"/dev/ttyS0", "/dev/ttyS1"});
    bool askedInside = false;
    MainWindow *fromInside = nullptr;
    desk->notifier.whileShown = [&](const QString &) {
        // std::exchange sets the flag and returns its old value, so only the first message box
        // calls instance().
        if (!std::exchange(askedInside, true))
            fromInside = MainWindow::instance();
    };
    // A QPointer becomes null when its object is deleted, which shows whether closing destroyed
    // the window.
    QPointer<MainWindow> first = MainWindow::instance();
    desk->notifier.whileShown = {};
    QVERIFY(first);
    QCOMPARE(fromInside, first.data());
    QCOMPARE(MainWindow::instance(), first.data());
    // A second show request through the host finds the open window and does not build another.
    desk->host.showMainWindow();
    QCOMPARE(MainWindow::openWindow(), first.data());
    const auto windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](const QWidget *w) { return qobject_cast<const MainWindow *>(w) != nullptr; }),
             1);
    QCOMPARE(first->PopupMenu1()->count(), 2); // filled once
    QCOMPARE(desk->openings(), 1);
    QCOMPARE(desk->notifier.messages.size(), 1);

    // Closing deletes the window and runs no opening. The next instance() then builds a second
    // window with its own opening, filled list, status text and menu bar.
    QVERIFY(Desk::closeMainWindow());
    QVERIFY(first.isNull());
    QVERIFY(!MainWindow::openWindow());
    QCOMPARE(desk->openings(), 1); // closing opens nothing
    MainWindow *second = MainWindow::instance();
    QVERIFY(second);
    QCOMPARE(MainWindow::instance(), second);
    QCOMPARE(desk->openings(), 2);
    QVERIFY(second->isVisible()); // its own opening showed it
    QCOMPARE(second->PopupMenu1()->count(), 2);
    QCOMPARE(second->PopupMenu1()->currentIndex(), 0);
    QCOMPARE(second->AppStatusLabel()->text(), QStringLiteral("Ready."));
    QCOMPARE(MenuKit::layoutOf(second->menuWidget()), MenuKit::layoutOf(MenuBar1::instance()));
}

void TestMainWindow::hostNeverBuildsAWindow()
{
    // With no window open, each host call here returns without building one, and referenceText
    // reads empty.
    QVERIFY(Desk::closeMainWindow());
    desk->host.setStatusColour(UiHost::kRed);
    desk->host.setStatusText(QStringLiteral("Ready."));
    desk->host.setRequestControlsEnabled(false);
    desk->host.setKeyboardVisible(true);
    desk->host.setMainWindowHeight(150);
    desk->host.selectSerialPortRow(0);
    QCOMPARE(desk->host.referenceText(), QString());
    QVERIFY(!MainWindow::openWindow());

    // On the open window the status line takes the colour, then the text.
    MainWindow *window = MainWindow::instance();
    desk->host.setStatusColour(UiHost::kRed);
    desk->host.setStatusText(QStringLiteral("Quorvane Error: NO SUCH BOOKING"));
    QCOMPARE(window->AppStatusLabel()->text(), QStringLiteral("Quorvane Error: NO SUCH BOOKING"));
    QCOMPARE(textColour(window->AppStatusLabel()), UiHost::kRed);
    desk->host.setStatusText(QStringLiteral("Ready."));
    QCOMPARE(textColour(window->AppStatusLabel()), UiHost::kRed); // text alone keeps the colour
}

// The options window outlives a closed main window. Its mode switch builds a
// new one: the list filled, the opening run (the printer loaded again), laid
// out for the new mode, and its own service client, which serves a print. A
// second press finds that window and opens nothing more.
void TestMainWindow::modeSwitchBringsBackAClosedWindow()
{
    PrinterEmulator printer;
    QString error;
    QVERIFY2(printer.start(&error), qPrintable(error));
    // Clears the printer's port on every exit, so a later test does not find it taken.
    const auto releasePort = qScopeGuard([] { Newbury::Initialise(QString()); });
    // The emulator answers every command: a wide time-out only keeps a loaded
    // machine from looking like a silent printer.
    Newbury::setTimeOut(std::chrono::milliseconds(kWaitMs));
    App &app = desk->app;
    app.FormatNames = {QStringLiteral("X01")};
    // Reads the data set for format X01, so the opening has a table to load. loaded is the name
    // the emulator should hold afterwards.
    app.ParseXML();
    desk->setPorts({printer.devicePath()});
    app.SerialPort = QStringLiteral("0");
    // Loading at start-up makes each opening send the table, so the emulator's slots show whether
    // the new window's opening ran.
    app.StartUpLoadPECTABS = true;
    app.SoftwareMode = QStringLiteral("Desktop");
    const QStringList loaded{App::FormatToPECTAB(QStringLiteral("X01"))};

    QVERIFY(desk->shownMainWindow());
    QCOMPARE(printer.pectabSlots().keys(), loaded);
    OptionsWindow *options = OptionsWindow::instance();
    QVERIFY(QTest::qWaitForWindowExposed(options, kWaitMs));
    QVERIFY(Desk::closeMainWindow());
    QVERIFY(options->isVisible()); // the program stays up
    // The emulator forgets what the first opening loaded, so the check after the switch sees only
    // the new opening's load.
    printer.reset();
    const int openings = desk->openings();
    // The window went with a fetch out, and an installer hand-off is under way.
    desk->host.setRequestControlsEnabled(false);
    desk->host.setRequestControlsHeld(true);

    QTest::mouseClick(options->PushButtonMode(), Qt::LeftButton);
    QPointer<MainWindow> window = MainWindow::openWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // Held while the hand-off lasts; then in use, as no fetch of the new window is out.
    const auto inUse = [&] {
        return QList<bool>{window->PrintButton()->isEnabled(), window->MainKeyboard()->isEnabled(),
                           window->PopupMenu1()->isEnabled(), window->ReferenceField()->isEnabled()};
    };
    // All four are off: the hold wins over the request state.
    QCOMPARE(inUse(), QList<bool>(4, false));
    desk->host.setRequestControlsHeld(false);
    // Releasing the hold brings all four back, although the host's last request was to disable
    // them.
    QCOMPARE(inUse(), QList<bool>(4, true));
    QCOMPARE(desk->openings(), openings + 1);
    QCOMPARE(window->PopupMenu1()->count(), 1);
    QCOMPARE(window->PopupMenu1()->currentIndex(), 0);
    QCOMPARE(printer.pectabSlots().keys(), loaded);
    QCOMPARE(window->AppStatusLabel()->text(), QStringLiteral("Ready."));
    // The switch turned the desktop mode into kiosk mode, so the keyboard shows, the content is
    // 450 high and the button now offers the other mode.
    QCOMPARE(app.SoftwareMode, QStringLiteral("Kiosk"));
    QVERIFY(window->MainKeyboard()->isVisible());
    QCOMPARE(window->centralWidget()->height(), 450);
    QCOMPARE(options->PushButtonMode()->text(), QStringLiteral("Switch To Desktop Mode"));

    // A second press, made in kiosk mode, finds the open window. It runs no opening and sends the
    // printer no frame, and it turns the layout back to desktop.
    const qsizetype frames = printer.received().size();
    QTest::mouseClick(options->PushButtonMode(), Qt::LeftButton);
    QCOMPARE(MainWindow::openWindow(), window.data());
    QCOMPARE(desk->openings(), openings + 1);
    QCOMPARE(printer.received().size(), frames);
    const auto windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](const QWidget *w) { return qobject_cast<const MainWindow *>(w) != nullptr; }),
             1);
    QVERIFY(!window->MainKeyboard()->isVisible());
    QCOMPARE(window->centralWidget()->height(), 150);

    // The live client is the new window's: the fetch goes out on its
    // connection and the print's report is acknowledged through it.
    QCOMPARE(ServiceClient::instance(), window->MainWindowFetchSocket()->parent());
    QuorvaneStub &stub = service();
    app.ApiKey = QStringLiteral("TESTAPIKEY");
    app.CCSTXEnvironment = QStringLiteral("Live");
    app.CCSTXLiveFrom = QStringLiteral("2000-01-01");
    // The notifier's answers feed its questions in order; the single true answers the print
    // confirmation.
    desk->notifier.answers = {true};
    const auto restorePrint = qScopeGuard([] { PrintRun::setPrintFunction({}); });
    // Stands in for the printer's part and reports success. The guard above puts the default back.
    PrintRun::setPrintFunction([](const QString &, RecordSet *, RecordSet *, const QString &, const QString &,
                                  const QString &) { return true; });
    // A taken request: the four go off and come back, eight changes in all.
    QCOMPARE(pressPrint(kAfterReopen, true), kControlsOff + kControlsOn);
    QTRY_COMPARE_WITH_TIMEOUT(jobStatuses(), QStringList{"COMPLETED"}, kWaitMs);
    // 7001 is the one coupon service() books for each reference.
    QCOMPARE(stub.printedCoupons(kAfterReopen), QStringList{"7001"});
    QCOMPARE(MainWindow::openWindow(), window.data());
}

// The service's own text reaches the status line: it is shown as written, on
// one line, never read as markup.
void TestMainWindow::statusLineShowsTextAsWritten()
{
    const MainWindow *window = MainWindow::instance();
    const QString text =
        QStringLiteral("Quorvane Error: <h1>Booking</h1> <a href=\"https://example.invalid/\">gone</a>");
    desk->host.setStatusColour(UiHost::kRed);
    desk->host.setStatusText(text);
    const QLabel *status = window->AppStatusLabel();
    QCOMPARE(status->text(), text);
    // Less than two font lines high, so the text takes one line and does not wrap.
    QVERIFY2(status->sizeHint().height() < 2 * status->fontMetrics().height(),
             qPrintable(QStringLiteral("%1 px high").arg(status->sizeHint().height())));
    // At least as wide as the raw text, tags included, so the markup is laid out as characters and
    // not rendered.
    QVERIFY(status->sizeHint().width() >= status->fontMetrics().horizontalAdvance(text));
}

void TestMainWindow::statusLineIsOneLine_data()
{
    // line is the text the label should draw. A line end, a CR LF pair and the paragraph separator
    // each become one blank. wide repeats a sentence four times after the prefix. Its line-ends
    // variant turns each ". " into ".\n", which drawn as blanks gives back wide itself, so both
    // rows expect the same line.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("elided");

    const QString wide =
        QStringLiteral("Quorvane Error: ") +
        QStringLiteral("The booking could not be found on the ticketing service. ").repeated(4);
    QTest::newRow("fits") << "Ready."
                          << "Ready." << false;
    QTest::newRow("line end") << "Quorvane Error: Booking not found.\nPlease try again."
                              << "Quorvane Error: Booking not found. Please try again." << false;
    QTest::newRow("CR LF") << "Quorvane Error: Booking\r\nnot found"
                           << "Quorvane Error: Booking not found" << false;
    QTest::newRow("paragraph separator")
        << QStringLiteral("Quorvane Error: A\u2029B") << "Quorvane Error: A B" << false;
    QTest::newRow("wider than the line") << wide << wide << true;
    QTest::newRow("wide, with line ends")
        << QString(wide).replace(QStringLiteral(". "), QStringLiteral(".\n")) << wide << true;
}

// The status line draws one line whatever the service sends: line ends as
// blanks, and a text too wide for it cut at its end, so its start shows. Its
// text stays as it was set.
void TestMainWindow::statusLineIsOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(bool, elided);

    MainWindow *window = desk->shownMainWindow();
    desk->host.setStatusColour(UiHost::kRed);
    desk->host.setStatusText(text);
    // shownText belongs to StatusLabel, so the cast must succeed.
    auto *status = qobject_cast<StatusLabel *>(window->AppStatusLabel());
    QVERIFY(status);
    QCOMPARE(status->text(), text);
    const QString shown = status->shownText();
    const QFontMetrics metrics = status->fontMetrics();
    // What is drawn fits the label's width, whether elided or not.
    QVERIFY2(metrics.horizontalAdvance(shown) <= status->width(), qPrintable(shown));
    if (elided) {
        // Elided at the end: the last character is U+2026, and what precedes it is a prefix of the
        // expected line, so the error prefix stays readable.
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY(line.startsWith(shown.chopped(1)));
        QVERIFY(shown.startsWith(QStringLiteral("Quorvane Error:")));
    } else {
        QCOMPARE(shown, line);
    }

    // What is drawn is that one line, as a plain label of the same look draws it.
    QLabel plain(shown, window->centralWidget());
    plain.setTextFormat(Qt::PlainText);
    plain.setGeometry(status->geometry());
    plain.setFont(status->font());
    plain.setPalette(status->palette());
    plain.setAlignment(status->alignment());
    plain.show();
    QCOMPARE(status->grab().toImage(), plain.grab().toImage());

    // A narrower line is elided anew for its width.
    status->resize(300, status->height());
    const QString narrow = status->shownText();
    QVERIFY2(metrics.horizontalAdvance(narrow) <= 300, qPrintable(narrow));
    // The first eight characters survive any elision at 300 px.
    QVERIFY2(narrow.startsWith(line.left(8)), qPrintable(narrow));
    // The drawn line is unchanged exactly when the line fits in 300 px: "Ready." stays whole,
    // while the wide rows are elided.
    QCOMPARE(narrow == line, metrics.horizontalAdvance(line) <= 300);
}

void TestMainWindow::quitKeepsWindowHidden_data()
{
    // loadPectabs makes the opening load the tables at start-up on a port nothing answers, which
    // ends in a failure message and a quit. quitAtStartMessage asks to quit from inside the start
    // message instead. lastMessage is the last message the notifier showed.
    QTest::addColumn<bool>("loadPectabs");
    QTest::addColumn<bool>("quitAtStartMessage");
    QTest::addColumn<QString>("lastMessage");

    // No printer: the PECTAB load fails on a port that cannot be opened.
    QTest::newRow("PECTAB load fails") << true << false << "Failed to load PECTABS. Exiting...";
    QTest::newRow("quit asked at the start message") << false << true << Desk::kStartMessage;
}

// A quit asked inside the opening ends it before the window is laid out or
// shown, and the application's own request to show it shows nothing.
void TestMainWindow::quitKeepsWindowHidden()
{
    QFETCH(bool, loadPectabs);
    QFETCH(bool, quitAtStartMessage);
    QFETCH(QString, lastMessage);

    desk->app.StartUpLoadPECTABS = loadPectabs;
    // A port no printer answers on: were the opening to go on, it would select row 0.
    desk->setPorts({desk->dir.filePath(QStringLiteral("switched-off-printer"))});
    if (quitAtStartMessage)
        desk->notifier.whileShown = [](const QString &) { Quit::request(0); };
    MainWindowShows shown;
    QPointer<MainWindow> window = MainWindow::instance();
    desk->notifier.whileShown = {};

    // Either way the quit was requested with exit code 0, and the window object still exists.
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QVERIFY(window);
    QCOMPARE(desk->notifier.messages.first(), Desk::kStartMessage);
    QCOMPARE(desk->notifier.messages.last(), lastMessage);
    // A show request after the quit neither shows this window nor builds a new one, and the
    // watcher saw no show at any point.
    desk->host.showMainWindow();
    QCOMPARE(MainWindow::instance(), window.data());
    QCOMPARE(desk->openings(), 1);
    QVERIFY(!window->isVisible());
    QCOMPARE(shown.shows, QStringList());
    // Neither laid out nor recovered.
    QVERIFY(!window->MainKeyboard()->isVisibleTo(window));
    QCOMPARE(window->PopupMenu1()->currentIndex(), -1);
    QCOMPARE(window->AppStatusLabel()->text(), QString());
}

QStringList TestMainWindow::jobStatuses() const
{
    QStringList statuses;
    // select gives no value when the query fails, and the list is then empty. A QTRY comparison
    // that expects jobs keeps waiting on an empty list until its time-out.
    std::optional<RecordSet> rows =
        desk->app.BramholtDb->select(QStringLiteral("SELECT Job_Status FROM Jobs ORDER BY Job_ID"));
    for (; rows && !rows->eof(); rows->moveNext())
        statuses << rows->field(QStringLiteral("Job_Status"));
    return statuses;
}

// On the first call it starts the stub with the three references booked, each with one FARE
// coupon, 7001 in format X01. A stub that cannot start ends the run through qFatal. Every call
// then points Config at the stub's URL and CA file, sets the gateway key, and clears scripted
// faults and the untrusted-certificate mode an earlier test may have left.
QuorvaneStub &TestMainWindow::service()
{
    if (!stub) {
        stub = std::make_unique<QuorvaneStub>();
        for (const QString &reference : {kBooked, kPrintedOnce, kAfterReopen}) {
            QuorvaneStub::Coupon coupon;
            coupon.attributes = {
                {"id", "7001"}, {"type", "FARE"}, {"ccstFormat", "X01"}, {"orderNumber", "1"}};
            stub->addBooking({reference, {coupon}});
        }
        QString error;
        if (!stub->start(&error))
            qFatal("The service stub did not start: %s", qPrintable(error));
        // Taken after the stub has started but before Config is changed, so cleanupTestCase
        // restores the settings from before the stub.
        savedConfig = Config::current();
    }
    Config &config = Config::current();
    config.QuorvaneURL = stub->url().toString();
    config.CACertificates = stub->caPath();
    config.LiveGatewayKey = QStringLiteral("L").repeated(40);
    stub->clearFaults();
    stub->setUntrustedCertificate(false);
    return *stub;
}

QStringList TestMainWindow::pressPrint(const QString &reference, bool taken)
{
    MainWindow *window = desk->shownMainWindow();
    window->MainKeyboard()->show();
    window->ReferenceField()->setFocus();
    QTest::keyClicks(window->ReferenceField(), reference);
    // The watcher is installed after the reference is typed, so it records only the changes the
    // click causes.
    EnabledOrder order(requestControls(window));
    QTest::mouseClick(window->PrintButton(), Qt::LeftButton);
    // A taken request ends with the four back in use; a refusal never took them.
    if (taken && !QTest::qWaitFor([&] { return order.changes.size() >= 8; }, kWaitMs))
        qWarning("The request controls did not come back");
    return order.changes;
}

void TestMainWindow::printRequestProtocol_data()
{
    // setUp picks what is arranged before Print. status, malformed and drop script a fault on the
    // fetch path. environment and future set a non-Live environment or a live-from date still to
    // come. print runs a real print run, and pending leaves a database change open. Empty leaves
    // the stub as it is. taken says whether the click takes the four controls out of use; a wrong
    // length is refused at once and never takes them. message, when not empty, is the start of the
    // notifier's last message.
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<quint32>("colour");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");

    const quint32 red = UiHost::kRed;
    const quint32 green = UiHost::kGreen;
    QTest::newRow("nine characters") << "ABCDE1234" << true << "" << false << red
                                     << "The reference you have entered is not the correct length."
                                     << "";
    // The leading blank makes ten characters that trim to nine, so the reference is still the
    // wrong length.
    QTest::newRow("a blank and nine") << " ABCDE1234" << true << "" << false << red
                                      << "The reference you have entered is not the correct length."
                                      << "";
    // "Ready." is the opening's: the answer No leaves the status line alone.
    QTest::newRow("No to the confirmation") << kBooked << false << "" << true << green << "Ready."
                                            << "";
    QTest::newRow("data set not Live")
        << kBooked << true << "environment" << true << red
        << "Bramholt can't print anything as the <ASSIST_ENVIRONMENT> in its XML is not set to Live."
        << "";
    QTest::newRow("data set not yet in force")
        << kBooked << true << "future" << true << red
        << "Bramholt can't print anything as the <LIVE_FROM> date in its XML has not arrived."
        << "";
    QTest::newRow("stored and printed") << kPrintedOnce << true << "print" << true << green << "Ready."
                                        << "";
    // The stub has no booking for this reference; its error text reaches the status line in red.
    QTest::newRow("error reply") << "ZZZZZ99999" << true << "" << true << red
                                 << "Quorvane Error: Booking not found"
                                 << "";
    // The status line stays green on "Talking to Quorvane..." while the message box reports that
    // the answer cannot be used.
    QTest::newRow("status 500") << kBooked << true << "status" << true << green << "Talking to Quorvane..."
                                << kUnusable;
    QTest::newRow("body not XML") << kBooked << true << "malformed" << true << green
                                  << "Talking to Quorvane..." << kUnusable;
    QTest::newRow("connection dropped")
        << kBooked << true << "drop" << true << green << "Ready." << kFetchFailed;
    QTest::newRow("storage failure") << kBooked << true << "pending" << true << green
                                     << "Talking to Quorvane..."
                                     << "";
}

// The four request controls leave use once Print accepts a reference and come
// back, together and in order, with every outcome of the request.
void TestMainWindow::printRequestProtocol()
{
    QFETCH(QString, reference);
    QFETCH(bool, yes);
    QFETCH(QString, setUp);
    QFETCH(bool, taken);
    QFETCH(quint32, colour);
    QFETCH(QString, status);
    QFETCH(QString, message);

    QStringList controlsAtPrint;
    const auto restorePrint = qScopeGuard([] { PrintRun::setPrintFunction({}); });
    QuorvaneStub &stub = service();
    App &app = desk->app;
    // ParseXML runs only when the data set has no formats yet, so later print rows reuse them.
    if (setUp == u"print" && !app.Formats) {
        // The run prints only a fare whose format the shipped data set holds.
        app.FormatNames = {QStringLiteral("X01")};
        app.ParseXML();
    }
    app.ApiKey = QStringLiteral("TESTAPIKEY");
    app.CCSTXEnvironment = setUp == u"environment" ? QStringLiteral("Test") : QStringLiteral("Live");
    app.CCSTXLiveFrom = setUp == u"future" ? QStringLiteral("2999-01-01") : QStringLiteral("2000-01-01");
    desk->notifier.answers = {yes};
    // Faults are scripted on the trimmed reference's path, the one the fetch requests, such as
    // "/coupons/ABCDE12345".
    const QString fetchPath = QStringLiteral("/coupons/") + reference.trimmed();
    if (setUp == u"status") {
        auto fault = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Status, "GET", fetchPath);
        fault.status = 500;
        stub.scriptFault(fault);
    } else if (setUp == u"malformed") {
        stub.scriptFault(
            QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::MalformedXml, "GET", fetchPath));
    } else if (setUp == u"drop") {
        stub.scriptFault(QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Drop, "GET", fetchPath, 0));
    } else if (setUp == u"print") {
        // The printer's part: the run itself, its marks and its report are real.
        PrintRun::setPrintFunction([&](const QString &, RecordSet *, RecordSet *, const QString &,
                                       const QString &, const QString &) {
            // Runs inside the fetch's handling, so it records the four controls as they stand
            // while the print happens.
            const MainWindow *window = MainWindow::openWindow();
            for (const QWidget *control : requestControls(window))
                controlsAtPrint << enabledMark(control);
            return true;
        });
    } else if (setUp == u"pending") {
        // Another change still pending on the connection refuses the store.
        QVERIFY(
            app.BramholtDb->execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES ('Probe', 'x')")));
    }

    const QStringList changes = pressPrint(reference, taken);
    QCOMPARE(changes, taken ? kControlsOff + kControlsOn : QStringList());
    const MainWindow *window = MainWindow::openWindow();
    QCOMPARE(textColour(window->AppStatusLabel()), colour);
    QCOMPARE(window->AppStatusLabel()->text(), status);
    QCOMPARE(window->ReferenceField()->text(), reference); // Print never changes the reference
    // The controls back in use, the next reference is typed where the last one was.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), window->ReferenceField(), kWaitMs);
    if (!message.isEmpty())
        QVERIFY2(!desk->notifier.messages.isEmpty() && desk->notifier.messages.last().startsWith(message),
                 qPrintable(desk->notifier.messages.join(u'|')));
    if (setUp == u"pending")
        QVERIFY(app.BramholtDb->rollback());
    if (setUp == u"print") {
        // Printed inside the fetch's handling, while the four were out of use;
        // the report's answer comes back through the window's report connection.
        QCOMPARE(controlsAtPrint, kControlsOff);
        QTRY_COMPARE_WITH_TIMEOUT(jobStatuses(), QStringList{"COMPLETED"}, kWaitMs);
        QCOMPARE(stub.printedCoupons(reference), QStringList{"7001"});
        QCOMPARE(window->AppStatusLabel()->text(), QStringLiteral("Ready."));
        QCOMPARE(textColour(window->AppStatusLabel()), UiHost::kGreen);
    }
}

// Certificate checks stay on: a server whose certificate does not validate is
// never talked to, and the fetch ends in its connection's error.
void TestMainWindow::certificateChecksStayOn()
{
    QuorvaneStub &stub = service();
    desk->app.CCSTXEnvironment = QStringLiteral("Live");
    desk->app.CCSTXLiveFrom = QStringLiteral("2000-01-01");
    desk->notifier.answers = {true};
    stub.setUntrustedCertificate(true);
    // Requests the stub has recorded so far; the same count afterwards shows that none arrived.
    const int before = int(stub.records().size());

    const QStringList changes = pressPrint(kBooked, true);
    QCOMPARE(changes, kControlsOff + kControlsOn);
    // The stub learns of the refusal on its own side of the connection.
    QTRY_VERIFY_WITH_TIMEOUT(stub.refusedHandshakes() > 0, kWaitMs);
    QCOMPARE(int(stub.records().size()), before);
    // The failure message is followed by a blank line and the connection's error text.
    QVERIFY(desk->notifier.messages.last().startsWith(kFetchFailed + QStringLiteral("\n\n")));
    QCOMPARE(MainWindow::openWindow()->AppStatusLabel()->text(), QStringLiteral("Ready."));
    // No job is left waiting on the fetch connection.
    QVERIFY(MainWindow::openWindow()->MainWindowFetchSocket()->jobsInFlight().isEmpty());
}

void TestMainWindow::screenshots()
{
    const QDir folder(QStringLiteral(BRAMHOLT_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    // The opening lays each window out and leaves "Ready."; the refused one is
    // pressed, so the service client writes its own refusal.
    struct Shot {
        const char *file;
        bool kiosk;
        QString reference;
        bool pressPrint;
        quint32 referenceColour;
        quint32 statusColour;
        QString status;
    };
    const QList<Shot> shots = {
        {"main-window-kiosk.png", true, kTen, false, ReferenceInput::kLightGreen, UiHost::kGreen, "Ready."},
        {"main-window-desktop.png", false, kTen, false, ReferenceInput::kLightGreen, UiHost::kGreen,
         "Ready."},
        {"main-window-kiosk-refused.png", true, QStringLiteral("AB123"), true, ReferenceInput::kLightRed,
         UiHost::kRed, "The reference you have entered is not the correct length."},
    };
    // For each shot it clears the desk, sets mode and ports, types the reference and, where asked,
    // presses Print. It then checks the state the picture should show, waits for the content
    // height and saves a grab of the whole window. The grab is 750 wide and as high as the menu
    // bar plus the content area: 450 in kiosk mode and 150 on the desktop.
    for (const Shot &shot : shots) {
        desk->clear();
        desk->app.SoftwareMode = shot.kiosk ? QStringLiteral("Kiosk") : QStringLiteral("Desktop");
        desk->setPorts({"/dev/ttyS0", "/dev/ttyUSB0"});
        MainWindow *window = desk->shownMainWindow();
        const int height = shot.kiosk ? 450 : 150;
        window->ReferenceField()->setFocus();
        QTest::keyClicks(window->ReferenceField(), shot.reference);
        if (shot.pressPrint)
            QTest::mouseClick(window->PrintButton(), Qt::LeftButton);
        QCOMPARE(baseColour(window->ReferenceField()), shot.referenceColour);
        QCOMPARE(window->AppStatusLabel()->text(), shot.status);
        QCOMPARE(textColour(window->AppStatusLabel()), shot.statusColour);
        QCOMPARE(window->MainKeyboard()->isVisible(), shot.kiosk);
        // The first listed port is the one selected.
        QCOMPARE(window->PopupMenu1()->currentText(), QStringLiteral("/dev/ttyS0"));
        QTRY_COMPARE_WITH_TIMEOUT(window->centralWidget()->height(), height, kWaitMs);
        const QPixmap picture = window->grab();
        QCOMPARE(picture.width(), 750);
        QCOMPARE(picture.height(), window->menuWidget()->height() + height);
        QVERIFY(picture.save(folder.filePath(QString::fromLatin1(shot.file))));
    }

    // A service error too long for the line, with a line end in it: one
    // line, its start readable, the rest behind an ellipsis.
    desk->clear();
    desk->app.SoftwareMode = QStringLiteral("Desktop");
    desk->setPorts({"/dev/ttyS0", "/dev/ttyUSB0"});
    MainWindow *window = desk->shownMainWindow();
    QTest::keyClicks(window->ReferenceField(), kTen);
    desk->host.setStatusColour(UiHost::kRed);
    desk->host.setStatusText(QStringLiteral("Quorvane Error: The booking ABCDE12345 has already been printed "
                                            "at another ticket office.\nPlease ask the passenger for the "
                                            "collection reference sent with the booking confirmation."));
    // The long text with its line end is drawn as one elided line that begins with the error
    // prefix.
    const QString shown = qobject_cast<StatusLabel *>(window->AppStatusLabel())->shownText();
    QVERIFY2(shown.startsWith(QStringLiteral("Quorvane Error: The booking")) && shown.endsWith(QChar(0x2026)),
             qPrintable(shown));
    QTRY_COMPARE_WITH_TIMEOUT(window->centralWidget()->height(), 150, kWaitMs);
    QVERIFY(window->grab().save(folder.filePath(QStringLiteral("main-window-desktop-service-error.png"))));
}

// QTEST_MAIN provides main(): it creates the application object the widgets need and runs each
// private slot of TestMainWindow. The moc include supplies the Q_OBJECT code for a class declared
// in a .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
