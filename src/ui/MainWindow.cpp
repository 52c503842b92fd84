#include "ui/MainWindow.h"

#include "core/UiHost.h"
#include "platform/SerialPortDirectory.h"
#include "printrun/MainWindowOpening.h"
#include "service/ServiceClient.h"
#include "ui/MenuBar1.h"
#include "ui/ReferenceInput.h"
#include "ui/ReferenceLineEdit.h"
#include "ui/StatusLabel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <array>
#include <utility>

namespace {

QPointer<MainWindow> openMainWindow;

// A window shown but not yet exposed is still to be painted.
bool everyShownWindowExposed()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::all_of(windows.begin(), windows.end(), [](const QWidget *window) {
        return !window->isVisible() || (window->windowHandle() && window->windowHandle()->isExposed());
    });
}

// Design geometry in content coordinates, for the designed height of 450.
constexpr QRect kPrintButtonRect(595, 20, 135, 50);
constexpr QRect kReferenceFieldRect(20, 20, 555, 50);
constexpr QRect kPopupMenu1Rect(102, 376, 185, 22);
constexpr QRect kAppStatusLabelRect(20, 410, 710, 20);
constexpr QRect kLabelSerialPortRect(20, 376, 70, 22);
constexpr QRect kMainKeyboardRect(20, 76, 710, 288);

constexpr int kKeySize = 50;
constexpr int kKeyPitch = 63;
constexpr int kKeyLeft = 35;
constexpr std::array<int, 4> kKeyRowTops = {100, 163, 226, 289};

struct KeyDesign {
    const char *name;
    const char *caption;
    int row;
    int column;
    void (MainWindow::*action)();
};

// The keys in creation order, which is also their stacking order.
constexpr std::array<KeyDesign, 37> kKeys = {{
    {"A_Button", "A", 2, 0, &MainWindow::A_Button_Action},
    {"B_Button", "B", 3, 4, &MainWindow::B_Button_Action},
    {"C_Button", "C", 3, 2, &MainWindow::C_Button_Action},
    {"F_Button", "F", 2, 3, &MainWindow::F_Button_Action},
    {"E_Button", "E", 1, 2, &MainWindow::E_Button_Action},
    {"D_Button", "D", 2, 2, &MainWindow::D_Button_Action},
    {"Del_Button", "Del", 0, 10, &MainWindow::Del_Button_Action},
    {"G_Button", "G", 2, 4, &MainWindow::G_Button_Action},
    {"J_Button", "J", 2, 6, &MainWindow::J_Button_Action},
    {"I_Button", "I", 1, 7, &MainWindow::I_Button_Action},
    {"K_Button", "K", 2, 7, &MainWindow::K_Button_Action},
    {"L_Button", "L", 2, 8, &MainWindow::L_Button_Action},
    {"M_Button", "M", 3, 6, &MainWindow::M_Button_Action},
    {"N_Button", "N", 3, 5, &MainWindow::N_Button_Action},
    {"O_Button", "O", 1, 8, &MainWindow::O_Button_Action},
    {"P_Button", "P", 1, 9, &MainWindow::P_Button_Action},
    {"Q_Button", "Q", 1, 0, &MainWindow::Q_Button_Action},
    {"R_Button", "R", 1, 3, &MainWindow::R_Button_Action},
    {"S_Button", "S", 2, 1, &MainWindow::S_Button_Action},
    {"T_Button", "T", 1, 4, &MainWindow::T_Button_Action},
    {"U_Button", "U", 1, 6, &MainWindow::U_Button_Action},
    {"V_Button", "V", 3, 3, &MainWindow::V_Button_Action},
    {"W_Button", "W", 1, 1, &MainWindow::W_Button_Action},
    {"Y_Button", "Y", 1, 5, &MainWindow::Y_Button_Action},
    {"Z_Button", "Z", 3, 0, &MainWindow::Z_Button_Action},
    {"X_Button", "X", 3, 1, &MainWindow::X_Button_Action},
    {"H_Button", "H", 2, 5, &MainWindow::H_Button_Action},
    {"N3_button", "3", 0, 2, &MainWindow::N3_button_Action},
    {"N8_Button", "8", 0, 7, &MainWindow::N8_Button_Action},
    {"N9_Button", "9", 0, 8, &MainWindow::N9_Button_Action},
    {"N0_Button", "0", 0, 9, &MainWindow::N0_Button_Action},
    {"N1_button", "1", 0, 0, &MainWindow::N1_button_Action},
    {"N4_button", "4", 0, 3, &MainWindow::N4_button_Action},
    {"N5_button", "5", 0, 4, &MainWindow::N5_button_Action},
    {"N7_Button", "7", 0, 6, &MainWindow::N7_Button_Action},
    {"N2_button", "2", 0, 1, &MainWindow::N2_button_Action},
    {"N6_Button", "6", 0, 5, &MainWindow::N6_Button_Action},
}};

