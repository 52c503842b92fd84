/*
 * Runs InstallerDownload through its whole path: refusing bad offers before any request, checking
 * the reply, saving into a private temporary folder, launching, and quitting. The tests do this
 * both by calling its reply and error handlers directly and through the shared local HTTPS peer
 * from FeedPeer. Each test builds a Download fixture, which resets the Quit and UpdaterEngine
 * state, points TempFolder at its own QTemporaryDir, and fills in the address, length and MD5 of a
 * fixed installer body. Results are read from recording notifier, launcher and UI objects, from
 * the files left in the folder, from Quit's flags, and from UpdaterEngine::LastUpdateVersion. That
 * version stays at the offered one except after write and network failures, where it is cleared.
 */
#include "FeedPeer.h"
#include "StandInOpener.h"
#include "core/App.h"
#include "platform/Notifier.h"
#include "platform/Quit.h"
#include "platform/TempFolder.h"
#include "service/ReportRetry.h"
#include "service/ReportSettlement.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"
#include "ui/DesktopFileLauncher.h"
#include "update/InstallerDownload.h"
#include "update/UpdaterEngine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The version the fixture stores as offered; tests compare LastUpdateVersion against it to tell a
// failure that keeps the offer from one that clears it.
const QString kOffered = QStringLiteral("5.1.0");
// Expected notifier texts, matched word for word, including the trailing space and blank lines;
// kFailedToFind is a prefix to which the specific reason is appended.
const QString kLength = QStringLiteral("Failed to download file. We got less bytes than we should.");
const QString kChecksum = QStringLiteral("Failed to download file. The file does not match the checksum.");
const QString kWrite = QStringLiteral("Failed to write the updater to disc. No update was installed. ");
const QString kFailedToFind =
    QStringLiteral("An error occurred in retrieving update information. Please try again later.\n\n");

// Deterministic, varied bytes, so that any changed, dropped or added byte changes the MD5. Byte i
// is (7i + 3) mod 256: byte 0 is 3, byte 1 is 10, and byte 37 is 262 mod 256 = 6.
QByteArray installerBytes(qsizetype size)
{
    // Skipping zero-fill is fine because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 256);
    return bytes;
}

// Lower-case hex, as toHex gives it; finalReply's upper-case row shows the comparison ignores
// case.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// One download as the window sets it up: the offered installer, a temporary
// folder of the test's own, every outside effect recorded.
struct Download {
    // Creating a Download clears process-wide Quit and UpdaterEngine state left by earlier tests,
    // so every test creates one before it reads that state. Port 1 on localhost is not served, so
    // tests that really start a transfer either replace this address with a FeedPeer one or expect
    // a refusal before any request.
    explicit Download(const QByteArray &installer = installerBytes(1000)) : installer(installer)
    {
        Quit::reset();
        UpdaterEngine::reset();
        // Saved installers go to this test's own folder; the destructor sets an empty path again,
        // which productionTempFolderIsPrivate shows selects the production folder.
        TempFolder::set(folder.path());
        // Seeds the offered version so each test can see whether a failure cleared it.
        preferences.values.insert(QStringLiteral("LastUpdateVersion"), kOffered);
        download.DownloadURL = QStringLiteral("https://127.0.0.1:1/install.exe");
        // Length and digest come from this fixture's own installer, so an unaltered body always
        // passes both checks.
        download.DownloadLength = installer.size();
        download.DownloadCheckSum = md5Of(installer);
    }
    ~Download() { TempFolder::set(QString()); }
    // QDir::System is added so that sockets, FIFOs and device files also count as entries; tests
    // use this list to prove nothing was left behind or to name exactly what was saved.
    QStringList files() const { return QDir(folder.path()).entryList(QDir::Files | QDir::System); }
    // Creates an empty file only to occupy a name. A failing QVERIFY returns from touch alone, so
    // the calling test goes on but is marked failed.
    void touch(const QString &name) const
    {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // The exact bytes announced to the download; tests feed them as the reply body and compare
    // them with what the launcher received.
    QByteArray installer;
    // Removed with the fixture. Because it is declared before download, it is destroyed after it.
    QTemporaryDir folder;
    MemoryPreferenceStore preferences;
    MemoryNetworkConfigStore network;
    // Recorders of outside effects: messages shown, paths and bytes handed to the launcher with
    // the code it answers, and calls made to the UI host.
    RecordingNotifier notifier;
    RecordingFileLauncher launcher;
    RecordingUiHost ui;
    App app;
    // Declared last, so it is built after every store and recorder above and destroyed before
    // them.
    InstallerDownload download;
};

// What may be at work when the desktop has opened the installer.
enum class Work { MessageBox, PrintRun, Fetch, Report };

} // namespace

