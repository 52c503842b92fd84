/*
 * Builds the operator's options panel from one table of control specs and wires each button's
 * click to its handler. The constructor fixes the window's frame and passes its content area to
 * createControls, which walks the table in order. Group boxes come before the controls placed in
 * them, and the single socket entry creates the coupon-reset helper instead of a widget. Focus
 * order is then chained from the tab fields. The named accessors look controls up by object name,
 * so the table's names and the accessors' strings must match. Event_Open refreshes the two switch
 * captions and the reset box's visibility from the application state.
 */
#include "ui/OptionsWindow.h"

#include "core/App.h"
#include "core/SoftwareModeSwitch.h"
#include "printer/Newbury.h"
#include "service/CouponReset.h"
#include "service/ServiceConnection.h"
#include "ui/SingleInstance.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace {

// Shared by every button and the reference field, so all rows of buttons line up at the same
// height.
constexpr int kControlHeight = 25;

// One control of the window, in creation order. Positions are window
// coordinates, also for controls inside a group box.
struct ControlSpec {
    // Socket makes no widget: it stands for the coupon-reset connection that createControls builds
    // instead.
    enum Kind { Box, Button, Field, Socket };
    Kind kind;
    const char *name;
    // Must name a Box entry earlier in the table, because createControls looks the box up by this
    // name when it reaches the control.
    const char *box; // the group box it lies in; null for the window
    int left, top, width, height;
    const char *caption;
    const char *tip;
    // Ranks a box among the window's boxes, or a control among its own box's controls; values
    // repeat across boxes without clashing.
    int tab;
    // Null for boxes and the field, so only buttons get a clicked connection.
    void (OptionsWindow::*action)();
};

using W = OptionsWindow;
using S = ControlSpec;
// Order matters: each box precedes its children, and the socket entry, with no box and tab -1,
// never joins the focus chain.
const S kControls[] = {
    {S::Box, "GroupBoxPrinterCommands", nullptr, 20, 20, 251, 410, "Printer Commands", nullptr, 13, nullptr},
    {S::Button, "KeepButton", "GroupBoxPrinterCommands", 155, 50, 90, kControlHeight, "Keep", "Keep", 1,
     &W::KeepButton_Action},
    {S::Button, "DarkenButton", "GroupBoxPrinterCommands", 45, 84, 200, kControlHeight, "Darken", "Darken", 2,
     &W::DarkenButton_Action},
    {S::Button, "LightenButton", "GroupBoxPrinterCommands", 45, 118, 200, kControlHeight, "Lighten",
     "Lighten", 3, &W::LightenButton_Action},
    {S::Button, "SoftResetButton", "GroupBoxPrinterCommands", 45, 152, 200, kControlHeight, "Soft Reset",
     "Soft Reset", 4, &W::SoftResetButton_Action},
    {S::Button, "ErasePectabsButtons", "GroupBoxPrinterCommands", 45, 186, 200, kControlHeight,
     "Erase PECTABS", "Erase PECTABS", 5, &W::ErasePectabsButtons_Action},
    {S::Button, "IssueButton", "GroupBoxPrinterCommands", 45, 50, 90, kControlHeight, "Issue", "Issue", 0,
     &W::IssueButton_Action},
    {S::Button, "EnquiryButton", "GroupBoxPrinterCommands", 45, 220, 200, kControlHeight, "Enquiry",
     "Enquiry", 6, &W::EnquiryButton_Action},
    {S::Button, "StatusButton", "GroupBoxPrinterCommands", 45, 254, 200, kControlHeight, "Status", "Status",
     7, &W::StatusButton_Action},
    {S::Button, "CleanButton", "GroupBoxPrinterCommands", 45, 288, 200, kControlHeight, "Clean", "Clean", 8,
     &W::CleanButton_Action},
    {S::Button, "AlignUpButton", "GroupBoxPrinterCommands", 45, 322, 200, kControlHeight,
     "Nudge Alignment Up", "Nudge Alignment Up", 9, &W::AlignUpButton_Action},
    {S::Button, "AlignDownButton", "GroupBoxPrinterCommands", 45, 356, 200, kControlHeight,
     "Nudge Alignment Down", "Nudge Alignment Down", 10, &W::AlignDownButton_Action},
    {S::Button, "PushButtonReset", "GroupBoxPrinterCommands", 45, 390, 200, kControlHeight, "Reset Alignment",
     "Reset Alignment", 11, &W::PushButtonReset_Action},
    // A doubled ampersand shows as one: the title reads "Test & Debug".
    {S::Box, "GroupBoxTestDebug", nullptr, 296, 124, 282, 121, "Test && Debug", nullptr, 15, nullptr},
    {S::Button, "PrintTestTicketButton", "GroupBoxTestDebug", 338, 152, 200, kControlHeight,
     "Print Test Ticket", "Print Test Ticket", 8, &W::PrintTestTicketButton_Action},
    {S::Button, "PushButtonDebugToggle", "GroupBoxTestDebug", 338, 186, 200, kControlHeight, nullptr, nullptr,
     9, &W::PushButtonDebugToggle_Action},
    {S::Box, "GroupBoxResetCoupons", nullptr, 296, 262, 282, 124, "Reset Coupons", nullptr, 16, nullptr},
    {S::Field, "ReferenceTextField", "GroupBoxResetCoupons", 338, 288, 200, kControlHeight, nullptr, nullptr,
     0, nullptr},
    {S::Button, "ResetCoupons", "GroupBoxResetCoupons", 338, 322, 200, kControlHeight, "Reset Coupons",
     "Reset Coupons", 1, &W::ResetCoupons_Action},
    {S::Socket, "OptionsWindowSocket", nullptr, 0, 0, 0, 0, nullptr, nullptr, -1, nullptr},
    {S::Box, "GroupBoxSoftwareMode", nullptr, 296, 20, 282, 86, "Software Mode", nullptr, 18, nullptr},
    {S::Button, "PushButtonMode", "GroupBoxSoftwareMode", 338, 50, 200, kControlHeight, nullptr, nullptr, 0,
     &W::PushButtonMode_Action},
};

