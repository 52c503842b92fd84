#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/Schema.h"
#include "definitions/DataSetReader.h"
#include "platform/AppFolder.h"
#include "platform/Quit.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"
#include "update/UpdaterEngine.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kKey = QStringLiteral("Start-Key.01234567");

// One start of the application in its own folder, with everything the user
// would have seen recorded.
struct Start {
    Start()
    {
        Quit::reset();
        AppFolder::set(dir.path());
    }
    ~Start() { AppFolder::set(QString()); }
    QString databasePath() const { return dir.filePath(QStringLiteral("Bramholt.SQLITE3")); }
    void run(bool debug)
    {
        app.Debug = debug;
        app.Event_Open();
    }
    void seedDatabase(const QList<QPair<QString, QString>> &params, const QString &key = kKey)
    {
        BramholtDb db(databasePath());
        db.setEncryptionKey(key);
        QVERIFY(db.createDatabaseFile());
        for (const QString &statement : Schema::createStatements())
            QVERIFY(db.execute(statement));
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
    void failedSchemaStatementLeavesNoFile();
    void missingConfigurationEndsStartUp();
    void unreadableDataSetEndsStartUp();
    void menuHandlers();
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
    QCOMPARE(start.preferences.values.value(QStringLiteral("SecondLaunchFlag")), QStringLiteral("true"));
}

void TestStartup::firstStartWithoutDebugging()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    start.run(false);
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
    for (qsizetype i = 0; i + 1 < rows.size(); i += 2)
        params << qMakePair(rows.at(i), rows.at(i + 1));
    start.seedDatabase(params);
    start.run(true);

    QCOMPARE(start.app.ApiKey, apiKey);
    QCOMPARE(start.app.SoftwareMode, mode);
    QCOMPARE(start.app.SerialPort, serialPort);
    QVERIFY(start.log.lines.contains(QStringLiteral("The database file already exists so let's open it.")));
    QStringList defaults;
    for (const QString &line : std::as_const(start.log.lines)) {
        if (line == u"API key is invalid..." || line == u"None specified so defaulting to Desktop...")
            defaults << line;
    }
    QCOMPARE(defaults, defaultLines);
}

void TestStartup::wrongKeyEndsStartUp()
{
    Start start;
    start.seedDatabase({{"ApiKey", "secret"}}, QStringLiteral("Another-Key.012345"));
    TestSupport::writeConfig(start.dir.path(), kKey);
    UpdaterEngine::Init(QString(), QStringLiteral("before"));
    start.run(true);

    QCOMPARE(start.notifier.messages,
             QStringList(QStringLiteral("Database Error 26: file is encrypted or is not a database")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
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
    QVERIFY(QFile::link(blocker + QStringLiteral("/Bramholt.SQLITE3"), start.databasePath()));
    start.run(true);

    QCOMPARE(start.notifier.messages,
             QStringList(QStringLiteral("Database Error\n\nThere was an error when creating the database.")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QVERIFY(start.ui.calls.isEmpty());
    QVERIFY(!start.log.lines.contains(QStringLiteral("Fetching the API key...")));
}

void TestStartup::failedSchemaStatementLeavesNoFile()
{
    Start start;
    // A file that already holds Params makes the first schema statement fail.
    start.seedDatabase({});
    start.app.BramholtDbEncryptionKey = kKey;
    start.app.BramholtDb = std::make_unique<BramholtDb>(start.databasePath());
    start.app.CreateDatabaseFile();

    QCOMPARE(start.notifier.messages,
             QStringList(QStringLiteral("Database Error 1: table Params already exists")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QVERIFY(!QFile::exists(start.databasePath()));
}

void TestStartup::missingConfigurationEndsStartUp()
{
    Start start;
    start.run(true);
    QCOMPARE(start.notifier.messages.size(), 1);
    QVERIFY(start.notifier.messages.first().contains(QStringLiteral("Bramholt.conf")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QVERIFY(!QFile::exists(start.databasePath()));
    QVERIFY(start.ui.calls.isEmpty());
}

void TestStartup::unreadableDataSetEndsStartUp()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    DataSetReader::replaceEmbeddedXmlForTesting("<CCST><CCST_X>");
    start.run(true);
    DataSetReader::replaceEmbeddedXmlForTesting(QByteArray());
    QCOMPARE(start.notifier.messages.size(), 1);
    QVERIFY(start.notifier.messages.first().startsWith(QStringLiteral("Error: ")));
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QCOMPARE(start.ui.calls, QStringList({"autoquit"})); // no main window
    QVERIFY(!start.log.lines.contains(QStringLiteral("Showing the main window...")));
}

void TestStartup::menuHandlers()
{
    Start start;
    QStringList names;
    for (const auto &[name, handler] : start.app.menuHandlers()) {
        names << name;
        QVERIFY(handler());
    }
    QCOMPARE(names, QStringList({"HelpAbout", "FileOptions", "HelpPrintHistory", "HelpCheckForUpdates"}));
    QCOMPARE(start.ui.calls, QStringList({"about", "options", "history"}));
}

void TestStartup::closeLogsAndCloses()
{
    Start start;
    TestSupport::writeConfig(start.dir.path(), kKey);
    start.run(true);
    start.app.Event_Close();
    QCOMPARE(start.log.lines.last(), QStringLiteral("Bramholt is closing."));
    QVERIFY(!start.app.BramholtDb->isConnected());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
