#pragma once

#include <QWidget>

class QLabel;
class QPainter;

// The application's name, version, icon and copyright line. A press on the
// icon opens the maker's home page.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    // The open window, or a new one, opened and shown.
    static AboutWindow *instance();

    QLabel *LabelAppName() const;
    QLabel *LabelAppVersion() const;
    QWidget *CanvasIcon() const;
    QLabel *LabelCopyright() const;

    // Drawn from the icon's text on every paint; nothing is kept between paints.
    void CanvasIcon_Paint(QPainter &graphics);
    // Opens the home page at the press; the press is not claimed.
    bool CanvasIcon_MouseDown(int x, int y);
    void Event_Open();

private:
    AboutWindow();
};
