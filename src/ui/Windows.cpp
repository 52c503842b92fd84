#include "ui/Windows.h"

#include "ui/MenuBar1.h"

namespace {

// A window is the single instance until it closes; the next request makes a new one.
template <typename W> W *singleInstance(QPointer<W> &slot, W *(*make)())
{
    if (!slot) {
        slot = make();
        slot->setAttribute(Qt::WA_DeleteOnClose);
    }
    return slot;
}

} // namespace

MainWindow::MainWindow()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Bramholt"));
    setMenuBar(MenuBar1::instance());
    resize(640, 400);
}

MainWindow *MainWindow::instance()
{
    static QPointer<MainWindow> window;
    return singleInstance<MainWindow>(window, [] { return new MainWindow; });
}
