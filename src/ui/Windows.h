#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>

// The main window. Its controls and opening work arrive with the main window
// and print run; for now it is the shell that carries the menu bar.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The open instance, or a new hidden one when none is open.
    static MainWindow *instance();

private:
    MainWindow();
};
