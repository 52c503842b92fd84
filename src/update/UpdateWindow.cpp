#include "update/UpdateWindow.h"

#include "core/App.h"
#include "ui/MenuBar1.h"
#include "update/ReleaseNotesFetch.h"
#include "update/UpdateWindowTexts.h"
#include "update/UpdaterEngine.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>

using namespace UpdateWindowTexts;

namespace {

constexpr QSize kDesignedSize(600, 400);
std::chrono::milliseconds cancelDelay{2000};

// Shows the notes as text and markup only: it follows no link and loads
// nothing the page refers to (images, style sheets).
class NotesView final : public QTextBrowser {
public:
    explicit NotesView(QWidget *parent) : QTextBrowser(parent)
    {
        setOpenLinks(false);
        setOpenExternalLinks(false);
    }
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

QFont smallFont(const QWidget *widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    return font;
}

template <typename T> T *named(const QObject *window, const char *name)
{
    return window->findChild<T *>(QLatin1StringView(name));
}

QLabel *makeLabel(QWidget *window, const char *name, const QString &text)
{
    auto *label = new QLabel(text, window);
    label->setObjectName(QLatin1StringView(name));
    // The offered version comes from the feed: shown as written, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(true);
    return label;
}

QPushButton *makeButton(QWidget *window, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, window);
    button->setObjectName(QLatin1StringView(name));
    button->setAutoDefault(false);
    return button;
}

QPointer<UpdateWindow> current;

} // namespace

UpdateWindow *UpdateWindow::instance()
{
    if (!current) {
        current = new UpdateWindow;
        current->setAttribute(Qt::WA_DeleteOnClose);
    }
    return current;
}

UpdateWindow *UpdateWindow::openWindow()
{
    return current;
}

// A window manager keeps a window above the one it is a transient of (read
// when the window is mapped: an open window is mapped again). Qt names that
// window to the X server only for a dialog, and a dialog with none it makes a
// transient of the whole program, above every window of it: at the desk the
// offer is an ordinary window. Without a window manager only raising it keeps
// it above.
void UpdateWindow::setKeptAbove(QWidget *mainWindow)
{
    if (keptAbove && keptAbove != mainWindow)
        keptAbove->removeEventFilter(this);
    keptAbove = mainWindow;
    QWindow *parent = mainWindow ? mainWindow->windowHandle() : nullptr;
    const Qt::WindowType type = parent ? Qt::Dialog : Qt::Window;
    const bool shown = isVisible();
    if (windowType() != type)
        setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | type);
    create();
    if (windowHandle()->transientParent() != parent) {
        windowHandle()->setTransientParent(parent);
        if (isVisible())
            hide();
    }
    if (shown && !isVisible())
        show();
    if (mainWindow)
        mainWindow->installEventFilter(this);
}

// A window that is a transient of another does not keep the program running
// when the last ordinary window closes: once the main window is gone, the
// offer is a window of its own, and the program runs until it is closed.
void UpdateWindow::standAlone()
{
    if (keptAbove)
        keptAbove->removeEventFilter(this);
    keptAbove = nullptr;
    if (windowHandle())
        windowHandle()->setTransientParent(nullptr);
}

// The window in front takes the keys, as a new window does: typing never
// goes into a field the offer hides.
void UpdateWindow::bringForward()
{
    raise();
    // A box that waits for an answer blocks every other window: hidden under
    // the offer, nothing could be pressed, and a touch screen could not go on.
    QWidget *answerFirst = QApplication::activeModalWidget();
    if (!answerFirst || answerFirst == this) {
        activateWindow();
        return;
    }
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != answerFirst && window != this && window->isVisible() && window->isModal())
            window->raise();
    }
    answerFirst->raise();
    answerFirst->activateWindow();
}

void UpdateWindow::setCancelDelay(std::chrono::milliseconds delay)
{
    cancelDelay = delay;
}