// Tab order inside the keyboard; it differs from the creation order at H.
constexpr std::array<const char *, 37> kKeyFocusOrder = {
    "A_Button",  "B_Button",  "C_Button",  "F_Button",  "E_Button",  "D_Button",  "Del_Button", "G_Button",
    "H_Button",  "J_Button",  "I_Button",  "K_Button",  "L_Button",  "M_Button",  "N_Button",   "O_Button",
    "P_Button",  "Q_Button",  "R_Button",  "S_Button",  "T_Button",  "U_Button",  "V_Button",   "W_Button",
    "Y_Button",  "Z_Button",  "X_Button",  "N3_button", "N8_Button", "N9_Button", "N0_Button",  "N1_button",
    "N4_button", "N5_button", "N7_Button", "N2_button", "N6_Button",
};

// Typing, pasting and dropping stop at ten characters and take no line end.
// Text set by the program passes, so the colouring and the keys decide about
// it themselves.
class EnteredReferenceValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        return ReferenceInput::acceptsEntered(input) ? Acceptable : Invalid;
    }
};

void setColour(QWidget *widget, QPalette::ColorRole role, quint32 rgb)
{
    QPalette palette = widget->palette();
    palette.setColor(role, QColor::fromRgb(rgb));
    widget->setPalette(palette);
}

template <typename W> W *place(W *widget, const char *name, const QRect &rect)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(rect);
    return widget;
}

QRect keyRect(const KeyDesign &key)
{
    // Keys are designed in content coordinates; their parent is the keyboard.
    return QRect(kKeyLeft + kKeyPitch * key.column - kMainKeyboardRect.left(),
                 kKeyRowTops.at(size_t(key.row)) - kMainKeyboardRect.top(), kKeySize, kKeySize);
}

} // namespace

MainWindow::MainWindow()
{
    setObjectName(QStringLiteral("MainWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    CreateControls();
    Layout();
}

MainWindow *MainWindow::instance()
{
    if (openMainWindow)
        return openMainWindow;
    auto *window = new MainWindow;
    openMainWindow = window;
    window->listPortsWhenIdle();
    window->Event_Open();
    return openMainWindow;
}

MainWindow *MainWindow::openWindow()
{
    return openMainWindow;
}

void MainWindow::CreateControls()
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("MainWindowContent"));
    setCentralWidget(content);

    m_printButton = place(new QPushButton(QStringLiteral("Print"), content), "PrintButton", kPrintButtonRect);
    m_printButton->setToolTip(QStringLiteral("Print"));
    // Return in the field must never start a print.
    m_printButton->setAutoDefault(false);
    m_printButton->setDefault(false);

    m_referenceField = place(new ReferenceLineEdit(content), "ReferenceField", kReferenceFieldRect);
    // 40 points as the window was designed, at 72 points to the inch: 40
    // pixels, the size at which a reference fits the 50-pixel field whole.
    QFont referenceFont(QStringLiteral("Arial"));
    referenceFont.setPixelSize(40);
    m_referenceField->setFont(referenceFont);
    m_referenceField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_referenceField->setValidator(new EnteredReferenceValidator(m_referenceField));
    setColour(m_referenceField, QPalette::Text, 0x000000);
    setColour(m_referenceField, QPalette::Base, ReferenceInput::kWhite);
    connect(m_referenceField, &QLineEdit::textChanged, this, &MainWindow::ReferenceField_TextChange);

    m_popupMenu1 = place(new QComboBox(content), "PopupMenu1", kPopupMenu1Rect);

    m_appStatusLabel = place(new StatusLabel(content), "AppStatusLabel", kAppStatusLabelRect);
    m_appStatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The status line carries the service's own texts: shown as written, never as markup.
    m_appStatusLabel->setTextFormat(Qt::PlainText);
    QFont statusFont = m_appStatusLabel->font();
    statusFont.setBold(true);
    m_appStatusLabel->setFont(statusFont);
    setStatusColour(UiHost::kGreen);

    m_labelSerialPort =
        place(new QLabel(QStringLiteral("Serial Port:"), content), "LabelSerialPort", kLabelSerialPortRect);
    m_labelSerialPort->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColour(m_labelSerialPort, QPalette::WindowText, 0x000000);

    m_mainKeyboard = place(new QGroupBox(content), "MainKeyboard", kMainKeyboardRect);
    m_mainKeyboard->hide();
    createKeys();
    chainFocus();

    m_serviceClient = new ServiceClient(this);
    connect(m_printButton, &QPushButton::clicked, m_serviceClient, &ServiceClient::PrintButton_Action);
}

