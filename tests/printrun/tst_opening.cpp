/*
 * Drives the main window's opening and the start-up recovery against a printer emulator and an
 * encrypted database. It checks the order of UI calls, message boxes, printer frames, reports and
 * the resulting job and coupon statuses. One PrintRunKit is started for the whole case, and init
 * resets the quit state, the printer, the stored run and the application settings before each test
 * function. The request-id source installed in initTestCase counts every block command and calls
 * onDraw first, so a test can script a printer fault just before the nth command. OrderedNotifier
 * writes message boxes into the same call record as the window, so their position among the
 * window's calls can be compared.
 */
#include "PrintRunKit.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "platform/Quit.h"
#include "platform/SerialPortDirectory.h"
#include "printer/Newbury.h"
#include "printrun/MainWindowOpening.h"
#include "printrun/PrintRun.h"
#include "printrun/StartUpRecovery.h"
#include "service/ReportSettlement.h"

#include "CouponFixtures.h"
#include "Setup.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The opening's first message box; tests compare it character for character, both in ui.calls and
// in the kit's notifier messages.
const QString kStartMessage = u"Bramholt needs to configure the ticket printer. Please ensure that the "
                              u"ticket printer is switched on and "
                              "connected to the machine Bramholt is installed on before continuing."_s;
// The recovery's first recorded call, expected even when it finds no job to report.
const QString kChecking = u"status:Checking for incomplete print jobs..."_s;

// Message boxes in the same record as the window's calls, with how many
// frames the printer had received when each was shown.
class OrderedNotifier final : public Notifier {
public:
    // Holds references to the recording host and the emulator, so both must outlive the notifier;
    // tests build it on the stack inside the test function.
    OrderedNotifier(RecordingUiHost &ui, PrinterEmulator &printer, std::function<void()> onShow = {})
        : ui(ui), printer(printer), onShow(std::move(onShow))
    {
        // Installing in the constructor means every message box shown from here on goes into
        // ui.calls rather than into kit->notifier.messages, which the other tests read.
        Notifier::install(this);
    }
    void showMessage(const QString &text) override
    {
        // The frame count at the time of showing is what proves ordering: "after 0 frames" means
        // the start message came before any PECTAB was sent.
        ui.calls << u"message:%1 after %2 frames"_s.arg(text).arg(printer.received().size());
        // Runs after the call is recorded, so a test can act from inside the message box, e.g.
        // request a quit, and still see the message in the record.
        if (onShow)
            onShow();
    }
    // Every yes/no question is answered no.
    bool askYesNo(const QString &) override { return false; }

    RecordingUiHost &ui;
    PrinterEmulator &printer;
    std::function<void()> onShow;
};

// Counts frames whose first byte is '\x01' and whose fourth byte is the given command letter.
// Frames of three bytes or fewer are skipped, which also keeps at(3) in range. Refused frames
// still count, because they were received.
int framesOf(const PrinterEmulator &printer, char command)
{
    int count = 0;
    const QList<QByteArray> frames = printer.received();
    for (const QByteArray &frame : frames)
        count += frame.size() > 3 && frame.at(0) == '\x01' && frame.at(3) == command ? 1 : 0;
    return count;
}

} // namespace

// The main window's opening and the start-up recovery, against the printer
// emulator with an encrypted database; the window is the recording host.
class TestOpening : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void opensInOrder();
    void pectabSwitches_data();
    void pectabSwitches();
    void serialPortSetting_data();
    void serialPortSetting();
    void softwareMode_data();
    void softwareMode();
    void quitDuringOpeningEndsIt();
    void recovery_data();
    void recovery();
    void jobsInFlightAreLeftAlone();
    void recoveryErrorIsContained();
    void commitsAreDurable_data();
    void commitsAreDurable();

private:
    std::unique_ptr<PrintRunKit> kit;
    // Number of block commands drawn since init; reset there so that refusedDraw values count from
    // 1 in every test.
    int requestIds = 0;
    // Called with each draw's number before the request id is returned; cleared in init so no
    // test's hook leaks into the next.
    std::function<void(int draw)> onDraw;
};

