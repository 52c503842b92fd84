#include "core/App.h"
#include "core/BramholtDb.h"
#include "platform/AppFolder.h"
#include "platform/Quit.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// A first start killed at every point of making the database: afterwards the
// file is either absent or whole, and the next start works.

namespace {

const QString kKey = QStringLiteral("Crash-Key.01234567");

void useTestSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("BramholtTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_startupcrash"));
}

// Child: start in `folder` and die by SIGKILL at the chosen event.
int runChild(const QString &folder, const QString &event, int statement)
{
    useTestSettings();
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    MemoryPreferenceStore preferences; // a first launch: no update check
    AppFolder::set(folder);
    BramholtDb::setTestHook([&](BramholtDb::HookEvent seen, int count) {
        const bool atStatement =
            event == u"statement" && seen == BramholtDb::HookEvent::Statement && count == statement;
        const bool afterCommit = event == u"after-commit" && seen == BramholtDb::HookEvent::AfterCommit;
        if (atStatement || afterCommit)
            std::raise(SIGKILL);
    });
    App app;
    app.Event_Open();
    return Quit::requested() ? 3 : 0;
}

} // namespace

class TestStartupCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void killedFirstStartLeavesNoHalfStore_data();
    void killedFirstStartLeavesNoHalfStore();
};

void TestStartupCrash::killedFirstStartLeavesNoHalfStore_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("statement");
    // Creation runs BEGIN, the five schema statements and COMMIT, then renames
    // the file; the eighth statement is the first read of the renamed file.
    // One kill in each state of the file: none yet, schema half made, schema
    // made but not committed, committed and renamed.
    for (int statement : {1, 4, 7, 8})
        QTest::addRow("before statement %d", statement) << QStringLiteral("statement") << statement;
    QTest::newRow("committed, not yet renamed") << QStringLiteral("after-commit") << 0;
}

void TestStartupCrash::killedFirstStartLeavesNoHalfStore()
{
    QFETCH(QString, event);
    QFETCH(int, statement);
    QTemporaryDir dir;
    TestSupport::writeConfig(dir.path(), kKey);
    const QString databasePath = dir.filePath(QStringLiteral("Bramholt.SQLITE3"));

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), dir.path(), event, QString::number(statement)});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    if (QFile::exists(databasePath)) {
        BramholtDb db(databasePath);
        db.setEncryptionKey(kKey);
        QVERIFY(db.connect());
        QVERIFY(db.hasSchemaTables());
    }
    QVERIFY(statement < 8 || QFile::exists(databasePath));

    // The next start finds a whole store, or none, and goes on.
    Quit::reset();
    AppFolder::set(dir.path());
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    MemoryPreferenceStore preferences; // a first launch: no update check
    {
        App app;
        app.Event_Open();
        QVERIFY2(notifier.messages.isEmpty(), qPrintable(notifier.messages.join(u'\n')));
        QCOMPARE(ui.calls, QStringList({"autoquit", "main"}));
        QVERIFY(app.BramholtDb->hasSchemaTables());
    }
    AppFolder::set(QString());
}

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication application(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]), atoi(argv[4]));
    }
    QCoreApplication application(argc, argv);
    TestStartupCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupcrash.moc"