// Lets Work serve as a QTest data column type in launchWaitsForWhatIsAtWork_data.
Q_DECLARE_METATYPE(Work)

using Fault = QuorvaneStub::Fault;
using Location = Fault::Location;

// Each private slot is a QtTest case, fed by the same-named _data slot where one exists;
// cleanupTestCase disposes of the shared FeedPeer after the last case.
class TestInstallerDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanupTestCase() { FeedPeer::dispose(); }
    void overTheNetwork_data();
    void overTheNetwork();
    void transferEndsPastTheAnnouncedLength();
    void progressOverTheNetwork_data();
    void progressOverTheNetwork();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();
    void finalReply_data();
    void finalReply();
    void savedBesideEarlierInstallers();
    void linkInTheFolderIsNotWrittenThrough();
    void noFreeNameAfter9999();
    void launcherErrorKeepsTheFile();
    void desktopOpenerAnswers_data();
    void desktopOpenerAnswers();
    void openerOutlivesTheLauncher();
    void handOverHoldsTheRequestControls_data();
    void handOverHoldsTheRequestControls();
    void launchWaitsForWhatIsAtWork_data();
    void launchWaitsForWhatIsAtWork();
    void folderThatCannotHoldFiles_data();
    void folderThatCannotHoldFiles();
    void writeFailureRemovesThePartialFile();
    void networkError_data();
    void networkError();
    void progress_data();
    void progress();
    void productionTempFolderIsPrivate();
};

// Offers start() must reject before sending anything: an empty checksum, a zero or negative
// length, and a plain http or empty address.
void TestInstallerDownload::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("message");

    const QString url = QStringLiteral("https://127.0.0.1:1/install.exe");
    const QString md5 = md5Of(installerBytes(1000));
    QTest::newRow("empty checksum") << url << qint64(1000) << "" << kChecksum;
    QTest::newRow("length 0") << url << qint64(0) << md5 << kLength;
    QTest::newRow("negative length") << url << qint64(-1) << md5 << kLength;
    QTest::newRow("plain http") << "http://127.0.0.1:1/install.exe" << qint64(1000) << md5
                                << kFailedToFind + "Only https addresses are accepted.";
    QTest::newRow("no address") << "" << qint64(1000) << md5
                                << kFailedToFind + "Only https addresses are accepted.";
}

void TestInstallerDownload::refusedBeforeAnyRequest()
{
    QFETCH(QString, url);
    QFETCH(qint64, length);
    QFETCH(QString, checksum);
    QFETCH(QString, message);
    Download run;
    run.download.DownloadURL = url;
    run.download.DownloadLength = length;
    run.download.DownloadCheckSum = checksum;
    run.download.start();
    // An idle socket right after start() shows that no request was begun.
    QVERIFY(!run.download.sock()->isBusy());
    QCOMPARE(run.notifier.messages, QStringList{message});
    // A refusal keeps the offer, unlike write and network failures.
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOffered);
}

void TestInstallerDownload::finalReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("checksum"); // null: the body's own
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("launched");

    const QByteArray installer = installerBytes(1000);
    // A default QString is null, unlike "", so finalReply can tell "keep the fixture's checksum"
    // apart from a checksum to set.
    const QString none;
    QTest::newRow("installer") << 200 << installer << none << QStringList() << true;
    // Upper case is accepted but a trailing blank is not: the digest is compared without regard to
    // case and without trimming.
    QTest::newRow("upper-case checksum")
        << 200 << installer << md5Of(installer).toUpper() << QStringList() << true;
    QTest::newRow("checksum with a blank")
        << 200 << installer << md5Of(installer) + " " << QStringList{kChecksum} << false;
    QTest::newRow("tampered installer")
        << 200 << QByteArray(installer).replace(500, 1, "!") << none << QStringList{kChecksum} << false;
    QTest::newRow("one byte too long") << 200 << installer + "x" << none << QStringList{kLength} << false;
    QTest::newRow("one byte short") << 200 << installer.chopped(1) << none << QStringList{kLength} << false;
    QTest::newRow("empty body") << 200 << QByteArray() << none << QStringList{kLength} << false;
    // A non-2xx status with a body of the right size is still reported as the length failure, not
    // as a status error.
    QTest::newRow("404 of the right size") << 404 << installer << none << QStringList{kLength} << false;
    QTest::newRow("500 of the right size") << 500 << installer << none << QStringList{kLength} << false;
    // A redirect with no Location gives two messages, first the redirect reason and then the
    // length failure.
    QTest::newRow("redirect without Location")
        << 302 << installer << none << QStringList{kFailedToFind + "No new location in redirect.", kLength}
        << false;
    // 206 counts as success like any other 2xx.
    QTest::newRow("206 partial content of the right size")
        << 206 << installer << none << QStringList() << true;
}