void TestOpening::initTestCase()
{
    kit = std::make_unique<PrintRunKit>();
    QString error;
    // A kit that fails to start aborts the whole case, with the kit's error text as the failure
    // message.
    QVERIFY2(kit->start(&error), qPrintable(error));
    // Only ports given through setExtraPorts are listed, so a port index in the settings always
    // refers to a port the test chose.
    SerialPortDirectory::setIncludeSystemPorts(false);
    // Each block command draws its request number here: a test can act just
    // before the nth command goes out.
    Newbury::setRequestIdSource([this] {
        // Pre-increment makes the first block command draw 1.
        const int draw = ++requestIds;
        if (onDraw)
            onDraw(draw);
        // Keeps request ids within 10..99: draw 1 gives 11, draw 89 gives 99, draw 90 gives 10.
        return 10 + draw % 90;
    });
}

void TestOpening::init()
{
    // A quit requested by the previous test would otherwise end this test's opening at once.
    Quit::reset();
    kit->printer->reset();
    // Empties the stored jobs, so the first addJob in each test returns 1.
    QVERIFY(kit->forgetRun());
    requestIds = 0;
    onDraw = {};
    // The emulator is the only port, so an empty SerialPort setting selects it as port 0.
    SerialPortDirectory::setExtraPorts({kit->printer->devicePath()});
    kit->app->SerialPort.clear();
    // Desktop layout gives the "keyboard:off" and "height:150" calls the expected lists contain;
    // PECTABs are loaded without an erase unless a row switches it.
    kit->app->SoftwareMode = u"Desktop"_s;
    kit->app->StartUpErasePECTABS = false;
    kit->app->StartUpLoadPECTABS = true;
}

void TestOpening::cleanup()
{
    Quit::reset();
}

void TestOpening::cleanupTestCase()
{
    // Cleared before the kit goes away because the installed lambda captures this and touches
    // onDraw.
    Newbury::setRequestIdSource({});
    SerialPortDirectory::setExtraPorts({});
    // Restores the port directory to listing system ports for anything that runs after this case.
    SerialPortDirectory::setIncludeSystemPorts(true);
    kit.reset();
}

// Message, the 15 PECTABs, layout, list row, the window shown, recovery.
void TestOpening::opensInOrder()
{
    // Job 1 is NEW with one unprinted coupon, so the recovery at the end of the opening has a job
    // to report.
    QCOMPARE(kit->addJob(), 1);
    QVERIFY(kit->addCoupons(1, {u"a FARE X01 T1 - 1"_s}));
    // From here on message boxes land in ui.calls, interleaved with the window's calls.
    OrderedNotifier notifier(kit->ui, *kit->printer);
    qsizetype framesAtReport = -1;
    // Reports are recorded into ui.calls too, with the printer's frame count at that moment, so
    // the report's position and its timing against the PECTAB load can both be checked.
    JobReport::setPoster([&](ReportSender sender, qint64 jobId, const QString &, const QStringList &failed) {
        kit->ui.calls << u"report:%1 %2 %3"_s.arg(sender == ReportSender::Recovery ? "recovery" : "run")
                             .arg(jobId)
                             .arg(failed.join(u','));
        framesAtReport = kit->printer->received().size();
    });

    // Runs the whole opening synchronously; everything recorded below is in the order it happened.
    MainWindowOpening::Event_Open();

    // The start message comes before any frame, layout precedes the list row and the window, and
    // the recovery's report of job 1 with coupon a failed comes after "Detected incomplete print
    // jobs." and before Ready.
    QCOMPARE(kit->ui.calls, (QStringList{u"message:"_s + kStartMessage + u" after 0 frames"_s,
                                         u"keyboard:off"_s, u"height:150"_s, u"row:0"_s, u"main"_s, kChecking,
                                         u"status:Detected incomplete print jobs."_s,
                                         u"report:recovery 1 a"_s, u"colour:00CC00"_s, u"status:Ready."_s}));
    // All 15 PECTAB frames had gone out before the recovery reported, and no print frame came
    // between.
    QCOMPARE(framesAtReport, 15);
    // Every commit goes through the write-ahead log, which lives beside the
    // file while a connection is open.
    QVERIFY(QFile::exists(kit->databasePath() + u"-wal"_s));
    // Exactly one load per PECTAB with the default settings: no erase, no second load.
    QCOMPARE(framesOf(*kit->printer, 'P'), 15);
    QCOMPARE(kit->printer->pectabSlots().size(), 15);
    // A successful opening does not ask to quit.
    QVERIFY(!Quit::requested());
}

