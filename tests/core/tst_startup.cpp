/*
 * Drives App::Event_Open through whole starts, each in a fresh temporary app folder, and checks
 * what the user would see: log lines, notifier messages, window operations, the quit request and
 * the files left on disk. Start points the app folder at its own folder and clears the quit flag,
 * then resets the folder when destroyed; a test writes a configuration with
 * TestSupport::writeConfig and may seed the encrypted database before calling run. Each failure
 * test expects one message, a quit request with exit code 0 and no main window; the last tests
 * cover menu handlers, version strings and Event_Close releasing the lock.
 */
#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/Schema.h"
#include "core/Version.h"
#include "definitions/DataSetReader.h"
#include "platform/AppFolder.h"
#include "platform/Config.h"
#include "platform/Quit.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"
#include "update/UpdaterEngine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The passphrase written to the configuration and used for seeding; wrongKeyEndsStartUp seeds with
// a different one.
const QString kKey = QStringLiteral("Start-Key.01234567");

// SHA-256 of the whole file, or an empty array when it cannot be opened.
QByteArray digest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

// One start of the application in its own folder, with everything the user
// would have seen recorded.
struct Start {
    // The body runs after every member, app included, has been built, so the folder only needs to
    // be set before run calls Event_Open.
    Start()
    {
        Quit::reset();
        AppFolder::set(dir.path());
    }
    // Clears the folder so the next test does not pick up this one's deleted folder.
    ~Start() { AppFolder::set(QString()); }
    QString databasePath() const { return dir.filePath(QStringLiteral("Bramholt.SQLITE3")); }
    // Debug is set before Event_Open because the start-up log lines are written only while it is
    // on.
    void run(bool debug)
    {
        app.Debug = debug;
        app.Event_Open();
    }
    // Uses its own connection, committed and closed at the end of the scope before run opens the
    // file; a failing QVERIFY returns from this helper only, so the calling test goes on.
    void seedDatabase(const QList<QPair<QString, QString>> &params, const QString &key = kKey)
    {
        BramholtDb db(databasePath());
        db.setEncryptionKey(key);
        QVERIFY(db.createWithSchema());
        for (const auto &[name, value] : params)
            QVERIFY(
                db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES (?, ?)"), {name, value}));
        QVERIFY(db.commit());
    }

    QTemporaryDir dir;
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    MemoryPreferenceStore preferences;
    App app;
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void firstStartWithDebugging();
    void firstStartWithoutDebugging();
    void settings_data();
    void settings();
    void wrongKeyEndsStartUp();
    void uncreatableDatabaseEndsStartUp();
    void onlyACompleteStoreOpens_data();
    void onlyACompleteStoreOpens();
    void oneCopyAtATime_data();
    void oneCopyAtATime();
    void missingConfigurationEndsStartUp();
    void configuration_data();
    void configuration();
    void unreadableDataSetEndsStartUp();
    void menuHandlers();
    void versionComesFromTheBuild();
    void closeLogsAndCloses();
};

void TestStartup::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("BramholtTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_startup"));
}

void TestStartup::firstStartWithDebugging()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    start.run(true);

    // A first start: the file was missing so it is created, and without stored settings the API
    // key and the mode fall back to their defaults.
    QCOMPARE(start.log.lines, QStringList({
                                  "Bramholt is starting.",
                                  "Seting the database file to... Bramholt.SQLITE3",
                                  "Connecting to the database...",
                                  "The database file doesn't exist so let's create one...",
                                  "Set app to auto quit when all windows are closed.",
                                  "Fetching the API key...",
                                  "API key is invalid...",
                                  "Fetching the Software Mode...",
                                  "None specified so defaulting to Desktop...",
                                  "Showing the main window...",
                              }));
    QCOMPARE(start.app.ApiKey, QStringLiteral("Invalid"));
    QCOMPARE(start.app.SoftwareMode, QStringLiteral("Desktop"));
    QCOMPARE(start.app.SerialPort, QString());
    QCOMPARE(start.ui.calls, QStringList({"autoquit", "main"}));
    QVERIFY(start.notifier.messages.isEmpty());
    QVERIFY(!Quit::requested());
    QVERIFY(QFile::exists(start.databasePath()));
    QCOMPARE(start.app.FormatNames, QStringList({"P02", "X01", "X02", "X03", "X04", "X05", "X06", "X07",
                                                 "X08", "X09", "X10", "X11", "B2", "G", "K1"}));
    QCOMPARE(UpdaterEngine::feedURL(), QStringLiteral("https://127.0.0.1:3/bramholt/Bramholt.xml"));
    QCOMPARE(UpdaterEngine::appName(), QStringLiteral("Bramholt"));
    // The first launch sets SecondLaunchFlag in the preference store.
    QCOMPARE(start.preferences.values.value(QStringLiteral("SecondLaunchFlag")), QStringLiteral("true"));
}