// Only a 2xx body of the announced size and digest is saved and launched;
// anything else writes nothing and leaves the offered version.
void TestInstallerDownload::finalReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, checksum);
    QFETCH(QStringList, messages);
    QFETCH(bool, launched);

    Download run;
    if (!checksum.isNull())
        run.download.DownloadCheckSum = checksum;
    // Calls the reply handler directly with empty headers, so no network is involved.
    run.download.sock_PageReceived(run.download.DownloadURL, status, InternetHeaders(), body);

    QCOMPARE(run.notifier.messages, messages);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOffered);
    QCOMPARE(Quit::requested(), launched);
    if (launched) {
        const QString path = run.folder.filePath(QStringLiteral("install.exe"));
        QCOMPARE(run.launcher.paths, QStringList{path});
        QCOMPARE(run.launcher.bytes.first(), run.installer);
        QCOMPARE(Quit::exitCode(), 0);
        QCOMPARE(run.files(), QStringList{"install.exe"});
        // The saved installer must be neither readable nor writable by others.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    } else {
        QVERIFY(run.launcher.paths.isEmpty());
        QVERIFY(run.files().isEmpty());
    }
}

// Free names are tried as install.exe, install1.exe, install2.exe and so on. With 0, 1 and 3
// taken, the first gap, install2.exe, is used rather than a name past the highest.
void TestInstallerDownload::savedBesideEarlierInstallers()
{
    Download run;
    run.touch(QStringLiteral("install.exe"));
    run.touch(QStringLiteral("install1.exe"));
    run.touch(QStringLiteral("install3.exe"));
    run.download.SockPageReceived(200, run.installer);
    QCOMPARE(run.launcher.paths, QStringList{run.folder.filePath(QStringLiteral("install2.exe"))});
    QCOMPARE(run.launcher.bytes.first(), run.installer);
    QVERIFY(Quit::requested());
}

// A link standing at a free name is a taken name: the installer is never
// written through it.
void TestInstallerDownload::linkInTheFolderIsNotWrittenThrough()
{
    Download run;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    // A dangling symlink at the first name: if the download followed it, target would be created.
    QVERIFY(QFile::link(target, run.folder.filePath(QStringLiteral("install.exe"))));
    run.download.SockPageReceived(200, run.installer);
    QVERIFY(!QFile::exists(target));
    QCOMPARE(run.launcher.paths, QStringList{run.folder.filePath(QStringLiteral("install1.exe"))});
}

// The name search ends at install9999.exe. Once install.exe and install1 to install9999 are all
// taken, FindTempFile gives an empty string and saving fails as a write error, which clears the
// offer.
void TestInstallerDownload::noFreeNameAfter9999()
{
    Download run;
    run.touch(QStringLiteral("install.exe"));
    for (int n = 1; n <= 9999; ++n)
        run.touch(QStringLiteral("install%1.exe").arg(n));
    QCOMPARE(run.download.FindTempFile(), QString());
    run.download.SockPageReceived(200, run.installer);
    QCOMPARE(run.notifier.messages, QStringList{kWrite});
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QString());
    QVERIFY(run.launcher.paths.isEmpty());
    // No name beyond 9999 is tried.
    QVERIFY(!QFile::exists(run.folder.filePath(QStringLiteral("install10000.exe"))));
}

// A non-zero launcher code is shown in the message; the installer stays on disk, the program does
// not quit, and the offer is kept.
void TestInstallerDownload::launcherErrorKeepsTheFile()
{
    Download run;
    run.launcher.code = -43;
    run.download.SockPageReceived(200, run.installer);
    QCOMPARE(run.notifier.messages, QStringList{"Failed to launch the updater. Error -43"});
    QVERIFY(!Quit::requested());
    QCOMPARE(run.files(), QStringList{"install.exe"});
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOffered);
}

void TestInstallerDownload::desktopOpenerAnswers_data()
{
    QTest::addColumn<QByteArray>("opener"); // what the stand-in does; "" when there is none
    QTest::addColumn<bool>("ran");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("childEndsIgnored"); // the program runs with SIGCHLD ignored

    const QStringList opened;
    // The opener's exit status becomes the error number; a killed opener and one that cannot be
    // started both give -1.
    QTest::newRow("no program for the file") << QByteArray("sleep 0.2; exit 3") << true
                                             << QStringList{"Failed to launch the updater. Error 3"} << false;
    QTest::newRow("handed over") << QByteArray("sleep 0.2; exit 0") << true << opened << false;
    // It runs what it found in its own foreground.
    QTest::newRow("still running at the deadline") << QByteArray("await_release") << true << opened << false;
    QTest::newRow("opener crashes") << QByteArray("sleep 0.2; kill -9 $$") << true
                                    << QStringList{"Failed to launch the updater. Error -1"} << false;
    QTest::newRow("no opener") << QByteArray() << false
                               << QStringList{"Failed to launch the updater. Error -1"} << false;
    // The system takes the opener's end before it can be read: no failure
    // is known, so it counts as opened, as at the deadline.
    QTest::newRow("handed over, its end taken by the system")
        << QByteArray("sleep 0.2; exit 0") << true << opened << true;
}

