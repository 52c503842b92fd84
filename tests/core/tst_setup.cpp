/*
 * Tests the set-up step that writes the settings file and the encrypted database into an
 * installation folder. It drives the step in-process through parseSetupArguments and runSetup, and
 * also as the built set-up and ports programs run as child processes. Helpers read results back:
 * digest hashes a file to prove a run left it byte-identical, databaseKeyIn and paramIn read the
 * key and a Params value through that key, and listingOf numbers ports the way the ports program
 * does. Each test makes its own temporary folder, so tests share no files; the programs are found
 * relative to the test executable's directory.
 */
#include "Setup.h"
#include "core/BramholtDb.h"
#include "platform/Config.h"
#include "platform/SerialPortDirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// SHA-256 of the whole file. A missing or unreadable file gives an empty array, so two digests of
// a missing file would compare equal; callers check one digest is non-empty for that reason.
QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Runs set-up only if parsing succeeds, and returns false on the first failure with its message in
// error. The help flag is read and ignored; notes stays unused when no list is given.
bool setup(const QStringList &arguments, QString *error, QStringList *notes = nullptr)
{
    SetupOptions options;
    bool help = false;
    return parseSetupArguments(arguments, QString(), &options, &help, error) &&
           runSetup(options, error, notes);
}

// Reads DatabaseKey from the folder's INI settings file; a missing file or entry gives an empty
// string.
QString databaseKeyIn(const QString &folder)
{
    return QSettings(QDir(folder).filePath(QStringLiteral("Bramholt.conf")), QSettings::IniFormat)
        .value(QStringLiteral("DatabaseKey"))
        .toString();
}

// Opens the folder's database with the given key. Distinct marker texts for a database that does
// not open and a failed select make each failure show plainly in a QCOMPARE message.
QString paramIn(const QString &folder, const QString &key, const QString &name)
{
    BramholtDb db(QDir(folder).filePath(QStringLiteral("Bramholt.SQLITE3")));
    db.setEncryptionKey(key);
    if (!db.connect())
        return QStringLiteral("(does not open)");
    const auto rows = db.select(QStringLiteral("SELECT Value FROM Params WHERE Key = ?"), {name});
    return rows ? rows->field(QStringLiteral("Value")) : QStringLiteral("(no result)");
}

// The program derives a database key under the sanitizers, perhaps on a
// loaded machine; a wait ends as soon as it exits.
constexpr int kProgramWaitMs = 120000;

QString setupProgram()
{
    // The built programs sit in a bin folder beside the test executable's folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/bramholt-setup");
}

QString portsProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/bramholt-ports");
}

// exitCode stays -1 when the program ran out of time or did not exit normally; out and err are
// then empty.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Output is read only after the process ends, so both streams are complete.
Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// "INDEX PATH" lines, numbered as the program numbers the ports of the
// installation whose Bramholt.conf is at `confPath`.
QByteArray listingOf(const QString &confPath)
{
    // A load failure returns the error text as the listing, so a comparison with the program's
    // output fails and shows the reason.
    Config config;
    QString error;
    if (!config.load(confPath, &error))
        return error.toUtf8();
    // The configured ports are added only for this call and reset to none, so later ports() calls
    // in this process see the system's ports alone.
    SerialPortDirectory::setExtraPorts(config.SerialPorts);
    const QStringList ports = SerialPortDirectory::ports();
    SerialPortDirectory::setExtraPorts({});
    QByteArray text;
    for (qsizetype i = 0; i < ports.size(); ++i)
        text += QByteArray::number(i) + ' ' + ports.at(i).toUtf8() + '\n';
    return text;
}

} // namespace

class TestSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void preparesAFolder();
    void secondRunChangesNothing();
    void laterRunUpdatesSettings();
    void badValuesAreRefused_data();
    void badValuesAreRefused();
    void unknownArgumentsAreNamed_data();
    void unknownArgumentsAreNamed();
    void strandedDatabaseIsRefused_data();
    void strandedDatabaseIsRefused();
    void unreadableConfIsRefused_data();
    void unreadableConfIsRefused();
    void gatewayKeysAreNeverInvented();
    void programExitCodes();
    void folderWithoutProgramIsNamed_data();
    void folderWithoutProgramIsNamed();
    void folderWithoutProgramIsNamedBeforeAFailedWrite();
    void portsListsTheInstallation_data();
    void portsListsTheInstallation();
};