void TestStartup::firstStartWithoutDebugging()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    start.run(false);
    // Without debugging nothing is logged, yet both window operations still happen.
    QVERIFY(start.log.lines.isEmpty());
    QCOMPARE(start.ui.calls, QStringList({"autoquit", "main"}));
}

void TestStartup::settings_data()
{
    QTest::addColumn<QStringList>("rows"); // key, value, key, value ...
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("serialPort");
    QTest::addColumn<QStringList>("defaultLines");

    const QStringList both = {"API key is invalid...", "None specified so defaulting to Desktop..."};
    // Stored values are kept as given (KIOSK stays uppercase), the first of two ApiKey rows wins,
    // and empty values count as missing, giving both default lines.
    QTest::newRow("all set") << QStringList{"ApiKey", "k-1", "SoftwareMode", "DESKTOP", "SerialPort", "2"}
                             << "k-1"
                             << "DESKTOP"
                             << "2" << QStringList();
    QTest::newRow("kiosk kept as stored") << QStringList{"SoftwareMode", "KIOSK"} << "Invalid"
                                          << "KIOSK"
                                          << "" << QStringList{"API key is invalid..."};
    QTest::newRow("two api keys: the first")
        << QStringList{"ApiKey", "first", "ApiKey", "second"} << "first"
        << "Desktop"
        << "" << QStringList{"None specified so defaulting to Desktop..."};
    QTest::newRow("empty values") << QStringList{"ApiKey", "", "SoftwareMode", "", "SerialPort", ""}
                                  << "Invalid"
                                  << "Desktop"
                                  << "" << both;
}

void TestStartup::settings()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, apiKey);
    QFETCH(QString, mode);
    QFETCH(QString, serialPort);
    QFETCH(QStringList, defaultLines);

    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    QList<QPair<QString, QString>> params;
    // Takes the list two at a time; an unpaired trailing key would be dropped.
    for (qsizetype i = 0; i + 1 < rows.size(); i += 2)
        params << qMakePair(rows.at(i), rows.at(i + 1));
    start.seedDatabase(params);
    start.run(true);

    QCOMPARE(start.app.ApiKey, apiKey);
    QCOMPARE(start.app.SoftwareMode, mode);
    QCOMPARE(start.app.SerialPort, serialPort);
    QVERIFY(start.log.lines.contains(QStringLiteral("The database file already exists so let's open it.")));
    QStringList defaults;
    // Keeps only the two default lines, in the order they were logged, so the comparison ignores
    // every other line.
    for (const QString &line : std::as_const(start.log.lines)) {
        if (line == u"API key is invalid..." || line == u"None specified so defaulting to Desktop...")
            defaults << line;
    }
    QCOMPARE(defaults, defaultLines);
}

