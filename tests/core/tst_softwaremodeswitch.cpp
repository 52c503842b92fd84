// The software-mode and debugging switches: what a press changes in memory,
// on the main window, in the encrypted database and in the log, and what it
// does when the database will not take the write.
#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/SoftwareModeSwitch.h"
#include "platform/AppFolder.h"
#include "platform/Quit.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The passphrase every database in this file is opened with; storedModes reads back with the same
// one, or it could not open what Switch wrote.
const QString kKey = u"Switch-Key.0123456"_s;

// Builds the object and sets its key but does not connect; callers either create the schema or
// call connect themselves.
std::unique_ptr<BramholtDb> openDatabase(const QString &file)
{
    auto db = std::make_unique<BramholtDb>(file);
    db->setEncryptionKey(kKey);
    return db;
}

// The stored SoftwareMode values, read on a connection of their own, so only
// what was committed shows.
QStringList storedModes(const QString &file)
{
    std::unique_ptr<BramholtDb> reader = openDatabase(file);
    // A failed connect gives a single marker entry rather than an empty list, so a comparison with
    // an expected stored mode fails visibly instead of looking like a missing row.
    if (!reader->connect())
        return {u"<cannot open>"_s};
    QStringList values;
    std::optional<RecordSet> rows = reader->select(u"SELECT Value FROM Params WHERE Key = 'SoftwareMode'"_s);
    // Every matching row is collected, so a duplicate SoftwareMode row shows as two entries and
    // fails the single-element comparisons below.
    for (; rows && !rows->eof(); rows->moveNext())
        values << rows->field(u"Value"_s);
    return values;
}

// One application with a database, the main window's operations recorded.
struct Switch {
    // Creates the schema, inserts one SoftwareMode row per given value (none for an empty list)
    // and commits, so each test starts with nothing pending; the App's in-memory SoftwareMode and
    // Debug are left for the test to set.
    explicit Switch(const QStringList &storedMode)
    {
        app.BramholtDb = openDatabase(dir.filePath(u"switch.SQLITE3"_s));
        app.BramholtDb->createWithSchema();
        for (const QString &value : storedMode)
            app.BramholtDb->execute(u"INSERT INTO Params (Key, Value) VALUES ('SoftwareMode', ?)"_s, {value});
        app.BramholtDb->commit();
    }
    QString file() const { return app.BramholtDb->fullPath(); }

    // Members are destroyed in reverse order, so app and its open database go before the
    // recorders, and the temporary folder holding the file is removed last.
    QTemporaryDir dir;
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    App app;
};

} // namespace

class TestSoftwareModeSwitch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void captions_data();
    void captions();
    void debuggingToggles();
    void press_data();
    void press();
    void noRowInsertsOne();
    void readOnlyDatabase();
    void pendingWriteIsLeftAlone();
    void restartReadsTheModeBack();
};

void TestSoftwareModeSwitch::initTestCase()
{
    // Test mode keeps QStandardPaths locations apart from the user's real ones; the organisation
    // and application names decide where those locations are.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"BramholtTests"_s);
    QCoreApplication::setApplicationName(u"tst_softwaremodeswitch"_s);
}

void TestSoftwareModeSwitch::captions_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("kiosk");
    // Kiosk is recognised in any letter case but otherwise exactly: a trailing blank, an empty
    // value or another word all count as not kiosk, and the caption then offers Kiosk.
    QTest::newRow("Kiosk") << u"Kiosk"_s << true;
    QTest::newRow("KIOSK") << u"KIOSK"_s << true;
    QTest::newRow("kiosk") << u"kiosk"_s << true;
    QTest::newRow("Desktop") << u"Desktop"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("foo") << u"foo"_s << false;
    QTest::newRow("Kiosk with a blank") << u"Kiosk "_s << false;
}

void TestSoftwareModeSwitch::captions()
{
    QFETCH(QString, mode);
    QFETCH(bool, kiosk);
    QCOMPARE(SoftwareModeSwitch::isKiosk(mode), kiosk);
    // The caption names the mode a press would switch to, so a kiosk mode offers Desktop and every
    // other value offers Kiosk.
    QCOMPARE(SoftwareModeSwitch::modeCaption(mode),
             kiosk ? u"Switch To Desktop Mode"_s : u"Switch To Kiosk Mode"_s);
}