void TestOpening::pectabSwitches_data()
{
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("load");
    QTest::addColumn<QByteArray>("refusedCommand");
    // With erase on, draws 1 to 15 are the first loads, 16 to 30 the erases and 31 to 45 the
    // second loads.
    QTest::addColumn<int>("refusedDraw"); // the nth block command, from 1; 0 for none
    QTest::addColumn<int>("pectabFrames");
    QTest::addColumn<int>("eraseFrames");
    QTest::addColumn<QString>("openingMessage");

    const QString loadFailed = u"Failed to load PECTABS. Exiting..."_s;
    // With erase off only one set of 15 loads is sent; with both off no block command goes out at
    // all.
    QTest::newRow("load only") << false << true << QByteArray() << 0 << 15 << 0 << QString();
    QTest::newRow("both off") << false << false << QByteArray() << 0 << 0 << 0 << QString();
    // Erase and load both on: 15 first loads, 15 erases, 15 more loads, so 30 'P' frames and 15
    // 'E' frames.
    QTest::newRow("load, erase, load") << true << true << QByteArray() << 0 << 30 << 15 << QString();
    const QString eraseFailed = u"Failed to erase PECTABS. Exiting..."_s;
    // A refusal at the first erase (draw 16) or the last (draw 30) still leaves 15 'E' frames:
    // every erase is sent, then the failure quits before the second load.
    QTest::newRow("first erase refused") << true << true << QByteArray("E") << 16 << 15 << 15 << eraseFailed;
    QTest::newRow("last erase refused") << true << true << QByteArray("E") << 30 << 15 << 15 << eraseFailed;
    // With load switched off, a refused first load still sends all 15 loads and the erases, and no
    // quit follows.
    QTest::newRow("first dummy load refused")
        << true << false << QByteArray("P") << 1 << 15 << 15 << QString();
    // With load on, a refusal at draw 15 quits with the load failure before any erase is sent.
    QTest::newRow("last dummy load refused")
        << true << true << QByteArray("P") << 15 << 15 << 0 << loadFailed;
    // Without erase, a refused first load stops after a single 'P' frame.
    QTest::newRow("first load refused") << false << true << QByteArray("P") << 1 << 1 << 0 << loadFailed;
}

void TestOpening::pectabSwitches()
{
    QFETCH(bool, erase);
    QFETCH(bool, load);
    QFETCH(QByteArray, refusedCommand);
    QFETCH(int, refusedDraw);
    QFETCH(int, pectabFrames);
    QFETCH(int, eraseFrames);
    QFETCH(QString, openingMessage);
    kit->app->StartUpErasePECTABS = erase;
    kit->app->StartUpLoadPECTABS = load;
    // Scripts a status fault for the refused command letter just before the nth draw; refusedDraw
    // 0 never matches because draws start at 1.
    onDraw = [&](int draw) {
        if (draw == refusedDraw)
            kit->printer->scriptFault(
                QString::fromLatin1(refusedCommand),
                PrinterEmulator::Fault{PrinterEmulator::Fault::Kind::Status, "05", true});
    };

    MainWindowOpening::Event_Open();

    QCOMPARE(framesOf(*kit->printer, 'P'), pectabFrames);
    QCOMPARE(framesOf(*kit->printer, 'E'), eraseFrames);
    // Expected messages: the start message, then the refusal message if a fault was scripted, then
    // the opening's failure message if one is expected.
    QStringList messages{kStartMessage};
    if (refusedDraw > 0)
        messages << PrintRunKit::refusalMessage();
    if (!openingMessage.isEmpty())
        messages << openingMessage;
    QCOMPARE(kit->notifier.messages, messages);
    // A quit is expected exactly when the row names a failure message, and the exit code stays 0
    // in every row.
    const bool quits = !openingMessage.isEmpty();
    QCOMPARE(Quit::requested(), quits);
    QCOMPARE(Quit::exitCode(), 0);
    // Quitting ends the opening there: no layout, no window, no recovery.
    const QStringList opened{u"keyboard:off"_s, u"height:150"_s,    u"row:0"_s,        u"main"_s,
                             kChecking,         u"colour:00CC00"_s, u"status:Ready."_s};
    // Nothing is recorded at all when the opening quits.
    QCOMPARE(kit->ui.calls, quits ? QStringList() : opened);
}