// The production launcher with a stand-in for xdg-open: only an opener that
// opened the file lets the program quit; any other answer is the launch
// failure, and the program goes on with the installer kept. The event loop
// runs while the opener does.
void TestInstallerDownload::desktopOpenerAnswers()
{
    QFETCH(QByteArray, opener);
    QFETCH(bool, ran);
    QFETCH(QStringList, messages);
    QFETCH(bool, childEndsIgnored);
    // Ignoring SIGCHLD makes the system reap children itself, so the launcher cannot collect the
    // opener's exit status. The guard restores the earlier disposition on every exit, including a
    // failed QCOMPARE.
    struct sigaction before {};
    if (childEndsIgnored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(sigaction(SIGCHLD, &ignore, &before), 0);
    }
    const auto restoreChildEnds = qScopeGuard([&] {
        if (childEndsIgnored)
            sigaction(SIGCHLD, &before, nullptr);
    });
    Download run;
    StandInOpener standIn(opener);
    // Deleting the program makes the launch fail to start at all.
    if (opener.isEmpty())
        QVERIFY(QFile::remove(standIn.program()));
    // Wide, as an opener that answers must answer within it on a loaded machine.
    DesktopFileLauncher launcher(standIn.program(), std::chrono::seconds(20));
    // Replaces the process-wide launcher. The guard is declared after run, so it reinstalls run's
    // recorder before run is destroyed and later tests see their own recorder.
    FileLauncher::install(&launcher);
    const auto restore = qScopeGuard([&] { FileLauncher::install(&run.launcher); });

    run.download.SockPageReceived(200, run.installer);
    // Right after the hand-off nothing has been reported yet, because the opener is still
    // sleeping. The check is skipped when the opener is absent, since that failure may come at
    // once.
    if (ran) {
        QVERIFY(run.notifier.messages.isEmpty());
        QVERIFY(!Quit::requested());
    }
    // Waits for either outcome, which arrives from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!run.notifier.messages.isEmpty() || Quit::requested(), FeedPeer::kWaitMs);

    const QString installer = run.folder.filePath(QStringLiteral("install.exe"));
    QCOMPARE(run.notifier.messages, messages);
    // Quitting and a message are exclusive: the program quits exactly when nothing was reported.
    QCOMPARE(Quit::requested(), messages.isEmpty());
    QCOMPARE(standIn.arguments(), ran ? QStringList{installer} : QStringList{});
    QCOMPARE(run.files(), QStringList{"install.exe"});
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOffered);
    // The recording launcher was uninstalled, so it must not have been called.
    QVERIFY(run.launcher.paths.isEmpty());
}

// The launcher goes (with the program) while the opener still has the
// installer: the opener runs on to its end, in a session of its own, so that
// neither the program's end nor a signal to the program's group stops it. No
// answer comes after the launcher has gone.
void TestInstallerDownload::openerOutlivesTheLauncher()
{
    // The opener writes field 6 of /proc/$$/stat, which is its session id, then blocks until
    // released, then marks that it ran to its end.
    StandInOpener standIn(
        "cut -d' ' -f6 /proc/$$/stat > \"$here/session\"\nawait_release\n: > \"$here/done\"");
    QTemporaryDir folder;
    const QString installer = folder.filePath(QStringLiteral("install.exe"));
    QList<int> answers;
    {
        // The launcher is destroyed at the end of this block while the opener is still blocked.
        DesktopFileLauncher launcher(standIn.program());
        launcher.launch(installer, [&answers](int code) { answers << code; });
        // Waits until the opener has written its session, so it is surely running before the
        // launcher goes.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(standIn.file(QStringLiteral("session"))).size() > 0, 60000);
    }
    QCOMPARE(standIn.arguments(), QStringList{installer});
    standIn.release();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(standIn.file(QStringLiteral("done"))), 60000);
    // The opener ended normally, yet the callback was never called after the launcher was gone.
    QVERIFY(answers.isEmpty());

    QFile session(standIn.file(QStringLiteral("session")));
    QVERIFY(session.open(QIODevice::ReadOnly));
    bool number = false;
    const pid_t openerSession = session.readAll().trimmed().toInt(&number);
    QVERIFY(number);
    // A session different from the test process's own shows the opener was started in a new
    // session.
    QVERIFY(openerSession != getsid(0));
}

