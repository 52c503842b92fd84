// The program the crash-point test kills: the real start-up in a folder of
// the test's with the main window's opening and its recovery, then, when
// asked, a print request for one booking (fetched from the service stub,
// stored, printed on the emulator, reported and settled). It kills itself with SIGKILL just
// before or just after the nth commit when asked to; the test kills it
// between a report's post and its reply.
//
//   printrun-crash-child FOLDER print REFERENCE (before|after|none) N
//   printrun-crash-child FOLDER open
//
// Exit codes: 0 done, 2 bad arguments, 3 start-up failed, 4 not done in time.
#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "platform/AppFolder.h"
#include "platform/Quit.h"
#include "platform/SerialPortDirectory.h"
#include "printer/Newbury.h"
#include "printrun/MainWindowOpening.h"
#include "printrun/PrintRun.h"
#include "service/PrintRunSeam.h"
#include "service/ReportSettlement.h"
#include "service/ServiceClient.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>

namespace {

using namespace Qt::Literals::StringLiterals;

class YesNotifier final : public Notifier {
public:
    YesNotifier() { Notifier::install(this); }
    void showMessage(const QString &) override {}
    bool askYesNo(const QString &) override { return true; }
};

void killAtCommit(BramholtDb::HookEvent when, int nth)
{
    BramholtDb::setTestHook([when, nth, seen = 0](BramholtDb::HookEvent event, int) mutable {
        if (event == when && ++seen == nth)
            std::raise(SIGKILL);
    });
}

bool jobCompleted(const QString &reference)
{
    const std::optional<RecordSet> rows = App::instance().BramholtDb->select(
        u"SELECT Job_Status FROM Jobs WHERE QVR_Reference = ?"_s, {reference});
    return rows && !rows->eof() && rows->field(u"Job_Status"_s) == "COMPLETED"_L1;
}

// Runs the event loop until `done` holds, checked every few milliseconds.
int runUntil(QCoreApplication &application, const std::function<bool()> &done)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            application.exit(0);
    });
    poll.start(10);
    // Only a child that hangs meets this: a loaded machine may be many times slower.
    QTimer::singleShot(std::chrono::seconds(300), [&] { application.exit(4); });
    return application.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"BramholtTests"_s);
    QCoreApplication::setApplicationName(u"printrun-crash-child"_s);
    const QStringList args = application.arguments().mid(1);
    const bool print = args.size() == 5 && args.at(1) == "print"_L1;
    if (!print && !(args.size() == 2 && args.at(1) == "open"_L1))
        return 2;

    YesNotifier notifier;
    RecordingUiHost ui;
    // Each child is a first launch: no update check at start-up, and nothing
    // written to the user's preference file that other tests read too.
    MemoryPreferenceStore preferences;
    AppFolder::set(args.at(0));
    SerialPortDirectory::setIncludeSystemPorts(false);
    // Its printer answers every command: a wide time-out only keeps a loaded
    // machine from looking like a silent printer.
    Newbury::setTimeOut(std::chrono::seconds(60));
    App app;
    app.Event_Open();
    if (Quit::requested())
        return 3;
    ServiceClient client;
    PrintRunSeam::install(PrintRun::PrintCoupons);

    MainWindowOpening::Event_Open();
    if (Quit::requested())
        return 3;
    if (!print)
        return runUntil(application, [] { return ReportSettlement::instance().jobsInFlight().isEmpty(); });
    const QString reference = args.at(2);
    if (args.at(3) != "none"_L1)
        killAtCommit(args.at(3) == "before"_L1 ? BramholtDb::HookEvent::BeforeCommit
                                               : BramholtDb::HookEvent::AfterCommit,
                     args.at(4).toInt());
    ui.reference = reference;
    client.PrintButton_Action();
    return runUntil(application, [&] { return jobCompleted(reference); });
}