void TestSetup::preparesAFolder()
{
    QTemporaryDir dir;
    // The install folder does not exist yet, so set-up must create it.
    const QString folder = dir.filePath(QStringLiteral("install"));
    QString error;
    QVERIFY2(setup({"--folder", folder, "--api-key", "DEMO-KEY", "--mode", "kiosk", "--serial-port", "3",
                    "--serial-ports", "/dev/pts/9,/dev/ttyUSB7"},
                   &error),
             qPrintable(error));

    const QString confPath = QDir(folder).filePath(QStringLiteral("Bramholt.conf"));
    // stat gives the raw permission bits; masking with 0777 drops the file-type bits, so only
    // owner read and write may remain.
    struct stat info {};
    QCOMPARE(stat(QFile::encodeName(confPath).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    Config config;
    QVERIFY2(config.load(confPath, &error), qPrintable(error));
    // A generated database key is 18 characters long.
    QCOMPARE(config.DatabaseKey.size(), 18);
    QCOMPARE(config.SerialPorts, QStringList({"/dev/pts/9", "/dev/ttyUSB7"}));
    QVERIFY(config.QuorvaneURL.startsWith(QStringLiteral("https://")));

    BramholtDb db(QDir(folder).filePath(QStringLiteral("Bramholt.SQLITE3")));
    db.setEncryptionKey(config.DatabaseKey);
    QVERIFY(db.connect());
    auto rows = db.select(QStringLiteral("SELECT Key, Value FROM Params ORDER BY ID"));
    QVERIFY(rows);
    QStringList found;
    for (; !rows->eof(); rows->moveNext())
        found << rows->field(QStringLiteral("Key")) + u'=' + rows->field(QStringLiteral("Value"));
    // Params rows in ID order: the mode given in lower case is stored as KIOSK, and the serial
    // port index as given.
    QCOMPARE(found, QStringList({"ApiKey=DEMO-KEY", "SoftwareMode=KIOSK", "SerialPort=3"}));
}

void TestSetup::secondRunChangesNothing()
{
    QTemporaryDir dir;
    const QStringList arguments = {"--folder", dir.path(), "--api-key",      "DEMO-KEY",
                                   "--mode",   "desktop",  "--serial-ports", "/dev/pts/9,/dev/pts/10"};
    QString error;
    QVERIFY2(setup(arguments, &error), qPrintable(error));
    const QString conf = dir.filePath(QStringLiteral("Bramholt.conf"));
    const QString database = dir.filePath(QStringLiteral("Bramholt.SQLITE3"));
    const QByteArray confBefore = digest(conf);
    const QByteArray databaseBefore = digest(database);
    // Ensures the database exists, so the comparison after the second run is not between two empty
    // digests.
    QVERIFY(!databaseBefore.isEmpty());

    // The same arguments again must leave both files byte for byte as they were: neither is
    // rewritten.
    QVERIFY2(setup(arguments, &error), qPrintable(error));
    QCOMPARE(digest(conf), confBefore);
    QCOMPARE(digest(database), databaseBefore);
}

void TestSetup::laterRunUpdatesSettings()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY2(setup({"--folder", dir.path(), "--api-key", "OLD", "--mode", "desktop"}, &error),
             qPrintable(error));
    Config before;
    QVERIFY(before.load(dir.filePath(QStringLiteral("Bramholt.conf")), &error));
    // The mode is accepted in either case, and the second run keeps the first run's database key.
    QVERIFY2(setup({"--folder", dir.path(), "--api-key", "NEW", "--mode", "KIOSK"}, &error),
             qPrintable(error));
    Config after;
    QVERIFY(after.load(dir.filePath(QStringLiteral("Bramholt.conf")), &error));
    QCOMPARE(after.DatabaseKey, before.DatabaseKey); // the database stays readable

    BramholtDb db(dir.filePath(QStringLiteral("Bramholt.SQLITE3")));
    db.setEncryptionKey(after.DatabaseKey);
    QVERIFY(db.connect());
    // Still three Params rows after the second run, so values are updated, not appended; with no
    // --serial-port given, SerialPort holds 0.
    const auto rows = db.select(QStringLiteral("SELECT count(*) AS n, group_concat(Value) AS v FROM Params"));
    QCOMPARE(rows->field(QStringLiteral("n")), QStringLiteral("3"));
    QCOMPARE(rows->field(QStringLiteral("v")), QStringLiteral("NEW,KIOSK,0"));
}

// Each row is one bad option or value; parsing must fail with a one-line message.
void TestSetup::badValuesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("mode") << QStringList{"--mode", "tablet"};
    QTest::newRow("serial port") << QStringList{"--serial-port", "-1"};
    QTest::newRow("serial port text") << QStringList{"--serial-port", "COM1"};
    QTest::newRow("plain http") << QStringList{"--quorvane-url", "http://api.example"};
    QTest::newRow("url with path") << QStringList{"--quorvane-url-dev", "https://api.example/v1"};
    QTest::newRow("short gateway key") << QStringList{"--live-gateway-key", "abc"};
    // 39 letters plus '!' make 40 characters, the length of a key accepted later, so this is
    // refused for the punctuation, not the length.
    QTest::newRow("gateway key punctuation") << QStringList{"--test-gateway-key", QString(39, u'a') + u'!'};
    QTest::newRow("feed not https") << QStringList{"--update-feed-url", "ftp://x/y.xml"};
    QTest::newRow("api key with blank") << QStringList{"--api-key", "two words"};
    QTest::newRow("relative device") << QStringList{"--serial-ports", "pts/3"};
    QTest::newRow("missing certificates") << QStringList{"--ca-certificates", "/no/such/file.pem"};
    QTest::newRow("unknown option") << QStringList{"--colour", "red"};
    QTest::newRow("short database key") << QStringList{"--database-key", "abc"};
    // "abcdefgh ijklmnopq" has 18 characters like a generated key, so it is refused for the blank
    // alone.
    QTest::newRow("database key with blank") << QStringList{"--database-key", "abcdefgh ijklmnopq"};
    QTest::newRow("missing value") << QStringList{"--api-key"};
}