QString text(const char *latin1)
{
    // Null captions and tips, as the two switch buttons have, become empty strings rather than
    // reaching fromLatin1.
    return latin1 ? QString::fromLatin1(latin1) : QString();
}

QWidget *makeControl(const ControlSpec &spec, QWidget *parent)
{
    switch (spec.kind) {
    case ControlSpec::Box:
        return new QGroupBox(text(spec.caption), parent);
    case ControlSpec::Button: {
        auto *button = new QPushButton(text(spec.caption), parent);
        // Every command is a press with the pointer; Return presses nothing.
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }
    case ControlSpec::Field: {
        auto *field = new QLineEdit(parent);
        // Ten characters, the same as ReferenceInput::kLength.
        field->setMaxLength(10);
        return field;
    }
    case ControlSpec::Socket:
        // Never reached from createControls, which handles the socket before calling here.
        break;
    }
    return nullptr;
}

// Keyboard focus follows the tab positions: the window's group boxes by theirs,
// and within each box its controls by theirs.
std::vector<const ControlSpec *> focusOrder()
{
    // With stable_sort, equal tab values keep table order.
    auto byTab = [](const ControlSpec *a, const ControlSpec *b) { return a->tab < b->tab; };
    std::vector<const ControlSpec *> boxes;
    for (const ControlSpec &spec : kControls)
        if (spec.kind == ControlSpec::Box)
            boxes.push_back(&spec);
    // Boxes rank by tab 13, 15, 16 and 18: Printer Commands, Test & Debug, Reset Coupons, then
    // Software Mode.
    std::stable_sort(boxes.begin(), boxes.end(), byTab);
    std::vector<const ControlSpec *> order;
    // Box entries themselves never join the order; only the controls inside them do, box by box.
    for (const ControlSpec *box : boxes) {
        std::vector<const ControlSpec *> inside;
        for (const ControlSpec &spec : kControls)
            if (spec.box && qstrcmp(spec.box, box->name) == 0)
                inside.push_back(&spec);
        // Within Printer Commands, Issue (0) comes before Keep (1), although Keep is created
        // first.
        std::stable_sort(inside.begin(), inside.end(), byTab);
        order.insert(order.end(), inside.begin(), inside.end());
    }
    return order;
}

} // namespace