void TestInstallerDownload::handOverHoldsTheRequestControls_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("controls");
    // Each value is one handingOver emission: true when the hand-off starts and false when a
    // failed launch lets the controls go.
    QTest::addColumn<QList<bool>>("window"); // what the window was told, in order
    QTest::newRow("opened") << 0 << QStringList() << QStringList{"controls:held"} << QList<bool>{true};
    QTest::newRow("no program for the file")
        << 3 << QStringList{"Failed to launch the updater. Error 3"}
        << QStringList{"controls:held", "controls:let go"} << QList<bool>{true, false};
}

// The main window's controls are held from the hand-off until the desktop
// answers; a failed launch lets them go once its message has been read.
void TestInstallerDownload::handOverHoldsTheRequestControls()
{
    QFETCH(int, code);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, controls);
    QFETCH(QList<bool>, window);
    Download run;
    run.launcher.code = code;
    QStringList controlsAtMessage;
    // Copies the UI calls made so far at the moment the message shows, proving the controls are
    // still held while the user reads it.
    run.notifier.whileShown = [&](const QString &) { controlsAtMessage = run.ui.calls; };
    QList<bool> told;
    connect(&run.download, &InstallerDownload::handingOver, this, [&](bool waiting) { told << waiting; });

    run.download.SockPageReceived(200, run.installer);
    QCOMPARE(run.notifier.messages, messages);
    QCOMPARE(run.ui.calls, controls);
    if (!messages.isEmpty())
        QCOMPARE(controlsAtMessage, QStringList{"controls:held"});
    QCOMPARE(told, window);
    QCOMPARE(Quit::requested(), code == 0);
}

void TestInstallerDownload::launchWaitsForWhatIsAtWork_data()
{
    QTest::addColumn<Work>("work");
    QTest::newRow("a message box open") << Work::MessageBox;
    QTest::newRow("a print run") << Work::PrintRun;
    QTest::newRow("a fetch out") << Work::Fetch;
    QTest::newRow("a report in flight") << Work::Report;
}

// The desktop opened the installer while other work was under way: the
// program quits once that work has ended, from the event loop, not inside
// the work nor inside the handler that ended it.
void TestInstallerDownload::launchWaitsForWhatIsAtWork()
{
    QFETCH(Work, work);
    Download run;
    // ReportSettlement is a process-wide singleton; the guard forgets its jobs on every exit so
    // that no work stays marked as under way for later tests.
    ReportSettlement &settlement = ReportSettlement::instance();
    const auto forget = qScopeGuard([&] { settlement.forgetJobs(); });
    // Launches while the work is under way. The launcher is called once, then 50 ms of processed
    // events must still bring no quit.
    const auto launchMeanwhile = [&] {
        run.download.SockPageReceived(200, run.installer);
        QCOMPARE(run.launcher.paths.size(), 1);
        QTest::qWait(50);
        QVERIFY(!Quit::requested());
    };

    switch (work) {
    case Work::MessageBox:
        // The launch happens inside the notifier's display of a message, as if the user had a
        // message box open.
        run.notifier.whileShown = [&](const QString &) { launchMeanwhile(); };
        Notifier::instance().showMessage(QStringLiteral("The ticket level in the internal hopper is low."));
        break;
    case Work::PrintRun: {
        // The hold is released when this block ends, after the launch.
        const ReportSettlement::Hold hold = settlement.hold();
        launchMeanwhile();
        break;
    }
    case Work::Fetch: {
        ReportRetry retry([](qint64, const QString &, const QStringList &) {});
        bool sent = false;
        // The callback records that the fetch went out; fetchEnded below ends it after the launch.
        retry.beforeFetch(QStringLiteral("SINGLEFARE"), QDeadlineTimer(QDeadlineTimer::Forever),
                          [&sent] { sent = true; });
        QVERIFY(sent);
        launchMeanwhile();
        retry.fetchEnded();
        break;
    }
    case Work::Report:
        // Report 41 stays in flight until answered(41) settles it after the launch.
        settlement.markInFlight(41, QStringLiteral("SINGLEFARE"));
        launchMeanwhile();
        settlement.answered(41);
        break;
    }
    // QVERIFY and QCOMPARE inside launchMeanwhile return only from the lambda, so its failures are
    // checked here.
    QVERIFY(!QTest::currentTestFailed());
    // Ending the work must not quit at once; the quit comes later from the event loop.
    QVERIFY(!Quit::requested());
    QTRY_VERIFY_WITH_TIMEOUT(Quit::requested(), FeedPeer::kWaitMs);
    QCOMPARE(Quit::exitCode(), 0);
}