void TestSetup::badValuesAreRefused()
{
    QFETCH(QStringList, arguments);
    SetupOptions options;
    bool help = false;
    QString error;
    QVERIFY(!parseSetupArguments(arguments, QStringLiteral("/tmp"), &options, &help, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(u'\n'));
}

// The message names the first unknown argument exactly, whether it takes a value, comes last or is
// a bare word.
void TestSetup::unknownArgumentsAreNamed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // "--colour" is reported alone, without its value "red".
    QTest::newRow("option with value") << QStringList{"--colour", "red"} << "unknown argument: --colour";
    QTest::newRow("option last") << QStringList{"--mode", "kiosk", "--colour"}
                                 << "unknown argument: --colour";
    QTest::newRow("stray word") << QStringList{"kiosk"} << "unknown argument: kiosk";
}

void TestSetup::unknownArgumentsAreNamed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    SetupOptions options;
    bool help = false;
    QString error;
    QVERIFY(!parseSetupArguments(arguments, QStringLiteral("/tmp"), &options, &help, &error));
    QCOMPARE(error, message);
}

void TestSetup::strandedDatabaseIsRefused_data()
{
    // Each row breaks the settings file beside a database that already exists, and may pass a key
    // to recover it.
    QTest::addColumn<QString>("conf");     // "missing", "no key" or "other key"
    QTest::addColumn<QString>("givenKey"); // "", "wrong" or "right"
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("conf missing") << "missing"
                                  << "" << false << "give it with --database-key KEY";
    QTest::newRow("conf without DatabaseKey") << "no key"
                                              << "" << false << "holds no DatabaseKey";
    QTest::newRow("conf with another key") << "other key"
                                           << "" << false << "does not open";
    QTest::newRow("conf missing, wrong key given") << "missing"
                                                   << "wrong" << false << "does not open";
    QTest::newRow("conf missing, key given: restored") << "missing"
                                                       << "right" << true << "";
    QTest::newRow("conf with another key, key given: restored") << "other key"
                                                                << "right" << true << "";
}