void TestOpening::serialPortSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("printerAt"); // its index among three ports
    QTest::addColumn<bool>("load");
    QTest::addColumn<QStringList>("rowCalls");
    QTest::addColumn<int>("pectabFrames");

    // An empty setting selects port 0; "2.9" selects the port at index 2 and records "row:2".
    QTest::newRow("empty: the first port") << QString() << 0 << true << QStringList{u"row:0"_s} << 15;
    QTest::newRow("2.9: the third port") << u"2.9"_s << 2 << true << QStringList{u"row:2"_s} << 15;
    // Settings 3 and -1 name no port among the three, so there is no row call and no frame; with
    // load off the opening still finishes.
    QTest::newRow("out of range, switches off") << u"3"_s << 0 << false << QStringList() << 0;
    QTest::newRow("negative, switches off") << u"-1"_s << 0 << false << QStringList() << 0;
    // With load on, an out-of-range setting leaves the load nowhere to send, so the opening quits
    // without showing the window.
    QTest::newRow("out of range, load on") << u"7"_s << 0 << true << QStringList() << 0;
}

void TestOpening::serialPortSetting()
{
    QFETCH(QString, setting);
    QFETCH(int, printerAt);
    QFETCH(bool, load);
    QFETCH(QStringList, rowCalls);
    QFETCH(int, pectabFrames);
    // None of these paths exists; the emulator's path replaces the one at printerAt, so frames
    // arrive only if the setting selects that index.
    QStringList ports{u"/nonexistent/ttyBramholt0"_s, u"/nonexistent/ttyBramholt1"_s,
                      u"/nonexistent/ttyBramholt2"_s};
    ports[printerAt] = kit->printer->devicePath();
    SerialPortDirectory::setExtraPorts(ports);
    kit->app->SerialPort = setting;
    kit->app->StartUpLoadPECTABS = load;

    MainWindowOpening::Event_Open();

    QCOMPARE(kit->ui.only(u"row:"_s), rowCalls);
    QCOMPARE(framesOf(*kit->printer, 'P'), pectabFrames);
    // A port that names nothing cannot be opened: the load's failure ends the program.
    const bool portless = load && pectabFrames == 0;
    QCOMPARE(Quit::requested(), portless);
    QCOMPARE(kit->ui.calls.contains(u"main"_s), !portless);
}

void TestOpening::softwareMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("layout");

    // Mode matching ignores case for "desktop", which gives the same two calls as "Desktop"; KIOSK
    // gives only the keyboard call, and an unknown mode gives no layout call.
    QTest::newRow("KIOSK") << u"KIOSK"_s << QStringList{u"keyboard:on"_s};
    QTest::newRow("desktop") << u"desktop"_s << QStringList{u"keyboard:off"_s, u"height:150"_s};
    QTest::newRow("other") << u"Tablet"_s << QStringList();
}