OptionsWindow::OptionsWindow()
{
    setObjectName(QStringLiteral("OptionsWindow"));
    // fixWindow returns the widget that the controls go into; its return value is used as their
    // parent.
    createControls(fixWindow(this, QStringLiteral("Options"), QSize(600, 450), Qt::WindowCloseButtonHint));
}

void OptionsWindow::createControls(QWidget *content)
{
    for (const ControlSpec &spec : kControls) {
        if (spec.kind == ControlSpec::Socket) {
            // Owned by the window through the parent; the button it disables is re-enabled when it
            // reports finished.
            couponReset = new CouponReset(this);
            connect(couponReset, &CouponReset::finished, this, [this] { ResetCoupons()->setEnabled(true); });
            continue;
        }
        QWidget *parent = content;
        QPoint origin;
        if (spec.box) {
            // The box was created earlier in the same loop, so this lookup finds it.
            parent = control<QGroupBox>(spec.box);
            // The box's position in the content area, subtracted below to turn window coordinates
            // into box coordinates.
            origin = parent->pos();
        }
        QWidget *widget = makeControl(spec, parent);
        widget->setObjectName(text(spec.name));
        // A group box places its children relative to itself.
        widget->setGeometry(QRect(QPoint(spec.left, spec.top) - origin, QSize(spec.width, spec.height)));
        widget->setToolTip(text(spec.tip));
        // Only button entries carry an action, which makes the cast to QPushButton hold.
        if (spec.action)
            connect(static_cast<QPushButton *>(widget), &QPushButton::clicked, this, spec.action);
    }
    const std::vector<const ControlSpec *> order = focusOrder();
    // Chains neighbours pair by pair, so n controls take n - 1 calls, and an empty or single-entry
    // order makes none.
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(control<QWidget>(order[i - 1]->name), control<QWidget>(order[i]->name));
}

OptionsWindow *OptionsWindow::instance()
{
    // The QPointer turns null once the window is destroyed, so a later call gets a new one.
    static QPointer<OptionsWindow> window;
    return singleInstance(window, [] { return new OptionsWindow; });
}

template <typename T> T *OptionsWindow::control(const char *name) const
{
    // findChild searches all descendants, reaching controls inside group boxes; a wrong name or
    // type yields null.
    return findChild<T *>(QLatin1StringView(name));
}

// Each accessor repeats the search on every call instead of keeping a pointer.
QGroupBox *OptionsWindow::GroupBoxPrinterCommands() const
{
    return control<QGroupBox>("GroupBoxPrinterCommands");
}
QPushButton *OptionsWindow::KeepButton() const
{
    return control<QPushButton>("KeepButton");
}
QPushButton *OptionsWindow::DarkenButton() const
{
    return control<QPushButton>("DarkenButton");
}
QPushButton *OptionsWindow::LightenButton() const
{
    return control<QPushButton>("LightenButton");
}
QPushButton *OptionsWindow::SoftResetButton() const
{
    return control<QPushButton>("SoftResetButton");
}
QPushButton *OptionsWindow::ErasePectabsButtons() const
{
    return control<QPushButton>("ErasePectabsButtons");
}
QPushButton *OptionsWindow::IssueButton() const
{
    return control<QPushButton>("IssueButton");
}
QPushButton *OptionsWindow::EnquiryButton() const
{
    return control<QPushButton>("EnquiryButton");
}
QPushButton *OptionsWindow::StatusButton() const
{
    return control<QPushButton>("StatusButton");
}
QPushButton *OptionsWindow::CleanButton() const
{
    return control<QPushButton>("CleanButton");
}
QPushButton *OptionsWindow::AlignUpButton() const
{
    return control<QPushButton>("AlignUpButton");
}
QPushButton *OptionsWindow::AlignDownButton() const
{
    return control<QPushButton>("AlignDownButton");
}
QPushButton *OptionsWindow::PushButtonReset() const
{
    return control<QPushButton>("PushButtonReset");
}
QGroupBox *OptionsWindow::GroupBoxTestDebug() const
{
    return control<QGroupBox>("GroupBoxTestDebug");
}
QPushButton *OptionsWindow::PrintTestTicketButton() const
{
    return control<QPushButton>("PrintTestTicketButton");
}
QPushButton *OptionsWindow::PushButtonDebugToggle() const
{
    return control<QPushButton>("PushButtonDebugToggle");
}
QGroupBox *OptionsWindow::GroupBoxResetCoupons() const
{
    return control<QGroupBox>("GroupBoxResetCoupons");
}
QLineEdit *OptionsWindow::ReferenceTextField() const
{
    return control<QLineEdit>("ReferenceTextField");
}
QPushButton *OptionsWindow::ResetCoupons() const
{
    return control<QPushButton>("ResetCoupons");
}
ServiceConnection *OptionsWindow::OptionsWindowSocket() const
{
    return control<ServiceConnection>("OptionsWindowSocket");
}
QGroupBox *OptionsWindow::GroupBoxSoftwareMode() const
{
    return control<QGroupBox>("GroupBoxSoftwareMode");
}
QPushButton *OptionsWindow::PushButtonMode() const
{
    return control<QPushButton>("PushButtonMode");
}

