/*
 * Keeps one process-wide Kit holding the Qt application object, the recorders and the App, built
 * lazily by start(). Every accessor calls start() first, so any of them can be the first call a
 * target makes. database() adds the encrypted database to App on first use, in a temporary folder,
 * and registers removeFolder to run at exit. fail() removes that folder too before aborting.
 * count() builds on database() and check() to turn a query's "n" column into a number.
 */
#include "FuzzKit.h"

#include "CouponFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace FuzzKit {

namespace {

// Members are built in declaration order, so argc, name and argv exist before QCoreApplication
// takes references to them. All of them live as long as the Kit. name holds the 13 characters plus
// their terminator.
struct Kit {
    int argc = 1;
    char name[16] = "bramholt-fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    App app;
    std::unique_ptr<QTemporaryDir> folder;
};

// Null until the first start(); never deleted, so references handed out stay valid.
Kit *kit = nullptr;

// The database's folder goes at the end of a run and before a reported
// failure; the application objects stay, as the program's do.
void removeFolder()
{
    if (kit && kit->folder)
        kit->folder->remove();
}

QString temporaryRoot()
{
    const QDir shm(QStringLiteral("/dev/shm"));
    // Prefers /dev/shm when it exists and is writable, otherwise the system temporary path.
    return shm.exists() && QFileInfo(shm.path()).isWritable() ? shm.path() : QDir::tempPath();
}

} // namespace

void start()
{
    if (kit)
        return;
    kit = new Kit; // lives to the end of the process, as the program's App does
    kit->app.Debug = true;
}

App &app()
{
    start();
    return kit->app;
}

RecordingNotifier &notifier()
{
    start();
    return kit->notifier;
}

CapturingLogSink &log()
{
    start();
    return kit->log;
}

RecordingUiHost &ui()
{
    start();
    return kit->ui;
}

BramholtDb &database()
{
    start();
    if (!kit->app.BramholtDb) {
        kit->folder =
            std::make_unique<QTemporaryDir>(temporaryRoot() + QStringLiteral("/bramholt-fuzz-XXXXXX"));
        QString error;
        kit->app.BramholtDb =
            CouponFixtures::createDatabase(kit->folder->filePath(QStringLiteral("Bramholt.SQLITE3")), &error);
        check(kit->app.BramholtDb != nullptr, "cannot create the fuzz database", error);
        // Registered only in the branch that creates the database, so it is registered once per
        // process.
        std::atexit(removeFolder);
    }
    return *kit->app.BramholtDb;
}

void clearRecords()
{
    start();
    kit->notifier.messages.clear();
    kit->notifier.answers.clear();
    kit->log.lines.clear();
    kit->ui.calls.clear();
    kit->ui.offers.clear();
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "\nBROKEN INVARIANT: %s\n%s\n", what, qPrintable(detail));
    std::fflush(stderr);
    removeFolder();
    std::abort();
}

qint64 count(const QString &sql)
{
    std::optional<RecordSet> rows = database().select(sql);
    check(rows.has_value(), "a counting query failed",
          sql + QStringLiteral(": ") + database().errorMessage());
    bool ok = false;
    // The query must name its number n, as in "SELECT COUNT(*) AS n FROM Jobs"; a NULL or
    // non-numeric value leaves ok false.
    const qint64 n = rows->field(QStringLiteral("n")).toLongLong(&ok);
    check(ok, "a counting query gave no number", sql);
    return n;
}

} // namespace FuzzKit