void TestOpening::softwareMode()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, layout);
    kit->app->SoftwareMode = mode;
    // Load is off, so the layout is tested without any printer traffic.
    kit->app->StartUpLoadPECTABS = false;

    MainWindowOpening::Event_Open();

    QCOMPARE(kit->ui.only(u"keyboard:"_s) + kit->ui.only(u"height:"_s), layout);
}

// A quit asked for while the opening runs (here from its first message box)
// ends it before the window is shown or any job touched.
void TestOpening::quitDuringOpeningEndsIt()
{
    QCOMPARE(kit->addJob(), 1);
    QVERIFY(kit->addCoupons(1, {u"a FARE X01 T1 - 1"_s}));
    // The quit is requested from inside the first message box, before any frame is sent.
    OrderedNotifier notifier(kit->ui, *kit->printer, [] { Quit::request(0); });

    MainWindowOpening::Event_Open();

    // Nothing after the first message is recorded: no layout, no window, no recovery.
    QCOMPARE(kit->ui.calls, QStringList{u"message:"_s + kStartMessage + u" after 0 frames"_s});
    // The coupon keeps its status and no report is sent, so the stored job is exactly as it was
    // before the opening.
    QCOMPARE(kit->printStatus(u"a"_s), u"TO_BE_PRINTED"_s);
    QVERIFY(kit->reports.isEmpty());
}

void TestOpening::recovery_data()
{
    QTest::addColumn<QStringList>("jobs"); // the status of job 1, 2, ..., "@" and its booking when shared
    QTest::addColumn<QStringList>("coupons");
    QTest::addColumn<QStringList>("reports"); // "job: failed ids"
    QTest::addColumn<QStringList>("statuses");

    // With no job, nothing is reported and no "Detected" status is shown.
    QTest::newRow("no job") << QStringList() << QStringList() << QStringList() << QStringList();
    // A COMPLETED job is not reported again, and its coupons keep their statuses.
    QTest::newRow("every job COMPLETED")
        << QStringList{u"COMPLETED"_s} << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s} << QStringList()
        << QStringList{u"a=PRINTED"_s};
    // A STARTED job whose coupons were all printed is still reported, with an empty failed list.
    QTest::newRow("STARTED, every coupon printed")
        << QStringList{u"STARTED"_s}
        << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b FARE X01 T2 - 2 PRINTED"_s}
        << QStringList{u"1: "_s} << QStringList{u"a=PRINTED"_s, u"b=PRINTED"_s};
    // Failed ids follow the order the coupons were stored (c, a, b), not their order numbers 3, 1,
    // 2.
    QTest::newRow("NEW with three to print")
        << QStringList{u"NEW"_s}
        << QStringList{u"c FARE X01 T1 - 3"_s, u"a FARE X01 T2 - 1"_s, u"b FARE X01 T3 - 2"_s}
        << QStringList{u"1: c,a,b"_s} << QStringList{u"c=FAILED"_s, u"a=FAILED"_s, u"b=FAILED"_s};
    // A coupon already FAILED is listed again, together with the unprinted one.
    QTest::newRow("coupons given up earlier are listed again")
        << QStringList{u"STARTED"_s}
        << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b FARE X01 T2 - 2 FAILED"_s, u"c FARE X01 T3 - 3"_s}
        << QStringList{u"1: b,c"_s} << QStringList{u"a=PRINTED"_s, u"b=FAILED"_s, u"c=FAILED"_s};
    // Each job gets its own report: job 1 lists both unprinted coupons, and job 2, whose only
    // coupon was printed, gets an empty list.
    QTest::newRow("two jobs, one unprinted")
        << QStringList{u"NEW"_s, u"STARTED"_s}
        << QStringList{u"a FARE X01 T1 - 1"_s, u"b MAND_SEAT G S1 T1 2"_s,
                       u"c FARE X01 T2 - 1 PRINTED job=2"_s}
        << QStringList{u"1: a,b"_s, u"2: "_s} << QStringList{u"a=FAILED"_s, u"b=FAILED"_s, u"c=PRINTED"_s};
    // The booking entered again while job 1's report was unacknowledged, and
    // killed before its run took over job 1's prints: they are taken over, so
    // no report asks the service to serve them again.
    QTest::newRow("booking served again, its prints not yet taken over")
        << QStringList{u"NEW@BOOKING001"_s, u"NEW@booking001"_s}
        << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b MAND_SEAT G S1 T1 2 PRINTED"_s,
                       u"a FARE X01 T1 - 1 job=2"_s, u"b MAND_SEAT G S1 T1 2 job=2"_s}
        << QStringList{u"1: "_s, u"2: "_s}
        << QStringList{u"a=PRINTED"_s, u"b=PRINTED"_s, u"a=PRINTED"_s, u"b=PRINTED"_s};
    // Job 1 kept after its mark of b was refused; job 2 took b over.
    QTest::newRow("a newer unacknowledged job printed it")
        << QStringList{u"STARTED@BOOKING001"_s, u"NEW@BOOKING001"_s}
        << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b MAND_SEAT G S1 T1 2"_s,
                       u"b MAND_SEAT G S1 T1 2 PRINTED job=2"_s}
        << QStringList{u"1: "_s, u"2: "_s} << QStringList{u"a=PRINTED"_s, u"b=PRINTED"_s, u"b=PRINTED"_s};
    // When the newer job printed b and is already COMPLETED, job 1's b is marked FAILED, yet job
    // 1's report lists no failed ids.
    QTest::newRow("a newer acknowledged job printed it")
        << QStringList{u"STARTED@BOOKING001"_s, u"COMPLETED@BOOKING001"_s}
        << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b MAND_SEAT G S1 T1 2"_s,
                       u"b MAND_SEAT G S1 T1 2 PRINTED job=2"_s}
        << QStringList{u"1: "_s} << QStringList{u"a=PRINTED"_s, u"b=FAILED"_s, u"b=PRINTED"_s};
    // A different booking's job does not take over job 1's print: job 2's a is marked FAILED and
    // reported.
    QTest::newRow("another booking printed it")
        << QStringList{u"NEW@BOOKING001"_s, u"NEW@BOOKING002"_s}
        << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"a FARE X01 T1 - 1 job=2"_s}
        << QStringList{u"1: "_s, u"2: a"_s} << QStringList{u"a=PRINTED"_s, u"a=FAILED"_s};
}

