#pragma once

#include <QPointer>
#include <QWidget>

// The maintenance and information windows, one instance each while open.
class OptionsWindow : public QWidget {
    Q_OBJECT
public:
    static OptionsWindow *instance();

private:
    OptionsWindow();
};

class PrintHistoryWindow : public QWidget {
    Q_OBJECT
public:
    static PrintHistoryWindow *instance();

private:
    PrintHistoryWindow();
};

class AboutWindow : public QWidget {
    Q_OBJECT
public:
    static AboutWindow *instance();

private:
    AboutWindow();
};
