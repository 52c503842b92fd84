/*
 * Draws the status label's text on one line without changing the stored text: oneLine turns each
 * line end into a blank, shownText elides that line on the right to the contents width in the
 * current font, and paintEvent draws the frame, then that string with single-line drawing.
 */
#include "ui/StatusLabel.h"

#include <QPainter>
#include <QStyle>

QString StatusLabel::oneLine(const QString &text)
{
    QString line = text;
    // A Windows line end is one line end: one blank.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : line) {
        switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case 0x0085:                    // next line
        case QChar::LineSeparator:      // U+2028
        case QChar::ParagraphSeparator: // U+2029
            c = u' ';
            break;
        default:
            break;
        }
    }
    return line;
}

QString StatusLabel::shownText() const
{
    return fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, contentsRect().width());
}

void StatusLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}