void TestOpening::recovery()
{
    QFETCH(QStringList, jobs);
    QFETCH(QStringList, coupons);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, statuses);
    for (const QString &job : std::as_const(jobs))
        QVERIFY(kit->addJob(job.section(u'@', 0, 0), job.section(u'@', 1)) > 0);
    QVERIFY(kit->addCoupons(1, coupons));

    StartUpRecovery::run();

    QStringList posted;
    for (const PrintRunKit::Report &report : std::as_const(kit->reports)) {
        // Every report posted here must come from the recovery and not from a print run.
        QVERIFY(report.sender == ReportSender::Recovery);
        posted << u"%1: %2"_s.arg(report.jobId).arg(report.failedCouponIds.join(u','));
    }
    QCOMPARE(posted, reports);
    // "Detected incomplete print jobs." appears only when some report was posted.
    QStringList expectedCalls{kChecking};
    if (!reports.isEmpty())
        expectedCalls << u"status:Detected incomplete print jobs."_s;
    expectedCalls << u"colour:00CC00"_s << u"status:Ready."_s;
    QCOMPARE(kit->ui.calls, expectedCalls);
    // Given up at once: another connection already sees it, and no job is
    // COMPLETED before its report is acknowledged.
    std::unique_ptr<BramholtDb> other = kit->secondConnection();
    QVERIFY(other);
    QStringList seen;
    // Ordering by rowid gives insertion order, matching the order of the expected statuses.
    std::optional<RecordSet> rows = other->select(u"SELECT Id, Print_Status FROM Coupons ORDER BY rowid"_s);
    for (; rows && !rows->eof(); rows->moveNext())
        seen << rows->field(u"Id"_s) + u'=' + rows->field(u"Print_Status"_s);
    QCOMPARE(seen, statuses);
    // The recovery leaves every job's status as stored; none is set COMPLETED before its report is
    // acknowledged.
    for (qsizetype i = 0; i < jobs.size(); ++i)
        QCOMPARE(kit->jobStatus(i + 1), jobs.at(i).section(u'@', 0, 0));
    // No transaction may be left open after the recovery returns.
    QVERIFY(!kit->db().inTransaction());
}

