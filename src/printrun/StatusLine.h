#pragma once

#include <QString>
#include <QtGlobal>

// The main window's status line as the print run, the recovery and the
// opening set it; nothing happens while no window is installed.
namespace StatusLine {

// The colour first, then the text.
void set(quint32 rgb, const QString &text);
// The text alone, in the colour the line already has.
void setText(const QString &text);
// Red: the run or the recovery stopped on an error.
void showStoppedByError();

} // namespace StatusLine
