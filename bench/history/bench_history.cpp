// The print history with 100,000 coupons of 20,000 jobs in the encrypted
// database: the history's query through the store's own select beside the
// same query stepped through SQLCipher by hand (the floor any store has to
// pay), the rows the window keeps, and
// the window from PrintHistoryWindow::instance() to a filled, painted table.
// Before the timings, one fill in a fresh state measures the memory it adds.
#include "BenchLoad.h"
#include "CouponFixtures.h"

#include "core/App.h"
#include "core/PrintHistory.h"
#include "ui/PrintHistoryWindow.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <malloc.h>

#include <cstdio>

namespace {

constexpr int kJobs = 20000;
constexpr int kCouponsPerJob = 5;

App *app = nullptr;
double peakAddedMiB = 0;
double heapKeptMiB = 0;

// Coupons much as the service delivers them, with the wide columns filled.
bool fill(BramholtDb &db)
{
    const QString magstripe = QString(226, u'1');
    const QStringList types = {QStringLiteral("FARE"), QStringLiteral("RESERVATION"),
                               QStringLiteral("SUPPLEMENT")};
    for (int job = 1; job <= kJobs; ++job) {
        const QString reference = QStringLiteral("QV%1").arg(job, 8, 10, QLatin1Char('0'));
        const QString when = QStringLiteral("%1-%2-2024 %3:%4")
                                 .arg(1 + job % 28)
                                 .arg(1 + job % 12)
                                 .arg(job % 24)
                                 .arg(job % 60, 2, 10, QLatin1Char('0'));
        if (!db.execute(QStringLiteral("INSERT INTO Jobs (Job_ID, QVR_Reference, Job_Status, PrintDateTime) "
                                       "VALUES (?, ?, 'COMPLETED', ?)"),
                        {job, reference, when}))
            return false;
        for (int n = 1; n <= kCouponsPerJob; ++n) {
            if (!db.execute(
                    QStringLiteral("INSERT INTO Coupons (Job_ID, Id, Type, OrderNumber, Print_Status, "
                                   "Magstripe, Origin, Destination, TicketDescription, Price, "
                                   "DateOfTravel) VALUES (?, ?, ?, ?, 'PRINTED', ?, 'LONDON TERMINALS', "
                                   "'MANCHESTER PICCADILLY', 'ADVANCE SINGLE', '42.50', ?)"),
                    {job, QStringLiteral("%1-%2").arg(reference).arg(n), types.at(n % 3), n, magstripe,
                     when}))
                return false;
        }
    }
    return db.commit();
}

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return 0;
}

PrintHistoryWindow *openFilled()
{
    PrintHistoryWindow *window = PrintHistoryWindow::instance();
    // The first paint of the visible rows belongs to "filled".
    benchmark::DoNotOptimize(window->HistoryListBox()->grab());
    return window;
}

void closeWindow(PrintHistoryWindow *window)
{
    QPointer<PrintHistoryWindow> gone = window;
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (gone)
        std::fprintf(stderr, "the window was not deleted on close\n");
}

// One fill in a fresh state: the peak resident memory it adds, and the heap the
// open window keeps.
void measureMemory()
{
    malloc_trim(0);
    const double heapBefore = double(mallinfo2().uordblks);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5"); // resets the peak resident set size
    clear.close();
    const long before = statusKiB("VmRSS:");
    PrintHistoryWindow *window = openFilled();
    peakAddedMiB = double(statusKiB("VmHWM:") - before) / 1024.0;
    heapKeptMiB = (double(mallinfo2().uordblks) - heapBefore) / (1024.0 * 1024.0);
    closeWindow(window);
}

void counters(benchmark::State &state)
{
    state.counters["rows"] = double(kJobs * kCouponsPerJob);
}

// The same statement on its own connection, each row's five columns read as
// text and dropped: what the store's select adds is what lies above this.
void RawSqlCipherStepLoop(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(app->BramholtDb->fullPath());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_key(db, CouponFixtures::kDatabaseKey, int(qstrlen(CouponFixtures::kDatabaseKey))) !=
            SQLITE_OK) {
        sqlite3_close(db);
        state.SkipWithError("cannot open the database");
        return;
    }
    const QByteArray sql = PrintHistory::statement().toUtf8();
    for (auto _ : state) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        qsizetype rows = 0;
        qsizetype bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
                bytes += sqlite3_column_bytes(statement, column);
            }
            ++rows;
        }
        sqlite3_finalize(statement);
        if (rows != kJobs * kCouponsPerJob)
            state.SkipWithError("not every row was read");
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
    counters(state);
    BenchLoad::label(state);
}
BENCHMARK(RawSqlCipherStepLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The history's query through the store: BramholtDb::select and its record set.
void StoreSelect(benchmark::State &state)
{
    for (auto _ : state) {
        std::optional<RecordSet> rows = app->BramholtDb->select(PrintHistory::statement());
        benchmark::DoNotOptimize(rows->recordCount());
    }
    counters(state);
    BenchLoad::label(state);
}
BENCHMARK(StoreSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

void HistoryRows(benchmark::State &state)
{
    for (auto _ : state) {
        std::optional<QVector<PrintHistory::Row>> rows = PrintHistory::read(*app->BramholtDb);
        benchmark::DoNotOptimize(rows->size());
    }
    counters(state);
    BenchLoad::label(state);
}
BENCHMARK(HistoryRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void WindowFilled(benchmark::State &state)
{
    for (auto _ : state) {
        PrintHistoryWindow *window = openFilled();
        state.PauseTiming();
        if (window->HistoryListBox()->model()->rowCount() != kJobs * kCouponsPerJob)
            state.SkipWithError("the table is not filled");
        closeWindow(window);
        state.ResumeTiming();
    }
    counters(state);
    state.counters["peak_added_MiB"] = peakAddedMiB;
    state.counters["heap_kept_MiB"] = heapKeptMiB;
    BenchLoad::label(state);
}
BENCHMARK(WindowFilled)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    int qtArgc = 3;
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char *qtArgv[] = {argv[0], platform, offscreen, nullptr};
    QApplication application(qtArgc, qtArgv);

    QTemporaryDir dir;
    App theApp;
    theApp.BramholtDb = CouponFixtures::createDatabase(dir.filePath(QStringLiteral("history.SQLITE3")));
    if (!theApp.BramholtDb || !fill(*theApp.BramholtDb)) {
        std::fprintf(stderr, "could not build the database\n");
        return 1;
    }
    app = &theApp;
    measureMemory();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
