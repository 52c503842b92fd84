#pragma once

#include <QClipboard>
#include <QLineEdit>

// The main window's reference field. A reference copied from a mail or a
// booking list often brings a line end or blanks with it; pasted whole, the
// field's ten-character rule would refuse all of it. Every paste (the paste
// keys, the Edit menu, the field's own menu, the middle button) therefore
// drops the white space around the pasted text first. Typed blanks stay; a
// line end inside the pasted text refuses the paste whole.
class ReferenceLineEdit final : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

    // Pastes the text of the clipboard `mode`, trimmed, over the selection.
    void pasteTrimmed(QClipboard::Mode mode = QClipboard::Clipboard);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void endUndoStep();
};
