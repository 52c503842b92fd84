/*
 * Builds the options, print-history and about windows, each at most once while it is open. Every
 * instance() keeps a function-local QPointer, which Qt nulls when its window is deleted. The
 * shared helper creates a window only when that pointer is null.
 */
#include "ui/Windows.h"

#include "ui/MenuBar1.h"

namespace {

// A window is the single instance until it closes; the next request makes a new one.
template <typename W> W *singleInstance(QPointer<W> &slot, W *(*make)())
{
    if (!slot) {
        slot = make();
        // Set once, at creation: closing deletes the window and nulls the slot, so the next call
        // constructs a fresh window.
        slot->setAttribute(Qt::WA_DeleteOnClose);
    }
    return slot;
}

} // namespace

OptionsWindow::OptionsWindow()
{
    setObjectName(QStringLiteral("OptionsWindow"));
    setWindowTitle(QStringLiteral("Options"));
}

OptionsWindow *OptionsWindow::instance()
{
    static QPointer<OptionsWindow> window;
    return singleInstance<OptionsWindow>(window, [] { return new OptionsWindow; });
}

PrintHistoryWindow::PrintHistoryWindow()
{
    setObjectName(QStringLiteral("PrintHistoryWindow"));
    setWindowTitle(QStringLiteral("Print History"));
}

PrintHistoryWindow *PrintHistoryWindow::instance()
{
    static QPointer<PrintHistoryWindow> window;
    return singleInstance<PrintHistoryWindow>(window, [] { return new PrintHistoryWindow; });
}

AboutWindow::AboutWindow()
{
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(QStringLiteral("About Bramholt"));
}

AboutWindow *AboutWindow::instance()
{
    static QPointer<AboutWindow> window;
    return singleInstance<AboutWindow>(window, [] { return new AboutWindow; });
}
