#include "Setup.h"
#include "core/BramholtDb.h"
#include "platform/Config.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

bool setup(const QStringList &arguments, QString *error)
{
    SetupOptions options;
    bool help = false;
    return parseSetupArguments(arguments, QString(), &options, &help, error) && runSetup(options, error);
}

QString setupProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/bramholt-setup");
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
    void programExitCodes();
};

void TestSetup::preparesAFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("install"));
    QString error;
    QVERIFY2(setup({"--folder", folder, "--api-key", "DEMO-KEY", "--mode", "kiosk", "--serial-port", "3",
                    "--serial-ports", "/dev/pts/9,/dev/ttyUSB7"},
                   &error),
             qPrintable(error));

    const QString confPath = QDir(folder).filePath(QStringLiteral("Bramholt.conf"));
    struct stat info {};
    QCOMPARE(stat(QFile::encodeName(confPath).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    Config config;
    QVERIFY2(config.load(confPath, &error), qPrintable(error));
    QCOMPARE(config.DatabaseKey.size(), 18);
    QCOMPARE(config.LiveGatewayKey.size(), 40);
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
    QVERIFY(!databaseBefore.isEmpty());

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
    QVERIFY2(setup({"--folder", dir.path(), "--api-key", "NEW", "--mode", "KIOSK"}, &error),
             qPrintable(error));
    Config after;
    QVERIFY(after.load(dir.filePath(QStringLiteral("Bramholt.conf")), &error));
    QCOMPARE(after.DatabaseKey, before.DatabaseKey); // the database stays readable

    BramholtDb db(dir.filePath(QStringLiteral("Bramholt.SQLITE3")));
    db.setEncryptionKey(after.DatabaseKey);
    QVERIFY(db.connect());
    const auto rows = db.select(QStringLiteral("SELECT count(*) AS n, group_concat(Value) AS v FROM Params"));
    QCOMPARE(rows->field(QStringLiteral("n")), QStringLiteral("3"));
    QCOMPARE(rows->field(QStringLiteral("v")), QStringLiteral("NEW,KIOSK,0"));
}

void TestSetup::badValuesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("mode") << QStringList{"--mode", "tablet"};
    QTest::newRow("serial port") << QStringList{"--serial-port", "-1"};
    QTest::newRow("serial port text") << QStringList{"--serial-port", "COM1"};
    QTest::newRow("plain http") << QStringList{"--quorvane-url", "http://api.example"};
    QTest::newRow("url with path") << QStringList{"--quorvane-url-dev", "https://api.example/v1"};
    QTest::newRow("short gateway key") << QStringList{"--live-gateway-key", "abc"};
    QTest::newRow("gateway key punctuation") << QStringList{"--test-gateway-key", QString(39, u'a') + u'!'};
    QTest::newRow("feed not https") << QStringList{"--update-feed-url", "ftp://x/y.xml"};
    QTest::newRow("api key with blank") << QStringList{"--api-key", "two words"};
    QTest::newRow("relative device") << QStringList{"--serial-ports", "pts/3"};
    QTest::newRow("missing certificates") << QStringList{"--ca-certificates", "/no/such/file.pem"};
    QTest::newRow("unknown option") << QStringList{"--colour", "red"};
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

void TestSetup::programExitCodes()
{
    QTemporaryDir dir;
    QProcess process;
    process.start(setupProgram(), {"--folder", dir.path(), "--mode", "sideways"});
    QVERIFY(process.waitForFinished(30000));
    QVERIFY(process.exitCode() != 0);
    QCOMPARE(process.readAllStandardError().count('\n'), 1);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Bramholt.conf"))));

    process.start(setupProgram(), {"--help"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().contains("--serial-ports"));

    process.start(setupProgram(), {"--folder", dir.path(), "--api-key", "K"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Bramholt.SQLITE3"))));
}

QTEST_GUILESS_MAIN(TestSetup)
#include "tst_setup.moc"
