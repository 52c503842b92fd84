#pragma once

#include <QMenuBar>

// The single menu bar: File (Options, Quit), Edit, Help (Print History, Check
// For Updates, About Bramholt). Items carry their names as object names, by
// which the application binds its handlers.
class MenuBar1 : public QMenuBar {
    Q_OBJECT
public:
    static MenuBar1 *instance();
    QAction *item(const QString &name) const;

private:
    MenuBar1();
};