// The printer commands: one call each, its result left to the driver, which
// shows and logs whatever went wrong.
void OptionsWindow::KeepButton_Action()
{
    Newbury::Keep();
}
void OptionsWindow::DarkenButton_Action()
{
    Newbury::Darken();
}
void OptionsWindow::LightenButton_Action()
{
    Newbury::Lighten();
}
void OptionsWindow::SoftResetButton_Action()
{
    Newbury::SoftReset();
}
void OptionsWindow::ErasePectabsButtons_Action()
{
    App::instance().ErasePECTABS();
}
void OptionsWindow::IssueButton_Action()
{
    Newbury::Issue();
}
void OptionsWindow::EnquiryButton_Action()
{
    Newbury::Enquiry();
}
void OptionsWindow::StatusButton_Action()
{
    Newbury::Status();
}
void OptionsWindow::CleanButton_Action()
{
    Newbury::Clean();
}
void OptionsWindow::AlignUpButton_Action()
{
    // The argument goes to the driver as given; the three alignment buttons differ only in it.
    Newbury::Load(QStringLiteral("6"));
}
void OptionsWindow::AlignDownButton_Action()
{
    Newbury::Load(QStringLiteral("7"));
}
void OptionsWindow::PushButtonReset_Action()
{
    Newbury::Load(QStringLiteral("8"));
}

void OptionsWindow::PrintTestTicketButton_Action()
{
    // The two null arguments and the fixed strings are passed through unchanged to the
    // application's coupon printing.
    App::instance().PrintCoupon(QStringLiteral("P02"), nullptr, nullptr, QStringLiteral("TEST"),
                                QStringLiteral("1"), QStringLiteral("1"));
}

void OptionsWindow::PushButtonDebugToggle_Action()
{
    // The caption comes back from the toggle itself, so the button shows the state after the
    // switch.
    PushButtonDebugToggle()->setText(SoftwareModeSwitch::toggleDebugging(App::instance()));
}

void OptionsWindow::ResetCoupons_Action()
{
    // The button is disabled only when a reset actually starts; a refused start leaves it
    // clickable.
    if (couponReset->start(ReferenceTextField()->text()))
        ResetCoupons()->setEnabled(false);
}

void OptionsWindow::PushButtonMode_Action()
{
    PushButtonMode()->setText(SoftwareModeSwitch::switchMode(App::instance()));
}

void OptionsWindow::Event_Open()
{
    const App &app = App::instance();
    // The whole Reset Coupons box is hidden when the reset is not offered, and shown again on a
    // later open if it becomes offered.
    GroupBoxResetCoupons()->setVisible(CouponReset::offered());
    // Both switch buttons start without a caption in the table; this is where they first get one.
    PushButtonDebugToggle()->setText(SoftwareModeSwitch::debugCaption(app.Debug));
    PushButtonMode()->setText(SoftwareModeSwitch::modeCaption(app.SoftwareMode));
}