// A job whose report waits for its answer is taken neither by the recovery
// nor by a print run.
void TestOpening::jobsInFlightAreLeftAlone()
{
    // PECTABs are loaded directly because no opening runs here and the print run below needs them.
    QVERIFY(kit->app->LoadPECTABS());
    QCOMPARE(kit->addJob(u"STARTED"_s), 1);
    QCOMPARE(kit->addJob(), 2);
    QCOMPARE(kit->addJob(), 3);
    QVERIFY(kit->addCoupons(
        1, {u"a FARE X01 T1 - 1"_s, u"b FARE X01 T1 - 1 job=2"_s, u"c FARE X01 T1 - 1 job=3"_s}));
    // Jobs 1 and 2 wait for their report answers throughout both the recovery and the run; only
    // job 3 is free.
    ReportSettlement::instance().markInFlight(1);
    ReportSettlement::instance().markInFlight(2);

    StartUpRecovery::run();
    // Only job 3 is recovered and reported.
    QCOMPARE(kit->reports.size(), 1);
    QCOMPARE(kit->reports.first().jobId, 3);
    kit->reports.clear();
    // The recovery marked c FAILED; setting it back to TO_BE_PRINTED gives the run something of
    // job 3 to print.
    QVERIFY(kit->db().execute(u"UPDATE Coupons SET Print_Status = 'TO_BE_PRINTED' WHERE Id = 'c'"_s));
    QVERIFY(kit->db().commit());

    PrintRun::PrintCoupons();
    // The answers come only after the run, so both jobs are still in flight while it runs.
    ReportSettlement::instance().answered(1);
    ReportSettlement::instance().answered(2);

    // Only job 3's coupon is printed; jobs 1 and 2 are untouched, and job 2 stays NEW.
    QCOMPARE(kit->printedIds(), QStringList{u"c"_s});
    QCOMPARE(kit->reports.size(), 1);
    QCOMPARE(kit->reports.first().jobId, 3);
    QCOMPARE(kit->couponStatuses(1), QStringList{u"a=TO_BE_PRINTED"_s});
    QCOMPARE(kit->couponStatuses(2), QStringList{u"b=TO_BE_PRINTED"_s});
    QCOMPARE(kit->jobStatus(2), u"NEW"_s);
}

// A store that refuses the recovery's marks: the user is told, nothing of the
// job is left pending or reported, and the next start gives it up and reports it.
void TestOpening::recoveryErrorIsContained()
{
    QCOMPARE(kit->addJob(u"STARTED"_s), 1);
    QVERIFY(kit->addCoupons(1, {u"a FARE X01 T1 - 1 PRINTED"_s, u"b FARE X01 T2 - 2"_s}));
    // A temporary trigger exists only on this connection and aborts every coupon update with
    // 'marks refused'.
    QVERIFY(kit->db().execute(u"CREATE TEMP TRIGGER refuse BEFORE UPDATE ON Coupons "
                              "BEGIN SELECT RAISE(ABORT, 'marks refused'); END"_s));
    QVERIFY(kit->db().commit());

    StartUpRecovery::run();

    // The trigger's text reaches the user inside the database error message.
    QCOMPARE(kit->notifier.messages, QStringList{u"Database Error 19: marks refused"_s});
    QCOMPARE(kit->ui.calls.mid(kit->ui.calls.size() - 2),
             (QStringList{
                 u"colour:FF0000"_s,
                 u"status:Printing stopped by an error. Please restart Bramholt and contact support."_s}));
    QVERIFY(kit->reports.isEmpty());
    QVERIFY(!kit->db().inTransaction());
    // Neither mark was written: a keeps PRINTED and b stays TO_BE_PRINTED, so no half-recovered
    // state is left.
    QCOMPARE(kit->couponStatuses(1), (QStringList{u"a=PRINTED"_s, u"b=TO_BE_PRINTED"_s}));
    QVERIFY(kit->db().execute(u"DROP TRIGGER refuse"_s));
    QVERIFY(kit->db().commit());

    // With the trigger gone, a second start recovers the same job normally.
    StartUpRecovery::run();

    QCOMPARE(kit->reports.size(), 1);
    // Only b is failed, because a was already PRINTED before the first attempt.
    QCOMPARE(kit->reports.first().failedCouponIds, QStringList{u"b"_s});
    QCOMPARE(kit->couponStatuses(1), (QStringList{u"a=PRINTED"_s, u"b=FAILED"_s}));
}

