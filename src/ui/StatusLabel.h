#pragma once

#include <QLabel>

// The main window's status line: always one line. A service text may hold
// line ends, and a long one would be cut at the label's edge; the line shows
// line ends as blanks and, when the text is wider than the label, drops its
// end behind an ellipsis, so its start ("Quorvane Error:") always shows.
// text() keeps the text as set; only the drawing changes, at every paint, so
// a resize draws it anew for the new width. Drawn as plain text, never markup.
class StatusLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The text on one line, line ends made blanks.
    static QString oneLine(const QString &text);
    // What the line shows at its present width and font.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