// A path that is a regular file, and a path under a directory that does not exist.
void TestInstallerDownload::folderThatCannotHoldFiles_data()
{
    QTest::addColumn<QString>("folderName"); // inside the test's folder
    QTest::newRow("a regular file") << "plain-file";
    QTest::newRow("missing") << "missing/deeper";
}

void TestInstallerDownload::folderThatCannotHoldFiles()
{
    QFETCH(QString, folderName);
    Download run;
    run.touch(QStringLiteral("plain-file"));
    // Set after touch, so plain-file exists as a regular file when it is used as the folder.
    TempFolder::set(run.folder.filePath(folderName));
    run.download.SockPageReceived(200, run.installer);
    QCOMPARE(run.notifier.messages, QStringList{kWrite});
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QString());
    QVERIFY(run.launcher.paths.isEmpty());
    QVERIFY(!Quit::requested());
}

// A file-size limit makes the write fail part way: the partial file goes, no
// launch, and the next check may offer the version again.
void TestInstallerDownload::writeFailureRemovesThePartialFile()
{
    // 64 KiB, far beyond the 4096-byte limit set below, so the write fails part way.
    Download run(installerBytes(64 * 1024));
    struct rlimit before {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 4096;
    // By default SIGXFSZ ends the process; ignoring it makes the oversized write fail with an
    // error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    run.download.SockPageReceived(200, run.installer);
    // Limit and handler are restored before the checks so the rest of the run writes normally.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(run.notifier.messages, QStringList{kWrite});
    QVERIFY(run.files().isEmpty());
    QVERIFY(run.launcher.paths.isEmpty());
    QVERIFY(!Quit::requested());
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QString());
}

// Codes that have a known text get ": text" after the number; the others show the number alone.
void TestInstallerDownload::networkError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("lastLine");
    const QString first = QStringLiteral("Download failed with a network error: %1\n\n");
    QTest::newRow("0") << 0 << "0: No error.";
    QTest::newRow("100") << 100 << "100: There was an error opening and initializing the drivers.";
    QTest::newRow("102") << 102 << "102: This code means that you lost your connection.";
    QTest::newRow("103") << 103 << "103: Unable to resolve the address that was specified.";
    QTest::newRow("104") << 104 << "104";
    QTest::newRow("107") << 107 << "107: This error means that the port you specified is invalid.";
    QTest::newRow("108") << 108 << "108: This error indicates that your application has run out of memory.";
    QTest::newRow("1006") << 1006 << "1006";
    QTest::newRow("negative") << -1 << "-1";
}

void TestInstallerDownload::networkError()
{
    QFETCH(int, code);
    QFETCH(QString, lastLine);
    Download run;
    // Calls the error handler directly; a network error clears the offer.
    run.download.sock_Error(code);
    QCOMPARE(
        run.notifier.messages,
        QStringList{QStringLiteral("Download failed with a network error: %1\n\n").arg(code) + lastLine});
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QString());

    // Once closed, the download reports nothing more.
    run.download.close();
    // The version is set again so that any later clearing would show.
    UpdaterEngine::setLastUpdateVersion(kOffered);
    run.download.sock_Error(code);
    run.download.sock_PageReceived(run.download.DownloadURL, 200, InternetHeaders(), run.installer);
    // After close(), neither an error nor a full valid reply adds a message, clears the version or
    // launches.
    QCOMPARE(run.notifier.messages.size(), 1);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), kOffered);
    QVERIFY(run.launcher.paths.isEmpty());
}

// The percent is received over total when total is positive, otherwise over expected, truncated
// and capped at 100, and 0 when neither is known. So 50 of 200 gives 25 even with 1000 expected,
// 999 of 1000 gives 99 rather than rounding up, 5000 against 1000 expected caps at 100, and the
// qint64 maximum over 1 gives 100 without overflow.
void TestInstallerDownload::progress_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<int>("percent");
    QTest::newRow("999 of 1000") << qint64(999) << qint64(1000) << qint64(1000) << 99;
    QTest::newRow("all") << qint64(1000) << qint64(1000) << qint64(1000) << 100;
    QTest::newRow("announced differs from expected") << qint64(50) << qint64(200) << qint64(1000) << 25;
    QTest::newRow("no total: expected length") << qint64(999) << qint64(0) << qint64(1000) << 99;
    QTest::newRow("no total, past the expected length") << qint64(5000) << qint64(0) << qint64(1000) << 100;
    QTest::newRow("nothing known") << qint64(10) << qint64(0) << qint64(0) << 0;
    QTest::newRow("huge") << std::numeric_limits<qint64>::max() << qint64(1) << qint64(1) << 100;
}