// A commit the run relies on (STARTED, a coupon PRINTED, the recovery's
// FAILED) must survive a power cut before the next printer command. The
// opening puts every connection the program opens on the write-ahead log,
// with synchronous FULL (one sync a commit), whoever made the file and
// however often it was opened before.
void TestOpening::commitsAreDurable_data()
{
    // Whether the database file is made by the setup routine or by the program itself.
    QTest::addColumn<bool>("madeBySetup");
    QTest::addColumn<int>("openings");

    QTest::newRow("made at the program's first start") << false << 1;
    QTest::newRow("made by bramholt-setup") << true << 1;
    // A second opening of the same file must put the new connection on the log as well.
    QTest::newRow("opened again after an earlier run") << false << 2;
}

void TestOpening::commitsAreDurable()
{
    QFETCH(bool, madeBySetup);
    QFETCH(int, openings);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"Bramholt.SQLITE3"_s);
    // The fixtures' key opens both the setup-made database and the fixture-made one.
    const QString key = QLatin1String(CouponFixtures::kDatabaseKey);
    // The program keeps the connection that made the file; set-up closes its own.
    std::unique_ptr<BramholtDb> made;
    if (madeBySetup) {
        SetupOptions options;
        options.folder = folder.path();
        options.databaseKey = key;
        QString error;
        QVERIFY2(runSetup(options, &error), qPrintable(error));
    } else {
        // The fixture-made connection stays open and becomes the program's connection at the first
        // opening.
        QVERIFY((made = CouponFixtures::createDatabase(path)));
    }
    // The kit's own database is moved aside and put back by the scope guard, even when a QVERIFY
    // returns early.
    std::unique_ptr<BramholtDb> kept = std::move(kit->app->BramholtDb);
    const auto restore = qScopeGuard([&] { kit->app->BramholtDb = std::move(kept); });
    // No printer traffic is needed to check the journal mode.
    kit->app->StartUpLoadPECTABS = false;
    for (int opening = 0; opening < openings; ++opening) {
        // Only the first pass uses the creating connection; once moved from, made is null and
        // later passes connect afresh.
        if (made) {
            kit->app->BramholtDb = std::move(made);
        } else {
            // A fresh connection with the same key, as a later start of the program would open it.
            kit->app->BramholtDb = std::make_unique<BramholtDb>(path);
            kit->app->BramholtDb->setEncryptionKey(key);
            QVERIFY(kit->app->BramholtDb->connect());
        }

        MainWindowOpening::Event_Open();

        // The log and its index live beside the file while a connection uses them.
        QVERIFY(QFile::exists(path + u"-wal"_s));
        // The -shm index exists only while a connection uses the write-ahead log, so finding it
        // shows the opening switched this connection too.
        QVERIFY(QFile::exists(path + u"-shm"_s));
        // Closing before the next pass makes that pass's connection the only one on the file.
        kit->app->BramholtDb->close();
    }
}

QTEST_GUILESS_MAIN(TestOpening)
#include "tst_opening.moc"
