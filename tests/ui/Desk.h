#pragma once

#include "core/App.h"
#include "core/BramholtDb.h"
#include "platform/AppFolder.h"
#include "platform/Quit.h"
#include "platform/SerialPortDirectory.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"
#include "ui/WidgetUiHost.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

// An installation for the windows at a ticket desk: its own folder with an
// empty database, the real widget host, recorded message boxes and log lines,
// and the serial ports the test names. A kiosk whose opening sends no printer
// command unless a test turns a start-up switch on. Made once per test program
// (the encrypted database is slow to make) and cleared between tests.
class Desk {
public:
    // How long the desk waits for a window to become active or go on a
    // loaded machine; a wait ends as soon as it has.
    static constexpr int kWaitMs = 60000;
    static inline const QString kStartMessage = QStringLiteral(
        "Bramholt needs to configure the ticket printer. Please ensure that the ticket printer is switched "
        "on and connected to the machine Bramholt is installed on before continuing.");

    Desk()
    {
        Quit::reset();
        AppFolder::set(dir.path());
        SerialPortDirectory::setIncludeSystemPorts(false);
        UiHost::install(&host);
        setUpKiosk();
        app.BramholtDb = std::make_unique<BramholtDb>(QStringLiteral("Bramholt.SQLITE3"));
        app.BramholtDb->setEncryptionKey(QStringLiteral("Desk-Key.012345678"));
        if (!app.BramholtDb->createWithSchema())
            qFatal("The desk's database could not be made: %s", qPrintable(app.BramholtDb->errorMessage()));
    }

    ~Desk()
    {
        clear();
        UiHost::install(nullptr);
        SerialPortDirectory::setExtraPorts({});
        SerialPortDirectory::setIncludeSystemPorts(true);
        AppFolder::set(QString());
        Quit::reset();
    }

    // Every window closed, no quit asked, no serial port, the kiosk's
    // settings: ready for the next test.
    void clear()
    {
        closeMainWindow();
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            window->close();
        notifier.whileShown = {};
        notifier.messages.clear();
        notifier.answers.clear();
        forgetJobs();
        log.lines.clear();
        SerialPortDirectory::setExtraPorts({});
        setUpKiosk();
        Quit::reset();
    }

    // A kiosk on the first listed port, whose opening sends no printer command.
    void setUpKiosk()
    {
        app.SoftwareMode = QStringLiteral("Kiosk");
        app.SerialPort.clear();
        app.StartUpLoadPECTABS = false;
        app.StartUpErasePECTABS = false;
    }

    // How many openings have run: each shows the start message once.
    int openings() const { return int(notifier.messages.count(kStartMessage)); }

    // Builds a main window and runs `check` on it as created: at its opening's
    // start message, with the controls made and the list filled, before the
    // opening has touched anything. The window, or null when no opening ran
    // or the window was not yet the open one when it did.
    MainWindow *buildCheckingAsCreated(const std::function<void(const MainWindow *)> &check)
    {
        bool checked = false;
        notifier.whileShown = [&](const QString &text) {
            const MainWindow *window = MainWindow::openWindow();
            if (text == kStartMessage && window && !std::exchange(checked, true))
                check(window);
        };
        MainWindow *window = MainWindow::instance();
        notifier.whileShown = {};
        return checked ? window : nullptr;
    }

    // No job or coupon kept from an earlier test, nothing pending.
    void forgetJobs()
    {
        BramholtDb &db = *app.BramholtDb;
        const bool forgotten = db.rollback() && db.execute(QStringLiteral("DELETE FROM Coupons")) &&
                               db.execute(QStringLiteral("DELETE FROM Jobs")) && db.commit();
        if (!forgotten)
            qFatal("The desk's jobs could not be forgotten: %s", qPrintable(db.errorMessage()));
    }

    // The ports the next main window lists.
    static void setPorts(const QStringList &ports) { SerialPortDirectory::setExtraPorts(ports); }

    // The main window as the application shows it, active, with the focus in it.
    MainWindow *shownMainWindow()
    {
        host.showMainWindow();
        MainWindow *window = MainWindow::openWindow();
        if (window && !QTest::qWaitForWindowActive(window, kWaitMs))
            qWarning("The main window did not become active");
        return window;
    }

    // Closes the open main window and waits until it is gone.
    static bool closeMainWindow()
    {
        QPointer<MainWindow> window = MainWindow::openWindow();
        if (window)
            window->close();
        return QTest::qWaitFor([&] { return window.isNull(); }, kWaitMs);
    }

    QTemporaryDir dir;
    RecordingNotifier notifier;
    CapturingLogSink log;
    WidgetUiHost host;
    App app;
};