void TestSetup::strandedDatabaseIsRefused()
{
    QFETCH(QString, conf);
    QFETCH(QString, givenKey);
    QFETCH(bool, expected);
    QFETCH(QString, errorPart);

    QTemporaryDir dir;
    QString error;
    // The first run creates the database; its key is kept to check the outcome and to open the
    // database afterwards.
    QVERIFY2(setup({"--folder", dir.path(), "--api-key", "FIRST"}, &error), qPrintable(error));
    const QString key = databaseKeyIn(dir.path());
    const QString confPath = dir.filePath(QStringLiteral("Bramholt.conf"));
    if (conf == u"missing") {
        QVERIFY(QFile::remove(confPath));
    } else {
        // The settings object is scoped to this block, so its change is written to the file before
        // the digest below is taken.
        QSettings ini(confPath, QSettings::IniFormat);
        if (conf == u"no key")
            ini.remove(QStringLiteral("DatabaseKey"));
        else
            ini.setValue(QStringLiteral("DatabaseKey"), QStringLiteral("Other-Key.01234567"));
    }
    const QByteArray confBefore = digest(confPath);
    const QByteArray databaseBefore = digest(dir.filePath(QStringLiteral("Bramholt.SQLITE3")));

    QStringList arguments = {"--folder", dir.path(), "--api-key", "SECOND"};
    if (!givenKey.isEmpty())
        arguments << "--database-key" << (givenKey == u"right" ? key : QStringLiteral("Wrong-Key.01234567"));
    error.clear();
    // expected is true only when the right key is given; every other case must be refused.
    QCOMPARE(setup(arguments, &error), expected);

    if (expected) {
        // On success the right key is written back to the settings file, and the new ApiKey
        // reaches the database.
        QCOMPARE(databaseKeyIn(dir.path()), key);
        QCOMPARE(paramIn(dir.path(), key, QStringLiteral("ApiKey")), QStringLiteral("SECOND"));
    } else {
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        // A refusal must leave both files byte-identical and the old ApiKey readable with the
        // original key.
        QVERIFY(!error.contains(key)); // the key is never shown
        QCOMPARE(digest(confPath), confBefore);
        QCOMPARE(digest(dir.filePath(QStringLiteral("Bramholt.SQLITE3"))), databaseBefore);
        QCOMPARE(paramIn(dir.path(), key, QStringLiteral("ApiKey")), QStringLiteral("FIRST"));
    }
    // After either outcome no file whose name extends the settings file's name is left in the
    // folder.
    QCOMPARE(QDir(dir.path()).entryList({"Bramholt.conf.*"}, QDir::Files), QStringList());
}

// Each content is one the settings reader must refuse: not text, not UTF-8, or a line that is not
// key=value.
void TestSetup::unreadableConfIsRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    QTest::newRow("UTF-16") << QByteArray("\xff\xfe[\0G\0]\0\n\0a\0=\0b\0", 16);
    QTest::newRow("Latin-1") << QByteArray("[General]\nDatabaseKey=Caf\xe9-Key.01234567\n");
    QTest::newRow("not key=value") << QByteArray("[General]\nDatabaseKey: Some-Key.01234567\n");
}