void TestSoftwareModeSwitch::debuggingToggles()
{
    Switch s({u"DESKTOP"_s});
    // The caption names what the next press does, so with Debug false it offers turning debugging
    // on; toggleDebugging flips Debug and returns the caption for the new state.
    QCOMPARE(SoftwareModeSwitch::debugCaption(s.app.Debug), u"Turn ON Debugging"_s);
    QCOMPARE(SoftwareModeSwitch::toggleDebugging(s.app), u"Turn OFF Debugging"_s);
    QVERIFY(s.app.Debug);
    QCOMPARE(SoftwareModeSwitch::toggleDebugging(s.app), u"Turn ON Debugging"_s);
    QVERIFY(!s.app.Debug);
    // Nothing else: no log line, not even while debugging was on, no message,
    // no window operation, no write.
    QVERIFY(s.log.lines.isEmpty());
    QVERIFY(s.notifier.messages.isEmpty());
    QVERIFY(s.ui.calls.isEmpty());
    // No open transaction shows the toggle wrote nothing to the database.
    QVERIFY(!s.app.BramholtDb->inTransaction());
}

void TestSoftwareModeSwitch::press_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("ui");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("log");
    // The main window is asked for first: a closed one comes back.
    const QStringList toDesktop = {u"ensure-main"_s, u"keyboard:off"_s, u"height:150"_s};
    const QStringList toKiosk = {u"ensure-main"_s, u"keyboard:on"_s, u"height:450"_s};
    // In memory the new mode is "Desktop" or "Kiosk", while the database gets the uppercase form;
    // anything that is not kiosk (empty, "foo") switches to Kiosk, and only with debugging on is
    // one log line written.
    QTest::newRow("KIOSK, debugging")
        << u"KIOSK"_s << true << u"Desktop"_s << u"DESKTOP"_s << toDesktop << u"Switch To Kiosk Mode"_s
        << QStringList{u"Software Mode changed Desktop..."_s};
    QTest::newRow("kiosk") << u"kiosk"_s << false << u"Desktop"_s << u"DESKTOP"_s << toDesktop
                           << u"Switch To Kiosk Mode"_s << QStringList();
    QTest::newRow("DESKTOP, debugging")
        << u"DESKTOP"_s << true << u"Kiosk"_s << u"KIOSK"_s << toKiosk << u"Switch To Desktop Mode"_s
        << QStringList{u"Software Mode changed Kiosk..."_s};
    QTest::newRow("empty") << QString() << false << u"Kiosk"_s << u"KIOSK"_s << toKiosk
                           << u"Switch To Desktop Mode"_s << QStringList();
    QTest::newRow("foo") << u"foo"_s << false << u"Kiosk"_s << u"KIOSK"_s << toKiosk
                         << u"Switch To Desktop Mode"_s << QStringList();
}

void TestSoftwareModeSwitch::press()
{
    QFETCH(QString, before);
    QFETCH(bool, debug);
    QFETCH(QString, after);
    QFETCH(QString, stored);
    QFETCH(QStringList, ui);
    QFETCH(QString, caption);
    QFETCH(QStringList, log);
    Switch s({before});
    // Switch only seeds the database, so the App's in-memory mode and debug flag are set here to
    // match it before the press.
    s.app.SoftwareMode = before;
    s.app.Debug = debug;

    QCOMPARE(SoftwareModeSwitch::switchMode(s.app), caption);
    QCOMPARE(s.app.SoftwareMode, after);
    QCOMPARE(s.ui.calls, ui);
    // Read on its own connection, so this sees only committed data: the single seeded row was
    // updated, not joined by a second one.
    QCOMPARE(storedModes(s.file()), QStringList{stored});
    QVERIFY(!s.app.BramholtDb->inTransaction());
    QCOMPARE(s.log.lines, log);
    QVERIFY(s.notifier.messages.isEmpty());
}

void TestSoftwareModeSwitch::noRowInsertsOne()
{
    // An empty list leaves Params without a SoftwareMode row; the first press must insert one and
    // the second must update it rather than add another.
    Switch s({});
    s.app.SoftwareMode = u"Desktop"_s;
    SoftwareModeSwitch::switchMode(s.app);
    QCOMPARE(storedModes(s.file()), QStringList{u"KIOSK"_s});
    SoftwareModeSwitch::switchMode(s.app);
    QCOMPARE(storedModes(s.file()), QStringList{u"DESKTOP"_s});
    QVERIFY(s.notifier.messages.isEmpty());
}