void MainWindow::createKeys()
{
    for (const KeyDesign &design : kKeys) {
        auto *key = place(new QPushButton(QString::fromLatin1(design.caption), m_mainKeyboard), design.name,
                          keyRect(design));
        key->setToolTip(key->objectName() == u"Del_Button" ? QStringLiteral("Delete") : key->text());
        key->setAutoDefault(false);
        // A key leaves the focus where it was: in the field, typing goes on.
        key->setFocusPolicy(Qt::TabFocus);
        connect(key, &QPushButton::clicked, this, design.action);
    }
}

void MainWindow::chainFocus()
{
    QWidget *previous = m_printButton;
    for (const char *name : kKeyFocusOrder) {
        QWidget::setTabOrder(previous, key(name));
        previous = key(name);
    }
    QWidget::setTabOrder(previous, m_referenceField);
    QWidget::setTabOrder(m_referenceField, m_popupMenu1);
}

void MainWindow::Layout()
{
    setMenuBar(MenuBar1::instance()->barFor(this));
    setWindowTitle(QStringLiteral("Bramholt"));
    // Close and minimise only: the window is never maximised, put in full
    // screen or resized by the user.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setContentHeight(kDesignHeight);
}

void MainWindow::setContentHeight(int height)
{
    const int shift = height - kDesignHeight;
    m_labelSerialPort->move(kLabelSerialPortRect.topLeft() + QPoint(0, shift));
    m_popupMenu1->move(kPopupMenu1Rect.topLeft() + QPoint(0, shift));
    m_appStatusLabel->move(kAppStatusLabelRect.topLeft() + QPoint(0, shift));

    centralWidget()->setFixedSize(kContentWidth, height);
    // A menu bar drawn inside the window sits above the content, not over it.
    const QWidget *bar = menuWidget();
    const auto *asMenuBar = qobject_cast<const QMenuBar *>(bar);
    const bool barInWindow = bar && !(asMenuBar && asMenuBar->isNativeMenuBar());
    setFixedSize(kContentWidth, height + (barInWindow ? bar->sizeHint().height() : 0));
}

void MainWindow::setStatusColour(quint32 rgb)
{
    setColour(m_appStatusLabel, QPalette::WindowText, rgb);
}

void MainWindow::PopupMenu1_Open()
{
    m_popupMenu1->setCurrentIndex(-1);
    m_popupMenu1->addItems(SerialPortDirectory::ports());
    // Qt selects the first row added; the list shows none until the opening
    // selects the configured port.
    m_popupMenu1->setCurrentIndex(-1);
}

void MainWindow::ReferenceField_TextChange()
{
    if (const std::optional<quint32> colour = ReferenceInput::referenceColour(m_referenceField->text()))
        setColour(m_referenceField, QPalette::Base, *colour);
}

void MainWindow::appendCaptionOf(const QPushButton *key)
{
    if (const std::optional<QString> text =
            ReferenceInput::withKeyAppended(m_referenceField->text(), key->text())) {
        m_referenceField->setText(*text);
        m_referenceField->setCursorPosition(int(text->size()));
    }
}

void MainWindow::Del_Button_Action()
{
    const QString text = ReferenceInput::withLastRemoved(m_referenceField->text());
    m_referenceField->setText(text);
    m_referenceField->setCursorPosition(int(text.size()));
}

void MainWindow::listPortsWhenIdle()
{
    // Walking the system's ports takes a while: it is done while the start
    // message is read, once every shown window has been painted and the loop
    // is about to sleep, or when the opening needs the list, whichever comes
    // first.
    m_portsWhenIdle =
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!everyShownWindowExposed())
                return;
            disconnect(m_portsWhenIdle);
            QTimer::singleShot(0, this, [this] { listedPorts(); });
        });
}

QStringList MainWindow::listedPorts()
{
    if (!std::exchange(m_portsListed, true)) {
        disconnect(m_portsWhenIdle);
        PopupMenu1_Open();
    }
    QStringList ports;
    for (int i = 0; i < m_popupMenu1->count(); ++i)
        ports << m_popupMenu1->itemText(i);
    return ports;
}

void MainWindow::Event_Open()
{
    // The opening binds the driver to a row of the list as filled: one listing
    // of the system's ports serves both.
    MainWindowOpening::Event_Open([this] { return listedPorts(); });
}

ServiceConnection *MainWindow::MainWindowReportSocket() const
{
    return m_serviceClient->MainWindowReportSocket();
}

ServiceConnection *MainWindow::MainWindowFetchSocket() const
{
    return m_serviceClient->MainWindowFetchSocket();
}

QPushButton *MainWindow::key(const char *name) const
{
    return m_mainKeyboard->findChild<QPushButton *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

QAction *MainWindow::menuItem(const char *name) const
{
    return MenuBar1::itemIn(menuWidget(), QString::fromLatin1(name));
}

void MainWindow::showEvent(QShowEvent *event)
{
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        centreOnPrimaryScreen();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::centreOnPrimaryScreen()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