void TestInstallerDownload::progress()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, expected);
    QFETCH(int, percent);
    QCOMPARE(InstallerDownload::progressPercent(received, total, expected), percent);
}

void TestInstallerDownload::productionTempFolderIsPrivate()
{
    // An empty setting selects the production folder; the path must be the same on every call.
    TempFolder::set(QString());
    const QString folder = TempFolder::path();
    QVERIFY(!folder.isEmpty());
    QCOMPARE(TempFolder::path(), folder);
    QVERIFY(folder.startsWith(QDir::tempPath() + u'/'));
    const QFileInfo info(folder);
    QVERIFY(info.isDir());
    // User bits, which reflect the running user's access, are masked out, leaving the owner with
    // exactly rwx and group and others with nothing.
    QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // rmdir removes the folder so the test leaves nothing behind; it only succeeds if the folder
    // is empty.
    QVERIFY(QDir().rmdir(folder));
}

void TestInstallerDownload::overTheNetwork_data()
{
    QTest::addColumn<QString>("url"); // a path on the stub, or a whole address
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("launched");
    QTest::addColumn<QString>("lastVersion");
    QTest::addColumn<int>("httpsRequests"); // -1: the client's retries decide

    const QString path = QStringLiteral("/install.exe");
    const Fault normal = Fault::make(Fault::Kind::Normal);
    const QString network = QStringLiteral("Download failed with a network error: %1\n\n%1");
    QTest::newRow("installer") << path << normal << QStringList() << true << kOffered << 1;
    // Four absolute hops and the final reply make five requests; a fifth redirect is refused after
    // its request, so at most four hops are followed.
    QTest::newRow("four redirects followed")
        << path << FeedPeer::redirect(path, 4, Location::Absolute) << QStringList() << true << kOffered << 5;
    QTest::newRow("the fifth refused")
        << path << FeedPeer::redirect(path, 5, Location::Absolute)
        << QStringList{kFailedToFind + "Too many redirects on download."} << false << kOffered << 5;
    QTest::newRow("relative hops resolved")
        << path << FeedPeer::redirect(path, 3, Location::Relative) << QStringList() << true << kOffered << 4;
    // The http hop is refused before it is requested; overTheNetwork also checks that no http
    // request reached the peer.
    QTest::newRow("hop to http refused")
        << path << FeedPeer::redirect(path, 1, Location::PlainHttp)
        << QStringList{kFailedToFind + "Only https addresses are accepted."} << false << kOffered << 1;
    QTest::newRow("empty Location") << path << FeedPeer::redirect(path, 1, Location::Empty)
                                    << QStringList{kFailedToFind + "No new location in redirect.", kLength}
                                    << false << kOffered << 1;
    // The body stops after 600 of its 1000 bytes.
    Fault cut = Fault::make(Fault::Kind::CutBody, "GET", path);
    cut.bytes = 600;
    QTest::newRow("body cut short") << path << cut << QStringList{kLength} << false << kOffered << 1;
    // With no Content-Length, the body is still judged against the announced length and digest,
    // and passes.
    QTest::newRow("no Content-Length") << path << Fault::make(Fault::Kind::NoContentLength, "GET", path)
                                       << QStringList() << true << kOffered << 1;
    QTest::newRow("tampered installer")
        << "/tampered.exe" << normal << QStringList{kChecksum} << false << kOffered << 1;
    QTest::newRow("one byte too long")
        << "/long.exe" << normal << QStringList{kLength} << false << kOffered << 1;
    Fault notFound = Fault::make(Fault::Kind::Status, "GET", path);
    notFound.status = 404;
    QTest::newRow("404 of the right size")
        << path << notFound << QStringList{kLength} << false << kOffered << 1;
    // A certificate failure and a dropped connection both clear the offer. The dropped row does
    // not count requests, since the client may retry.
    QTest::newRow("untrusted certificate")
        << path << Fault::make(Fault::Kind::UntrustedCertificate, "GET", path, 0)
        << QStringList{network.arg(1006)} << false << "" << 1;
    QTest::newRow("dropped") << path << Fault::make(Fault::Kind::Drop, "GET", path, 0)
                             << QStringList{network.arg(102) +
                                            ": This code means that you lost your connection."}
                             << false << "" << -1;
    // A name no resolver could answer: the look-up fails without asking one.
    QTest::newRow("host not found") << "https://bad..host/install.exe" << normal
                                    << QStringList{network.arg(103) +
                                                   ": Unable to resolve the address that was specified."}
                                    << false << "" << 0;
}

