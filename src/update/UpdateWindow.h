#pragma once

#include "update/InstallerDownload.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRect>

#include <chrono>

class HttpSocket;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;
class ReleaseNotesFetch;

// The update window: offers a newer version with its release notes, and on
// "Install Update" turns into the download's progress window. One instance
// while open; closing discards it, its download included.
class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    // The open window, or a new hidden one.
    static UpdateWindow *instance();
    // The open window, or null.
    static UpdateWindow *openWindow();
    // The delay before Cancel may be pressed; tests shorten it.
    static void setCancelDelay(std::chrono::milliseconds delay);

    void Init(const QString &version, const QString &notesURL, const QString &downloadURL, qint64 length,
              const QString &md5, const QString &appName);

    // At the kiosk the offer stays above the main window, the one other window
    // there; null: it stacks as any window does, as at the desk. The main
    // window's going leaves it standing alone.
    void setKeptAbove(QWidget *mainWindow);
    // Above the other windows, but never above a box that waits for an answer.
    void bringForward();

    // DownloadURL, DownloadLength, DownloadCheckSum and RedirectCount.
    InstallerDownload &download() { return *installer; }

    QLabel *Info1() const;
    QLabel *Info2() const;
    QTextBrowser *web() const;
    QPushButton *InstallButton() const;
    HttpSocket *sock() const;
    QProgressBar *bar() const;
    QPushButton *LaterButton() const;
    QPushButton *SkipButton() const;
    QPushButton *CancelButton() const;
    QLabel *ReleaseNotesLabel() const;
    QTimer *EnableCancelButtonTimer() const;
    QLabel *Warning() const;

    void InstallButton_Action();
    void LaterButton_Action();
    void SkipButton_Action();
    void CancelButton_Action();
    void EnableCancelButtonTimer_Action();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    UpdateWindow();
    enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8 };
    struct Placement {
        QWidget *control;
        QRect designed; // in the window as laid out, 600 x 400
        int edges;
    };
    void place(QWidget *control, const QRect &designed, int edges);
    void moveToRowOfSkipButton(QWidget *control);
    void applyAnchors();
    void bar_Open();
    void CancelButton_Open();
    void Warning_Open();
    void holdButtons(bool held);

    void standAlone();

    InstallerDownload *installer;
    ReleaseNotesFetch *notes;
    QWidget *content = nullptr;
    QPointer<QWidget> keptAbove; // the main window, at the kiosk
    QList<Placement> placements;
    QList<QPushButton *> heldButtons; // enabled when the hand-off began
    int cancelDelayLeft = -1;         // ms of Cancel's delay left then, -1: none
};