void TestSetup::unreadableConfIsRefused()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString confPath = dir.filePath(QStringLiteral("Bramholt.conf"));
    QFile file(confPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    QString error;
    // Set-up refuses the file rather than overwrite it: the content is unchanged and no database
    // is created.
    QVERIFY(!setup({"--folder", dir.path(), "--api-key", "K"}, &error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot read ") + confPath), qPrintable(error));
    QVERIFY(!error.contains(u'\n'));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Bramholt.SQLITE3"))));

    // Start-up refuses the same file with its path.
    Config config;
    QVERIFY(!config.load(confPath, &error));
    // The start-up loader words the same refusal differently, with the path followed by ") cannot
    // be read: ".
    QVERIFY2(error.contains(confPath + QStringLiteral(") cannot be read: ")), qPrintable(error));
}

// With no gateway keys given, both entries are written empty and each gives a note. The settings
// still load, and a later run that sets only the live key leaves one note.
void TestSetup::gatewayKeysAreNeverInvented()
{
    QTemporaryDir dir;
    QString error;
    QStringList notes;
    QVERIFY2(setup({"--folder", dir.path()}, &error, &notes), qPrintable(error));
    const QString confPath = dir.filePath(QStringLiteral("Bramholt.conf"));
    const QSettings ini(confPath, QSettings::IniFormat);
    for (const char *key : {"LiveGatewayKey", "TestGatewayKey"}) {
        QVERIFY(ini.contains(QLatin1String(key)));
        QCOMPARE(ini.value(QLatin1String(key)).toString(), QString());
    }
    QCOMPARE(notes, QStringList({"LiveGatewayKey is empty: the live service will refuse Bramholt's requests "
                                 "until it is set with --live-gateway-key KEY",
                                 "TestGatewayKey is empty: the test service will refuse Bramholt's requests "
                                 "until it is set with --test-gateway-key KEY"}));
    Config config;
    QVERIFY2(config.load(confPath, &error), qPrintable(error)); // start-up goes on

    notes.clear();
    // 40 characters, a gateway key accepted by set-up.
    const QString gatewayKey = QStringLiteral("G").repeated(40);
    QVERIFY2(setup({"--folder", dir.path(), "--live-gateway-key", gatewayKey}, &error, &notes),
             qPrintable(error));
    QCOMPARE(notes.size(), 1);
    QVERIFY(notes.first().startsWith(QStringLiteral("TestGatewayKey is empty")));
    // The same Config is loaded again; the live key given on the second run is now in the file.
    QVERIFY(config.load(confPath, &error));
    QCOMPARE(config.LiveGatewayKey, gatewayKey);
}

// Exit code 2 for bad arguments, with one line on stderr and no settings written; 0 for help and
// for success; 1 for a refused stranded database.
void TestSetup::programExitCodes()
{
    QTemporaryDir dir;
    QProcess process;
    process.start(setupProgram(), {"--folder", dir.path(), "--mode", "sideways"});
    QVERIFY(process.waitForFinished(kProgramWaitMs));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardError().count('\n'), 1);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Bramholt.conf"))));

    process.start(setupProgram(), {"--folder", dir.path(), "--colour", "red"});
    QVERIFY(process.waitForFinished(kProgramWaitMs));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardError(), QByteArray("bramholt-setup: unknown argument: --colour\n"));

    process.start(setupProgram(), {"--help"});
    QVERIFY(process.waitForFinished(kProgramWaitMs));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    QVERIFY(help.contains("--serial-ports"));
    // The example sets up the folder that holds the program.
    QVERIFY(help.contains("Example:\n  bramholt-setup --folder /opt/bramholt/bin "));
    QVERIFY(help.contains("Exit codes:\n  0 "));

    process.start(setupProgram(), {"--folder", dir.path(), "--api-key", "K"});
    QVERIFY(process.waitForFinished(kProgramWaitMs));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Bramholt.SQLITE3"))));
    // On success the note about the empty live gateway key goes to stdout, not stderr.
    QVERIFY(process.readAllStandardOutput().contains("Note: LiveGatewayKey is empty"));

    // A stranded database: refused with exit code 1.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Bramholt.conf"))));
    process.start(setupProgram(), {"--folder", dir.path()});
    QVERIFY(process.waitForFinished(kProgramWaitMs));
    QCOMPARE(process.exitCode(), 1);
    // The refused run must not create a settings file again.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Bramholt.conf"))));
}

void TestSetup::folderWithoutProgramIsNamed_data()
{
    // "program", "link beside", "nothing", "not executable", "folder" or "link away".
    QTest::addColumn<QString>("content"); // what "bramholt" is in the folder
    QTest::addColumn<QString>("warning"); // a part of it; empty: none

    QTest::newRow("the program") << "program"
                                 << "";
    QTest::newRow("a link to a program beside it") << "link beside"
                                                   << "";
    QTest::newRow("nothing") << "nothing"
                             << " holds no bramholt program, so no Bramholt will read this set-up";
    QTest::newRow("a file that does not run") << "not executable"
                                              << " holds no bramholt program";
    QTest::newRow("a folder") << "folder"
                              << " holds no bramholt program";
    QTest::newRow("a link to another folder") << "link away"
                                              << "/bramholt is a link to ";
}

