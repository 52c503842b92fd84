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

#include <memory>

// An installation for the windows at a ticket desk: its own folder with an
// empty database, the real widget host, recorded message boxes and log lines,
// and the serial ports the test names. The opening sends no printer command.
// Made once per test program (the encrypted database is slow to make) and
// cleared between tests.
class Desk {
public:
    Desk()
    {
        Quit::reset();
        AppFolder::set(dir.path());
        SerialPortDirectory::setIncludeSystemPorts(false);
        UiHost::install(&host);
        app.SoftwareMode = QStringLiteral("Kiosk");
        app.StartUpLoadPECTABS = false;
        app.StartUpErasePECTABS = false;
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

    // Every window closed, no quit asked, no serial port: ready for the next test.
    void clear()
    {
        closeMainWindow();
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            window->close();
        notifier.messages.clear();
        notifier.answers.clear();
        forgetJobs();
        log.lines.clear();
        SerialPortDirectory::setExtraPorts({});
        Quit::reset();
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
        if (window && !QTest::qWaitForWindowActive(window))
            qWarning("The main window did not become active");
        return window;
    }

    // Closes the open main window and waits until it is gone.
    static bool closeMainWindow()
    {
        QPointer<MainWindow> window = MainWindow::openWindow();
        if (window)
            window->close();
        return QTest::qWaitFor([&] { return window.isNull(); });
    }

    QTemporaryDir dir;
    RecordingNotifier notifier;
    CapturingLogSink log;
    WidgetUiHost host;
    App app;
};