void TestSoftwareModeSwitch::readOnlyDatabase()
{
    Switch s({u"DESKTOP"_s});
    s.app.SoftwareMode = u"DESKTOP"_s;
    // query_only makes this connection refuse writes while reads still work, so the switch's
    // update fails.
    QVERIFY(s.app.BramholtDb->execute(u"PRAGMA query_only = 1"_s));
    QCOMPARE(SoftwareModeSwitch::switchMode(s.app), u"Switch To Desktop Mode"_s);
    QCOMPARE(
        s.notifier.messages,
        QStringList{u"Bramholt is unable to write to its database at ("_s + s.file() +
                    u"). Please contact your IT department and ask them to make this folder writable."_s});
    // The mode still changes for this run.
    QCOMPARE(s.app.SoftwareMode, u"Kiosk"_s);
    QCOMPARE(s.ui.calls, QStringList({u"ensure-main"_s, u"keyboard:on"_s, u"height:450"_s}));
    // Nothing reached the file, and the failed write left no transaction open either.
    QCOMPARE(storedModes(s.file()), QStringList{u"DESKTOP"_s});
    QVERIFY(!s.app.BramholtDb->inTransaction());
}

void TestSoftwareModeSwitch::pendingWriteIsLeftAlone()
{
    Switch s({u"DESKTOP"_s});
    s.app.SoftwareMode = u"DESKTOP"_s;
    BramholtDb &db = *s.app.BramholtDb;
    // Another handler's change, not yet committed or rolled back.
    QVERIFY(db.execute(u"INSERT INTO Jobs (QVR_Reference, Job_Status) VALUES ('PENDING123', 'NEW')"_s));
    // An execute without commit leaves the connection inside a transaction, which is what the
    // switch has to detect.
    QVERIFY(db.inTransaction());

    SoftwareModeSwitch::switchMode(s.app);
    // The switch reports error 5 instead of writing its row into a transaction that is not its
    // own.
    QCOMPARE(s.notifier.messages, QStringList{u"Database Error 5: another change is still pending"_s});
    QCOMPARE(s.app.SoftwareMode, u"Kiosk"_s);
    QCOMPARE(storedModes(s.file()), QStringList{u"DESKTOP"_s});
    // The pending change is neither committed nor rolled back.
    QVERIFY(db.inTransaction());
    // The same connection still sees its own uncommitted row, while the separate connection below
    // sees none, so nothing was committed.
    QCOMPARE(db.select(u"SELECT * FROM Jobs"_s)->recordCount(), 1);
    std::unique_ptr<BramholtDb> other = openDatabase(s.file());
    QVERIFY(other->connect());
    QCOMPARE(other->select(u"SELECT * FROM Jobs"_s)->recordCount(), 0);
    // Rolls back so the Jobs insert does not outlive the test.
    QVERIFY(db.rollback());
}

void TestSoftwareModeSwitch::restartReadsTheModeBack()
{
    // A real start: the configuration is written to a temporary folder set as the app folder, so
    // both Event_Open calls below use the same database file, the first App being closed and
    // destroyed before the second is built.
    QTemporaryDir dir;
    TestSupport::writeConfig(dir.path());
    AppFolder::set(dir.path());
    RecordingNotifier notifier;
    RecordingUiHost ui;
    {
        // Clears any quit request left by an earlier test, so requested() below reflects this
        // start only.
        Quit::reset();
        MemoryPreferenceStore preferences; // each a first launch: no update check
        App app;
        app.Event_Open();
        QVERIFY(!Quit::requested());
        // Without a row the in-memory default is "Desktop"; the switch stores KIOSK, which the
        // second start reads back unchanged in its uppercase form.
        QCOMPARE(app.SoftwareMode, u"Desktop"_s); // no row yet
        SoftwareModeSwitch::switchMode(app);
        app.Event_Close();
    }
    {
        MemoryPreferenceStore preferences;
        App app;
        app.Event_Open();
        QCOMPARE(app.SoftwareMode, u"KIOSK"_s);
        QVERIFY(SoftwareModeSwitch::isKiosk(app.SoftwareMode));
        app.Event_Close();
    }
    // Clears the app folder so later tests do not use this folder once it is removed.
    AppFolder::set(QString());
    QVERIFY(notifier.messages.isEmpty());
}

QTEST_GUILESS_MAIN(TestSoftwareModeSwitch)
#include "tst_softwaremodeswitch.moc"
