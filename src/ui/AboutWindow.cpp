#include "ui/AboutWindow.h"

#include "core/App.h"
#include "ui/AppIcon.h"
#include "ui/SingleInstance.h"

#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace {

const QString kHomePage = QStringLiteral("https://www.bramholt.co.uk/");
const QString kCopyright = QStringLiteral("Copyright (c) Bramholt Ltd. All rights reserved.");

// A surface that hands its paints and presses to the window's handlers.
class Canvas final : public QWidget {
public:
    using QWidget::QWidget;
    // Both handlers are called without a check, so they must be set before the first paint or
    // press reaches the canvas.
    std::function<void(QPainter &)> onPaint;
    std::function<bool(int, int)> onMouseDown;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter graphics(this);
        onPaint(graphics);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint at = event->position().toPoint();
        // The handler's result decides acceptance; false lets the press go on to the parent
        // widget.
        event->setAccepted(onMouseDown(at.x(), at.y()));
    }
};

// Widens a label about the window's middle line, up to the window's width,
// when the system font makes its text longer than the label: the copyright
// line does not fit 260 pixels in every desktop's default font.
void widenToFit(QLabel *label)
{
    const int middle = label->parentWidget()->width() / 2;
    // With the 300-pixel content the middle is 150: a label 260 wide whose text needs 280 gets x =
    // 150 - 140 = 10, and no label grows past 300.
    const int width = std::min(std::max(label->width(), label->sizeHint().width()), 2 * middle);
    label->setGeometry(middle - width / 2, label->y(), width, label->height());
}

QLabel *addLabel(QWidget *content, const QString &name, const QRect &geometry, const QString &text)
{
    auto *label = new QLabel(text, content);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    widenToFit(label);
    return label;
}

} // namespace

AboutWindow::AboutWindow()
{
    setObjectName(QStringLiteral("AboutWindow"));
    QWidget *content = fixWindow(this, QStringLiteral("About"), QSize(300, 200), Qt::WindowCloseButtonHint);

    QLabel *name =
        addLabel(content, QStringLiteral("LabelAppName"), QRect(20, 96, 260, 20), QStringLiteral("Bramholt"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // Left empty here, so it fits only its geometry until Event_Open sets the text.
    addLabel(content, QStringLiteral("LabelAppVersion"), QRect(20, 128, 260, 20), QString());

    auto *canvas = new Canvas(content);
    canvas->setObjectName(QStringLiteral("CanvasIcon"));
    canvas->setGeometry(118, 20, 64, 64);
    canvas->setFocusPolicy(Qt::NoFocus);
    canvas->onPaint = [this](QPainter &graphics) { CanvasIcon_Paint(graphics); };
    canvas->onMouseDown = [this](int x, int y) { return CanvasIcon_MouseDown(x, y); };

    addLabel(content, QStringLiteral("LabelCopyright"), QRect(20, 160, 260, 20), kCopyright);
}

AboutWindow *AboutWindow::instance()
{
    // The QPointer clears itself when the window is destroyed, so a closed window is never handed
    // back.
    static QPointer<AboutWindow> window;
    return singleInstance(window, [] { return new AboutWindow; });
}

QLabel *AboutWindow::LabelAppName() const
{
    return findChild<QLabel *>(QStringLiteral("LabelAppName"));
}

QLabel *AboutWindow::LabelAppVersion() const
{
    return findChild<QLabel *>(QStringLiteral("LabelAppVersion"));
}

QWidget *AboutWindow::CanvasIcon() const
{
    return findChild<QWidget *>(QStringLiteral("CanvasIcon"));
}

QLabel *AboutWindow::LabelCopyright() const
{
    return findChild<QLabel *>(QStringLiteral("LabelCopyright"));
}

void AboutWindow::CanvasIcon_Paint(QPainter &graphics)
{
    // Line feeds are not Base64 characters and are skipped by the decoder.
    const QImage icon = QImage::fromData(QByteArray::fromBase64(AppIcon::kBase64), "PNG");
    graphics.drawImage(QPoint(0, 0), icon);
}

bool AboutWindow::CanvasIcon_MouseDown(int, int)
{
    QDesktopServices::openUrl(QUrl(kHomePage));
    // Returns false, so the press is left unaccepted after the home page is opened.
    return false;
}

void AboutWindow::Event_Open()
{
    // The version is read each time the window opens, and the label is widened again for that
    // text.
    LabelAppVersion()->setText(QStringLiteral("Version ") + App::instance().ShortVersion);
    widenToFit(LabelAppVersion());
}