// The installer as the stub serves it: only the verified bytes are saved and
// handed to the launcher, and the program asks to quit.
void TestInstallerDownload::overTheNetwork()
{
    QFETCH(QString, url);
    QFETCH(Fault, fault);
    QFETCH(QStringList, messages);
    QFETCH(bool, launched);
    QFETCH(QString, lastVersion);
    QFETCH(int, httpsRequests);

    // The peer is shared by every test; scriptFault sets how it answers this test's request.
    FeedPeer &feed = FeedPeer::shared();
    feed.stub.scriptFault(fault);
    Download run(feed.installer);
    // Data rows give either a path on the peer or a whole address.
    run.download.DownloadURL = url.startsWith(u'/') ? feed.url(url) : url;
    run.download.start();
    // The transfer is over when the socket is idle, whether it succeeded or failed.
    QTRY_VERIFY_WITH_TIMEOUT(!run.download.sock()->isBusy(), FeedPeer::kWaitMs);

    QCOMPARE(run.notifier.messages, messages);
    QCOMPARE(Quit::requested(), launched);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), lastVersion);
    if (httpsRequests >= 0)
        QCOMPARE(feed.requests().size(), httpsRequests);
    // No request may ever reach the peer over plain http, even through a redirect.
    QVERIFY(feed.requests(QStringLiteral("http")).isEmpty());
    if (launched) {
        QCOMPARE(run.launcher.paths, QStringList{run.folder.filePath(QStringLiteral("install.exe"))});
        QCOMPARE(run.launcher.bytes, QList<QByteArray>{feed.installer});
    } else {
        QVERIFY(run.launcher.paths.isEmpty());
        QVERIFY(run.files().isEmpty());
    }
}

// A body longer than the feed announced is not read to its end: the transfer
// stops one byte past the length, which the length test then refuses.
void TestInstallerDownload::transferEndsPastTheAnnouncedLength()
{
    FeedPeer &feed = FeedPeer::shared();
    // Serves the installer followed by 4 MiB of padding.
    feed.write(QStringLiteral("huge.exe"), feed.installer + QByteArray(4 * 1024 * 1024, 'x'));
    Download run(feed.installer);
    run.download.DownloadURL = feed.url(QStringLiteral("/huge.exe"));
    qint64 mostReceived = 0;
    // Connected before start() so that no progress report is missed.
    connect(run.download.sock(), &HttpSocket::ReceiveProgress, this,
            [&mostReceived](qint64 received, qint64) { mostReceived = std::max(mostReceived, received); });
    run.download.start();
    QTRY_VERIFY_WITH_TIMEOUT(!run.download.sock()->isBusy(), FeedPeer::kWaitMs);
    // 1001 is the announced 1000 plus the single byte that proves the body was too long.
    QCOMPARE(mostReceived, qint64(1001));
    QCOMPARE(run.notifier.messages, QStringList{kLength});
    QVERIFY(run.files().isEmpty());
}

void TestInstallerDownload::progressOverTheNetwork_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("reaches");
    // The last byte is held far longer than the test waits for anything.
    Fault slow = Fault::make(Fault::Kind::SlowBody, "GET", "/install.exe");
    // Holds the last byte, so progress stays at 999 of 1000, which is 99.
    slow.pauseMs = 10 * FeedPeer::kWaitMs;
    QTest::newRow("999 of 1000 announced") << slow << 99;
    QTest::newRow("no Content-Length: against the expected size")
        << Fault::make(Fault::Kind::NoContentLength, "GET", "/install.exe") << 100;
}

void TestInstallerDownload::progressOverTheNetwork()
{
    QFETCH(Fault, fault);
    QFETCH(int, reaches);
    FeedPeer &feed = FeedPeer::shared();
    feed.stub.scriptFault(fault);
    Download run(feed.installer);
    run.download.DownloadURL = feed.url(QStringLiteral("/install.exe"));
    QList<int> percents;
    connect(&run.download, &InstallerDownload::progress, this,
            [&percents](int percent) { percents << percent; });
    run.download.start();
    // Waits until the latest percent reaches the target; the percents must never go down along the
    // way.
    QTRY_VERIFY_WITH_TIMEOUT(!percents.isEmpty() && percents.last() == reaches, FeedPeer::kWaitMs);
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    // Closes mid-transfer, then waits until the peer records the request as settled before the
    // shared peer serves the next test.
    run.download.close();
    QTRY_VERIFY_WITH_TIMEOUT(feed.records().first().settled, FeedPeer::kWaitMs);
}

// Runs with a non-GUI application object, whose event loop the QTRY macros and qWait drive.
QTEST_GUILESS_MAIN(TestInstallerDownload)
#include "tst_installerdownload.moc"
