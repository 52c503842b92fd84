#include "ui/ReferenceLineEdit.h"

#include "ui/ReferenceInput.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

void ReferenceLineEdit::pasteTrimmed(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString text = ReferenceInput::pasted(QGuiApplication::clipboard()->text(mode));
    // As the platform's paste: nothing to paste and nothing selected is no change.
    if (text.isEmpty() && !hasSelectedText())
        return;
    endUndoStep();
    insert(text);
    endUndoStep();
}

// QLineEdit offers no call that ends an undo step, as its own paste does on
// both sides so that Undo takes back the paste alone. A cursor that moves ends
// one; so does clearing a field that is already empty. Removing a selection
// ends one by itself.
void ReferenceLineEdit::endUndoStep()
{
    if (hasSelectedText())
        return;
    if (text().isEmpty()) {
        clear();
        return;
    }
    const int at = cursorPosition();
    setCursorPosition(at > 0 ? at - 1 : at + 1);
    setCursorPosition(at);
}

void ReferenceLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        pasteTrimmed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ReferenceLineEdit::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        deselect();
        pasteTrimmed(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void ReferenceLineEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The standard menu's actions carry no names here; its Paste is known by
    // the caption the field itself gives it, shortcut aside.
    const QString pasteCaption = QLineEdit::tr("&Paste");
    for (QAction *action : menu->actions()) {
        if (action->text().section(u'\t', 0, 0) != pasteCaption)
            continue;
        action->disconnect(this);
        connect(action, &QAction::triggered, this, [this] { pasteTrimmed(); });
    }
    menu->popup(event->globalPos());
}