// An ordinary window until it is kept above the main window (setKeptAbove).
UpdateWindow::UpdateWindow()
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      installer(new InstallerDownload(this)), notes(new ReleaseNotesFetch(this))
{
    setObjectName(QStringLiteral("UpdateWindow"));
    setWindowTitle(kUpdateWindowTitle());
    setModal(false);
    // The controls lie in the content area below the application's menus;
    // its size is the window's designed size.
    content = MenuBar1::contentBelowMenus(this);
    content->installEventFilter(this);
    resize(kDesignedSize + QSize(0, layout()->menuBar()->sizeHint().height()));
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    QLabel *info2 = makeLabel(content, "Info2", kXIsAvailable());
    info2->setFont(smallFont(this));
    info2->setWordWrap(true);
    place(info2, {20, 46, 560, 30}, Left | Top | Right);

    auto *view = new NotesView(content);
    view->setObjectName(QStringLiteral("web"));
    place(view, {20, 110, 560, 238}, Left | Top | Right | Bottom);

    QPushButton *install = makeButton(content, "InstallButton", kInstallUpdate());
    install->setDefault(true);
    place(install, {402, 360, 178, 20}, Right | Bottom);

    auto *progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("bar"));
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->hide();
    place(progress, {20, 415, 398, 20}, Left | Right | Bottom);

    place(makeButton(content, "LaterButton", kRemindMeLater()), {240, 360, 150, 20}, Right | Bottom);

    QPushButton *skip = makeButton(content, "SkipButton", kSkipThisVersion());
    skip->setEnabled(false);
    place(skip, {26, 360, 202, 20}, Right | Bottom);

    QPushButton *cancel = makeButton(content, "CancelButton", kCancel());
    cancel->hide();
    place(cancel, {430, 415, 150, 20}, Right | Bottom);

    QLabel *notesLabel = makeLabel(content, "ReleaseNotesLabel", kReleaseNotesLabel());
    notesLabel->setFont(smallFont(this));
    place(notesLabel, {20, 82, 263, 16}, Left | Top | Right);

    QLabel *info1 = makeLabel(content, "Info1", kNewUpdateAvailable());
    QFont bold = info1->font();
    bold.setBold(true);
    info1->setFont(bold);
    place(info1, {20, 14, 560, 20}, Left | Top | Right);

    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("EnableCancelButtonTimer"));
    timer->setSingleShot(true);
    timer->setInterval(cancelDelay);

    QLabel *warning = makeLabel(content, "Warning", QStringLiteral("Testing only Windows update on Mac!"));
    QPalette red = warning->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    warning->setPalette(red);
    place(warning, {295, 82, 281, 16}, 0);

    setTabOrder(view, install);
    setTabOrder(install, LaterButton());
    setTabOrder(LaterButton(), skip);
    setTabOrder(skip, progress);
    setTabOrder(progress, cancel);

    connect(install, &QPushButton::clicked, this, &UpdateWindow::InstallButton_Action);
    connect(LaterButton(), &QPushButton::clicked, this, &UpdateWindow::LaterButton_Action);
    connect(skip, &QPushButton::clicked, this, &UpdateWindow::SkipButton_Action);
    connect(cancel, &QPushButton::clicked, this, &UpdateWindow::CancelButton_Action);
    connect(timer, &QTimer::timeout, this, &UpdateWindow::EnableCancelButtonTimer_Action);
    connect(installer, &InstallerDownload::progress, progress, &QProgressBar::setValue);
    connect(installer, &InstallerDownload::handingOver, this, &UpdateWindow::holdButtons);
    connect(notes, &ReleaseNotesFetch::loaded, view, &QTextBrowser::setHtml);

    bar_Open();
    CancelButton_Open();
    Warning_Open();
    applyAnchors();
}

void UpdateWindow::place(QWidget *control, const QRect &designed, int edges)
{
    placements.append({control, designed, edges});
    control->setGeometry(designed);
}

void UpdateWindow::moveToRowOfSkipButton(QWidget *control)
{
    int skipTop = 0;
    for (const Placement &placement : std::as_const(placements)) {
        if (placement.control == SkipButton())
            skipTop = placement.designed.top();
    }
    for (Placement &placement : placements) {
        if (placement.control == control)
            placement.designed.moveTop(skipTop);
    }
}

// Each control keeps its distance to the edges of the content area it is
// anchored to; anchored to both sides of an axis it stretches, to neither it
// stays where it was.
void UpdateWindow::applyAnchors()
{
    const int dx = content->width() - kDesignedSize.width();
    const int dy = content->height() - kDesignedSize.height();
    for (const Placement &placement : std::as_const(placements)) {
        QRect at = placement.designed;
        if (placement.edges & Right) {
            if (placement.edges & Left)
                at.setWidth(at.width() + dx);
            else
                at.moveLeft(at.left() + dx);
        }
        if (placement.edges & Bottom) {
            if (placement.edges & Top)
                at.setHeight(at.height() + dy);
            else
                at.moveTop(at.top() + dy);
        }
        placement.control->setGeometry(at);
    }
}

bool UpdateWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == content && event->type() == QEvent::Resize)
        applyAnchors();
    // Closed or hidden by the program; a window manager's minimising is not.
    if (watched == keptAbove && event->type() == QEvent::Hide && !event->spontaneous())
        standAlone();
    return QDialog::eventFilter(watched, event);
}

void UpdateWindow::bar_Open()
{
    moveToRowOfSkipButton(bar());
}

