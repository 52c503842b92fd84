#pragma once

#include "MenuKit.h"
#include "ui/MenuBar1.h"

#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <algorithm>

// What the tests of the maintenance and information windows share.
namespace WindowKit {

// Saves what `window` shows to build/screenshots/<name>, for a person to look at.
inline bool saveScreenshot(QWidget *window, const QString &name)
{
    const QString folder = QStringLiteral(BRAMHOLT_SCREENSHOT_DIR);
    return QDir().mkpath(folder) && window->grab().save(QDir(folder).filePath(name), "PNG");
}

// Closes every open window of kind W and waits until they are gone, then
// opens a new one through W::instance(), shown and exposed, and keeps it in
// `opened`. Null when that fails.
template <typename W> W *reopen(QPointer<W> &opened)
{
    QList<QPointer<W>> open;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (W *window = qobject_cast<W *>(widget))
            open << window;
    for (const QPointer<W> &window : std::as_const(open))
        window->close();
    if (!QTest::qWaitFor(
            [&] { return std::all_of(open.cbegin(), open.cend(), [](const auto &w) { return w.isNull(); }); },
            MenuKit::kWaitMs))
        return nullptr;
    opened = W::instance();
    return QTest::qWaitForWindowExposed(opened, MenuKit::kWaitMs) ? opened.data() : nullptr;
}

// What differs from a shown window of this title whose title bar holds
// exactly `buttons` of close, minimise, maximise and full screen, with the
// application's menus in a bar across its top and below them a content area
// of the fixed `size`; empty when nothing does.
inline QString fixedWindowMismatch(const QWidget *window, const QString &title, QSize size,
                                   Qt::WindowFlags buttons)
{
    QStringList problems;
    if (window->windowTitle() != title)
        problems << QStringLiteral("title \"%1\"").arg(window->windowTitle());
    const QWidget *content = MenuKit::contentOf(window);
    const QMenuBar *bar = MenuKit::menuBarOf(window);
    if (!content || content->minimumSize() != size || content->maximumSize() != size ||
        content->size() != size)
        problems << QStringLiteral("content not fixed at %1 x %2").arg(size.width()).arg(size.height());
    if (window->minimumSize() != window->maximumSize())
        problems << QStringLiteral("resizable");
    if (!bar || MenuKit::layoutOf(bar) != MenuKit::layoutOf(MenuBar1::instance()))
        problems << QStringLiteral("not the application's menus");
    else if (bar->geometry() != QRect(0, 0, window->width(), bar->height()) || !content ||
             content->geometry() != QRect(QPoint(0, bar->height()), size) ||
             window->height() != bar->height() + size.height())
        problems << QStringLiteral("menu bar not across the top, above the content");
    if (!window->isVisible())
        problems << QStringLiteral("hidden");
    const Qt::WindowFlags flags = window->windowFlags();
    if (!flags.testFlag(Qt::CustomizeWindowHint))
        problems << QStringLiteral("the platform's own title-bar buttons");
    for (Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowFullscreenButtonHint}) {
        if (flags.testFlag(button) != buttons.testFlag(button))
            problems << QStringLiteral("title-bar button %1 %2")
                            .arg(int(button), 0, 16)
                            .arg(flags.testFlag(button) ? QStringLiteral("shown")
                                                        : QStringLiteral("missing"));
    }
    return problems.join(QStringLiteral(", "));
}

} // namespace WindowKit