void TestSetup::folderWithoutProgramIsNamed()
{
    QFETCH(QString, content);
    QFETCH(QString, warning);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("install"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
    // Writes a shell line and sets the given permissions; false if any step fails.
    const auto makeProgram = [](const QString &path, QFile::Permissions permissions) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0 &&
               file.setPermissions(permissions);
    };
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString program = QDir(folder).filePath(QStringLiteral("bramholt"));
    // Builds the folder's "bramholt" entry for this row; "nothing" leaves it absent.
    if (content == u"program")
        QVERIFY(makeProgram(program, runnable));
    else if (content == u"not executable")
        QVERIFY(makeProgram(program, QFile::ReadOwner | QFile::WriteOwner));
    else if (content == u"folder")
        QVERIFY(QDir().mkpath(program));
    else if (content == u"link beside")
        QVERIFY(makeProgram(QDir(folder).filePath(QStringLiteral("bramholt-5.0.0")), runnable) &&
                QFile::link(QStringLiteral("bramholt-5.0.0"), program));
    else if (content == u"link away")
        QVERIFY(makeProgram(QDir(elsewhere).filePath(QStringLiteral("bramholt")), runnable) &&
                QFile::link(QDir(elsewhere).filePath(QStringLiteral("bramholt")), program));

    const Run setUp = run(setupProgram(), {"--folder", folder, "--api-key", "K"});
    // Set-up always succeeds here; at most one warning line goes to stderr.
    QCOMPARE(setUp.exitCode, 0); // a warning, not a refusal: the folder is set up
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("Bramholt.SQLITE3"))));
    QVERIFY(setUp.out.startsWith("Bramholt is set up in " + folder.toUtf8() + '\n'));
    const QString said = QString::fromUtf8(setUp.err);
    if (warning.isEmpty()) {
        QCOMPARE(said, QString());
    } else {
        QVERIFY2(said.startsWith(QStringLiteral("bramholt-setup: warning: ") + folder + warning),
                 qPrintable(said));
        QCOMPARE(said.count(u'\n'), 1);
        if (content == u"link away")
            QVERIFY2(said.contains(QStringLiteral("Bramholt reads Bramholt.conf and its database in ") +
                                   QFileInfo(elsewhere).canonicalFilePath() + QStringLiteral(", not in ") +
                                   folder),
                     qPrintable(said));
    }
    // programFolderWarning agrees with the program about whether a warning is due.
    QCOMPARE(programFolderWarning(folder).isEmpty(), warning.isEmpty());
}

// The wrong folder is often one the desk's account cannot write either: the
// warning comes first, so the failure that follows is understood.
void TestSetup::folderWithoutProgramIsNamedBeforeAFailedWrite()
{
    // The folder holds no program, so the warning is due as well.
    QTemporaryDir dir;
    // A folder where the settings file should be: the write fails, whoever runs it.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Bramholt.conf"))));

    const Run setUp = run(setupProgram(), {"--folder", dir.path(), "--api-key", "K"});
    // Exit 1 with nothing on stdout, and exactly two stderr lines: the warning first, then the
    // error, which does not carry the warning prefix.
    QCOMPARE(setUp.exitCode, 1);
    QCOMPARE(setUp.out, QByteArray());
    const QStringList said = QString::fromUtf8(setUp.err).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 2);
    QVERIFY2(said.at(0).startsWith(QStringLiteral("bramholt-setup: warning: ") + dir.path() +
                                   QStringLiteral(" holds no bramholt program")),
             qPrintable(said.at(0)));
    QVERIFY2(said.at(1).startsWith(QStringLiteral("bramholt-setup: ")) &&
                 !said.at(1).startsWith(QStringLiteral("bramholt-setup: warning: ")),
             qPrintable(said.at(1)));
}

