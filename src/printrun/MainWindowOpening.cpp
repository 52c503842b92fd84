// The main window's opening. It keeps no state: the driver holds its port,
// the printer its PECTABs, the window its layout. A failed PECTAB step asks
// to quit and the opening returns at once, before the window is shown or any
// job is touched; so does a quit asked for by anything it called.
#include "printrun/MainWindowOpening.h"

#include "core/App.h"
#include "core/UiHost.h"
#include "platform/Notifier.h"
#include "platform/Quit.h"
#include "platform/SerialPortDirectory.h"
#include "printer/Newbury.h"
#include "printrun/PrintRun.h"
#include "printrun/StartUpRecovery.h"
#include "service/PrintRunSeam.h"
#include "service/ReportSettlement.h"

namespace {

using namespace Qt::Literals::StringLiterals;

bool quitAfter(const QString &message)
{
    Notifier::instance().showMessage(message);
    Quit::request(0);
    return false;
}

// The two start-up switches, each on its own; true when the opening goes on.
bool preparePectabs(App &app)
{
    if (app.StartUpErasePECTABS) {
        if (!app.LoadDummyPECTABS())
            return quitAfter(u"Failed to load PECTABS. Exiting..."_s);
        if (!app.ErasePECTABS())
            return quitAfter(u"Failed to erase PECTABS. Exiting..."_s);
    }
    if (app.StartUpLoadPECTABS && !app.LoadPECTABS())
        return quitAfter(u"Failed to load PECTABS. Exiting..."_s);
    return !Quit::requested();
}

void layOut(UiHost &ui, const QString &softwareMode)
{
    if (softwareMode.compare("Kiosk"_L1, Qt::CaseInsensitive) == 0) {
        ui.setKeyboardVisible(true);
    } else if (softwareMode.compare("Desktop"_L1, Qt::CaseInsensitive) == 0) {
        ui.setKeyboardVisible(false);
        ui.setMainWindowHeight(150);
    }
}

} // namespace

void MainWindowOpening::Event_Open()
{
    Event_Open(&SerialPortDirectory::ports);
}

void MainWindowOpening::Event_Open(const std::function<QStringList()> &listPorts)
{
    const ReportSettlement::Hold hold = ReportSettlement::instance().hold();
    // A stored booking is printed by this run from now on.
    PrintRunSeam::install(PrintRun::PrintCoupons);
    App &app = App::instance();
    Notifier::instance().showMessage(
        u"Bramholt needs to configure the ticket printer. Please ensure that the ticket printer is "
        u"switched on and connected to the machine Bramholt is installed on before continuing."_s);
    const QStringList ports = listPorts();
    // An index that names no port gives the driver no port and selects no row.
    const std::optional<qsizetype> port = Newbury::portIndexForSetting(app.SerialPort, ports);
    Newbury::Initialise(port ? ports.at(*port) : QString());
    if (!preparePectabs(app))
        return;
    if (UiHost *ui = UiHost::instance()) {
        layOut(*ui, app.SoftwareMode);
        if (port)
            ui->selectSerialPortRow(int(*port));
        ui->showMainWindow();
    }
    // A window built without a store (the windows' own tests) has no jobs.
    if (!app.BramholtDb)
        return;
    // The run commits once a ticket. Without the log every commit still
    // reaches the disk, only more slowly.
    if (!app.BramholtDb->keepCommitsDurable())
        app.Log(u"Error: "_s + app.BramholtDb->errorMessage());
    StartUpRecovery::run();
}