void UpdateWindow::CancelButton_Open()
{
    moveToRowOfSkipButton(CancelButton());
}

void UpdateWindow::Warning_Open()
{
    Warning()->hide();
}

void UpdateWindow::Init(const QString &version, const QString &notesURL, const QString &downloadURL,
                        qint64 length, const QString &md5, const QString &appName)
{
    setWindowTitle(kUpdateWindowTitle());
    installer->DownloadURL = downloadURL;
    installer->DownloadLength = length;
    installer->DownloadCheckSum = md5;
    Info1()->setText(UpdaterEngine::fillFirst(kNewUpdateAvailable(), u"%", appName));
    const QString running = App::exists() ? App::instance().ShortVersion : QString();
    QString available = UpdaterEngine::fillFirst(kXIsAvailable(), u"%3", running);
    available = UpdaterEngine::fillFirst(available, u"%2", version);
    Info2()->setText(UpdaterEngine::fillFirst(available, u"%1", appName));
    web()->clear();
    notes->load(notesURL);
    show();
}

void UpdateWindow::InstallButton_Action()
{
    InstallButton()->setEnabled(false);
    InstallButton()->setText(kDownloadingDots());
    InstallButton()->hide();
    LaterButton()->hide();
    SkipButton()->hide();
    bar()->show();
    CancelButton()->setEnabled(false);
    CancelButton()->show();
    EnableCancelButtonTimer()->start();
    installer->start();
}

void UpdateWindow::LaterButton_Action()
{
    UpdaterEngine::setLastUpdateVersion(QString());
    installer->close();
    close();
}

void UpdateWindow::SkipButton_Action()
{
    installer->close();
    close();
}

void UpdateWindow::CancelButton_Action()
{
    installer->close();
    close();
}

// While the desktop has the installer, no button of the window acts, Cancel
// included: its pending enabling waits too. A failed launch gives each back
// as it was.
void UpdateWindow::holdButtons(bool held)
{
    const QList<QPushButton *> buttons{InstallButton(), LaterButton(), SkipButton(), CancelButton()};
    QTimer *cancelTimer = EnableCancelButtonTimer();
    if (held) {
        heldButtons.clear();
        for (QPushButton *button : buttons) {
            if (button->isEnabled())
                heldButtons << button;
            button->setEnabled(false);
        }
        cancelDelayLeft = cancelTimer->isActive() ? cancelTimer->remainingTime() : -1;
        cancelTimer->stop();
        return;
    }
    for (QPushButton *button : buttons)
        button->setEnabled(heldButtons.contains(button));
    heldButtons.clear();
    if (cancelDelayLeft >= 0)
        cancelTimer->start(cancelDelayLeft);
    cancelDelayLeft = -1;
}

void UpdateWindow::EnableCancelButtonTimer_Action()
{
    CancelButton()->setEnabled(true);
}

// Escape presses "Cancel" while it is shown (and only once it is enabled),
// otherwise "Remind Me Later"; it never just closes the window.
void UpdateWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    QPushButton *button = CancelButton()->isVisible() ? CancelButton() : LaterButton();
    if (button->isVisible() && button->isEnabled())
        button->click();
}

// The close box stops a running download, as Cancel does.
void UpdateWindow::closeEvent(QCloseEvent *event)
{
    installer->close();
    notes->close();
    QDialog::closeEvent(event);
}

QLabel *UpdateWindow::Info1() const
{
    return named<QLabel>(this, "Info1");
}

QLabel *UpdateWindow::Info2() const
{
    return named<QLabel>(this, "Info2");
}

QTextBrowser *UpdateWindow::web() const
{
    return named<QTextBrowser>(this, "web");
}

QPushButton *UpdateWindow::InstallButton() const
{
    return named<QPushButton>(this, "InstallButton");
}

HttpSocket *UpdateWindow::sock() const
{
    return installer->sock();
}

QProgressBar *UpdateWindow::bar() const
{
    return named<QProgressBar>(this, "bar");
}

QPushButton *UpdateWindow::LaterButton() const
{
    return named<QPushButton>(this, "LaterButton");
}

QPushButton *UpdateWindow::SkipButton() const
{
    return named<QPushButton>(this, "SkipButton");
}

QPushButton *UpdateWindow::CancelButton() const
{
    return named<QPushButton>(this, "CancelButton");
}

QLabel *UpdateWindow::ReleaseNotesLabel() const
{
    return named<QLabel>(this, "ReleaseNotesLabel");
}

QTimer *UpdateWindow::EnableCancelButtonTimer() const
{
    return named<QTimer>(this, "EnableCancelButtonTimer");
}

QLabel *UpdateWindow::Warning() const
{
    return named<QLabel>(this, "Warning");
}