void TestStartup::wrongKeyEndsStartUp()
{
    Start start;
    // Seeded under another passphrase, so the configured key cannot read the file.
    start.seedDatabase({{"ApiKey", "secret"}}, QStringLiteral("Another-Key.012345"));
    TestSupport::writeConfig(start.dir.path(), kKey);
    UpdaterEngine::Init(QString(), QStringLiteral("before"));
    start.run(true);

    QCOMPARE(start.notifier.messages,
             QStringList(QStringLiteral("Database Error 26: file is encrypted or is not a database")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    // Empty, not the "Invalid" default, since start-up ended before any setting was read.
    QCOMPARE(start.app.ApiKey, QString()); // no setting read
    QVERIFY(start.ui.calls.isEmpty());     // no window, not even auto quit
    QCOMPARE(start.log.lines.last(),
             QStringLiteral("Database Error 26: file is encrypted or is not a database"));
    QCOMPARE(UpdaterEngine::feedURL(), QStringLiteral("https://127.0.0.1:3/bramholt/Bramholt.xml"));
}

void TestStartup::uncreatableDatabaseEndsStartUp()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    // A regular file stands where the database's folder should be.
    const QString blocker = start.dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The database path becomes a symbolic link whose target lies under a regular file, so nothing
    // can be created through it, while the link itself exists at the path.
    QVERIFY(QFile::link(blocker + QStringLiteral("/Bramholt.SQLITE3"), start.databasePath()));
    start.run(true);

    QCOMPARE(start.notifier.messages,
             QStringList(QStringLiteral("Database Error\n\nThere was an error when creating the database.")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QVERIFY(start.ui.calls.isEmpty());
    QVERIFY(!start.log.lines.contains(QStringLiteral("Fetching the API key...")));
    // The failed creation leaves nothing beside the link it could not replace.
    start.app.BramholtDb->close(); // as main() does on a quit request
    // QDir::System lists the dangling link; only the link may remain, with no side files sharing
    // its name.
    QCOMPARE(QDir(start.dir.path()).entryList({"Bramholt.SQLITE3*"}, QDir::Files | QDir::System),
             QStringList("Bramholt.SQLITE3"));
}

void TestStartup::onlyACompleteStoreOpens_data()
{
    QTest::addColumn<QString>("before"); // what stands at the database's path
    QTest::addColumn<bool>("opens");
    // "" leaves the path empty, "empty" puts a zero-byte file there, and "partial" seeds a full
    // store and then drops Coupons.
    QTest::newRow("nothing: made") << "" << true;
    QTest::newRow("a file of no bytes: made") << "empty" << true;
    QTest::newRow("a store without Coupons: refused, kept") << "partial" << false;
}

void TestStartup::onlyACompleteStoreOpens()
{
    QFETCH(QString, before);
    QFETCH(bool, opens);
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    if (before == u"empty") {
        QFile file(start.databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (before == u"partial") {
        start.seedDatabase({{"ApiKey", "kept"}});
        BramholtDb db(start.databasePath());
        db.setEncryptionKey(kKey);
        QVERIFY(db.connect());
        // Committing the drop leaves a store that has Params and Jobs but not Coupons.
        QVERIFY(db.execute(QStringLiteral("DROP TABLE Coupons")) && db.commit());
    }
    // Taken before the start, so the refused case can show the file unchanged byte for byte.
    const QByteArray beforeDigest = digest(start.databasePath());
    start.run(true);

    if (opens) {
        QVERIFY(start.notifier.messages.isEmpty());
        QCOMPARE(start.ui.calls, QStringList({"autoquit", "main"}));
        QVERIFY(start.app.BramholtDb->hasSchemaTables());
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(start.databasePath()).constData(), &info), 0);
        // The created store is readable and writable by its owner only.
        QCOMPARE(info.st_mode & 0777, 0600u);
    } else {
        QCOMPARE(
            start.notifier.messages,
            QStringList(QStringLiteral("Bramholt cannot start: its database (") + start.databasePath() +
                        QStringLiteral(") lacks its tables Params, Jobs and Coupons. The file was left as "
                                       "it is. Please contact support.")));
        QVERIFY(Quit::requested());
        QCOMPARE(Quit::exitCode(), 0);
        QVERIFY(start.ui.calls.isEmpty());
        QCOMPARE(digest(start.databasePath()), beforeDigest);
    }
}

void TestStartup::oneCopyAtATime_data()
{
    QTest::addColumn<bool>("ownerAlive");
    QTest::newRow("another copy running: refused") << true;
    QTest::newRow("lock of a copy that died: taken over") << false;
}

void TestStartup::oneCopyAtATime()
{
    QFETCH(bool, ownerAlive);
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    const QString lockPath = start.databasePath() + QStringLiteral(".lock");
    // The lock file the app uses beside the database; tryLock(0) takes it at once or fails without
    // waiting.
    QLockFile other(lockPath);
    QVERIFY(other.tryLock(0));
    if (!ownerAlive) {
        // The same lock, left by a process that has ended.
        QProcess gone;
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForStarted());
        const QByteArray deadPid = QByteArray::number(gone.processId());
        QVERIFY(gone.waitForFinished());
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray content = file.readAll();
        file.close();
        other.unlock();
        // The text before the first newline is the owner's PID; unlock removes the lock file, so
        // writing the edited content recreates it naming the dead process, which the app must
        // treat as stale and take over.
        content.replace(0, content.indexOf('\n'), deadPid);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
    }
    start.run(true);

    if (ownerAlive) {
        QCOMPARE(start.notifier.messages,
                 QStringList(QStringLiteral("Bramholt is already running on this computer. Only one copy can "
                                            "use its database at a time, so this one will close.")));
        QVERIFY(Quit::requested());
        QCOMPARE(Quit::exitCode(), 0);
        QVERIFY(start.ui.calls.isEmpty());
        // Refused before connecting, so no database file was made.
        QVERIFY(!QFile::exists(start.databasePath())); // never touched
        QVERIFY(!start.log.lines.contains(QStringLiteral("Connecting to the database...")));
    } else {
        QVERIFY(start.notifier.messages.isEmpty());
        QCOMPARE(start.ui.calls, QStringList({"autoquit", "main"}));
    }
}

void TestStartup::missingConfigurationEndsStartUp()
{
    Start start;
    // No writeConfig here, so there is no configuration file to read.
    start.run(true);
    QCOMPARE(start.notifier.messages.size(), 1);
    QVERIFY(start.notifier.messages.first().contains(QStringLiteral("Bramholt.conf")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QVERIFY(!QFile::exists(start.databasePath()));
    QVERIFY(start.ui.calls.isEmpty());
}

void TestStartup::configuration_data()
{
    QTest::addColumn<QString>("change");  // to the complete conf
    QTest::addColumn<QString>("message"); // %1 is the conf's path; empty: start-up goes on

    QTest::newRow("gateway keys empty: goes on") << "empty gateway keys" << QString();
    QTest::newRow("DatabaseKey missing")
        << "no DatabaseKey"
        << "Bramholt cannot start: the setting DatabaseKey is missing from its configuration file (%1). "
           "Please run bramholt-setup or contact support.";
    QTest::newRow("DatabaseKey empty")
        << "empty DatabaseKey"
        << "Bramholt cannot start: the setting DatabaseKey is missing from its configuration file (%1). "
           "Please run bramholt-setup or contact support.";
    QTest::newRow("not text") << "binary"
                              << "Bramholt cannot start: its configuration file (%1) cannot be read: it is "
                                 "not UTF-8 text.";
    QTest::newRow("SerialPorts with blanks and empty entries: goes on") << "ports with blanks" << QString();
    QTest::newRow("SerialPorts relative")
        << "relative port"
        << "Bramholt cannot start: the setting SerialPorts in its configuration file (%1) is wrong: "
           "'ttyUSB0' "
           "is not an absolute device path. Please run bramholt-setup or contact support.";
}

void TestStartup::configuration()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    const QString confPath = start.dir.filePath(QStringLiteral("Bramholt.conf"));
    if (change == u"binary") {
        QFile file(confPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The explicit length of 15 writes the three bytes after the key's "=" too, the first of
        // them a NUL.
        file.write(QByteArray("DatabaseKey=\0\x01\x02", 15));
    } else {
        // The other changes edit the written conf through QSettings; any unmatched change (here
        // "empty DatabaseKey") empties DatabaseKey, and ini writes its changes when it is
        // destroyed at the end of this block, before run.
        QSettings ini(confPath, QSettings::IniFormat);
        if (change == u"empty gateway keys") {
            ini.setValue(QStringLiteral("LiveGatewayKey"), QString());
            ini.setValue(QStringLiteral("TestGatewayKey"), QString());
        } else if (change == u"no DatabaseKey") {
            ini.remove(QStringLiteral("DatabaseKey"));
        } else if (change == u"ports with blanks") {
            ini.setValue(QStringLiteral("SerialPorts"), QStringLiteral(" , /dev/pts/3 ,,/dev/ttyUSB7"));
        } else if (change == u"relative port") {
            ini.setValue(QStringLiteral("SerialPorts"), QStringLiteral("/dev/pts/3,ttyUSB0"));
        } else {
            ini.setValue(QStringLiteral("DatabaseKey"), QString());
        }
    }
    start.run(false);

    if (message.isEmpty()) {
        QVERIFY(start.notifier.messages.isEmpty());
        QCOMPARE(start.ui.calls, QStringList({"autoquit", "main"}));
        // Blank and empty SerialPorts entries are dropped and the rest trimmed.
        if (change == u"ports with blanks")
            QCOMPARE(Config::current().SerialPorts, QStringList({"/dev/pts/3", "/dev/ttyUSB7"}));
        else
            QCOMPARE(Config::current().LiveGatewayKey, QString());
    } else {
        QCOMPARE(start.notifier.messages, QStringList(message.arg(confPath)));
        QVERIFY(Quit::requested());
        QCOMPARE(Quit::exitCode(), 0);
        // A configuration error ends start-up before the database is created.
        QVERIFY(!QFile::exists(start.databasePath()));
    }
}

void TestStartup::unreadableDataSetEndsStartUp()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    // Swaps in unfinished XML and restores the embedded data right after run, so later tests read
    // the real data set.
    DataSetReader::replaceEmbeddedXmlForTesting("<CCST><CCST_X>");
    start.run(true);
    DataSetReader::replaceEmbeddedXmlForTesting(QByteArray());
    QCOMPARE(start.notifier.messages.size(), 1);
    QVERIFY(start.notifier.messages.first().startsWith(QStringLiteral("Error: ")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    // Auto quit was already set when the data set failed to read, but the main window never
    // opened.
    QCOMPARE(start.ui.calls, QStringList({"autoquit"})); // no main window
    QVERIFY(!start.log.lines.contains(QStringLiteral("Showing the main window...")));
}

void TestStartup::menuHandlers()
{
    Start start;
    QStringList names;
    // Each handler is run in turn and must return true; the update check records no window
    // operation, so only three calls appear.
    for (const auto &[name, handler] : start.app.menuHandlers()) {
        names << name;
        QVERIFY(handler());
    }
    QCOMPARE(names, QStringList({"HelpAbout", "FileOptions", "HelpPrintHistory", "HelpCheckForUpdates"}));
    QCOMPARE(start.ui.calls, QStringList({"about", "options", "history"}));
}

void TestStartup::versionComesFromTheBuild()
{
    Start start;
    // ShortVersion equals the build's version text and is the three version numbers joined by
    // dots.
    QCOMPARE(start.app.ShortVersion, QLatin1String(BuildVersion::kText));
    QCOMPARE(start.app.ShortVersion,
             QStringLiteral("%1.%2.%3").arg(App::MajorVersion).arg(App::MinorVersion).arg(App::BugVersion));
    QCOMPARE(start.app.LongVersion, QStringLiteral("Bramholt ") + start.app.ShortVersion +
                                        QStringLiteral(" Copyright (c) Bramholt Ltd. All rights reserved."));
}

void TestStartup::closeLogsAndCloses()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    start.run(true);
    QLockFile second(start.databasePath() + QStringLiteral(".lock"));
    // The lock is held from start-up until Event_Close, so a second lock on the same file fails.
    QVERIFY(!second.tryLock(0)); // held while the database is open
    start.app.Event_Close();
    QCOMPARE(start.log.lines.last(), QStringLiteral("Bramholt is closing."));
    QVERIFY(!start.app.BramholtDb->isConnected());
    // Event_Close released the lock, so the second one now succeeds.
    QVERIFY(second.tryLock(0));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