// Each row prepares the settings file, runs the ports program with extra arguments, and names the
// exit code and what the output must be.
void TestSetup::portsListsTheInstallation_data()
{
    QTest::addColumn<QString>("conf"); // "set up", "missing" or "not text"
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // "listing", "index", "given" or a part of the message

    QTest::newRow("the installation's SerialPorts") << "set up" << QStringList() << 0 << "listing";
    QTest::newRow("index of a configured port")
        << "set up" << QStringList{"--index-of", "/dev/ttyUSB7"} << 0 << "index";
    QTest::newRow("given paths stand for the installation's")
        << "set up" << QStringList{"--serial-ports", "/dev/pts/3"} << 0 << "given";
    // Given paths replace the configured ones, so /dev/pts/9 is unknown: exit 1 with no output.
    QTest::newRow("a configured port once given paths stand for them")
        << "set up" << QStringList{"--serial-ports", "/dev/pts/3", "--index-of", "/dev/pts/9"} << 1 << "";
    QTest::newRow("no Bramholt.conf") << "missing" << QStringList() << 2
                                      << "holds no Bramholt.conf: it is not a set-up installation folder";
    QTest::newRow("Bramholt.conf not text")
        << "not text" << QStringList() << 2 << "/Bramholt.conf: it is not UTF-8 text";
    // Paths are read as set-up reads them, whether given or configured.
    QTest::newRow("a relative given path, refused as set-up refuses it")
        << "set up" << QStringList{"--serial-ports", "/dev/pts/3,pts/4"} << 2
        << "--serial-ports takes absolute device paths: 'pts/4' is not an absolute device path";
    QTest::newRow("a relative configured path")
        << "relative" << QStringList() << 2 << "/Bramholt.conf: 'pts/4' is not an absolute device path";
    // Blanks are trimmed and empty entries dropped, leaving /dev/pts/3 alone.
    QTest::newRow("blanks and empty entries among given paths")
        << "set up" << QStringList{"--serial-ports", " , /dev/pts/3 ,,"} << 0 << "given";
}

void TestSetup::portsListsTheInstallation()
{
    QFETCH(QString, conf);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString confPath = dir.filePath(QStringLiteral("Bramholt.conf"));
    QString error;
    if (conf == u"set up") {
        QVERIFY2(setup({"--folder", dir.path(), "--serial-ports", "/dev/pts/9, /dev/ttyUSB7"}, &error),
                 qPrintable(error));
    } else if (conf == u"not text") {
        QFile file(confPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[General]\nSerialPorts=/dev/tty\xff\n"));
    } else if (conf == u"relative") {
        QFile file(confPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A relative entry among the configured ports, written directly since set-up would refuse
        // it.
        file.write(QByteArray("[General]\nSerialPorts=/dev/pts/3, pts/4\n"));
    }
    // The system's ports are read before the program runs; the expected indexes below are offsets
    // from this count.
    const QStringList system = SerialPortDirectory::ports();

    const Run listed = run(portsProgram(), QStringList{"--folder", dir.path()} + arguments);
    QCOMPARE(listed.exitCode, exitCode);
    // Exit 2 prints nothing on stdout. The message names the folder only when the settings file is
    // at fault, not when a given argument is.
    if (exitCode == 2) {
        QCOMPARE(listed.out, QByteArray());
        // A fault of the installation names its folder.
        const bool ofTheInstallation = conf != u"set up";
        QVERIFY2(listed.err.startsWith("bramholt-ports: ") && listed.err.contains(expected.toUtf8()) &&
                     listed.err.contains(dir.path().toUtf8()) == ofTheInstallation,
                 listed.err.constData());
        return;
    }
    QCOMPARE(listed.err, QByteArray());
    if (expected == u"listing") {
        // The numbers the program itself gives: the system's ports, then these.
        QCOMPARE(listed.out, listingOf(confPath));
        // e.g. with four system ports the listing ends "4 /dev/pts/9" and "5 /dev/ttyUSB7".
        QVERIFY(listed.out.endsWith(QByteArray::number(system.size()) + " /dev/pts/9\n" +
                                    QByteArray::number(system.size() + 1) + " /dev/ttyUSB7\n"));
    } else if (expected == u"index") {
        // /dev/ttyUSB7 is the second configured port, so its index is the system count plus one.
        QCOMPARE(listed.out, QByteArray::number(system.size() + 1) + '\n');
    } else if (expected == u"given") {
        // The given path follows the system's ports. With none, "0 /dev/pts/3" is the only line
        // and has no newline before it, hence the second form.
        QVERIFY2(listed.out.endsWith('\n' + QByteArray::number(system.size()) + " /dev/pts/3\n") ||
                     listed.out == "0 /dev/pts/3\n",
                 listed.out.constData());
        QCOMPARE(listed.out.count('\n'), system.size() + 1);
    } else {
        // Exit 1 prints nothing at all.
        QCOMPARE(listed.out, QByteArray());
    }
}

QTEST_GUILESS_MAIN(TestSetup)
#include "tst_setup.moc"
