#pragma once

#include <QWidget>

class QTableView;

// Every stored coupon of every job, read once when the window opens. The list
// is a view over a read-only model: it grows for as long as the program is
// used, and one item object per cell would not keep up.
class PrintHistoryWindow : public QWidget {
    Q_OBJECT
public:
    // The open window, or a new one, filled and shown.
    static PrintHistoryWindow *instance();

    QTableView *HistoryListBox() const;
    void Event_Open();

private:
    PrintHistoryWindow();
};
