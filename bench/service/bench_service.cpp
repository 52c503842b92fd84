// A fetched booking of 48 coupons with every attribute, from the request sent
// over HTTPS to the service stub (a process of its own) through the reply's
// bytes to committed rows in an encrypted file, beside a bare SQLCipher
// insert of the same rows (statements prepared once, one transaction) on a
// file of its own. The two run alternately in every round so the machine's
// noise falls on both; each run reports medians, the shares of the exchange,
// the parse, the inserts and the commit, the ratio of the whole and of the
// store's part alone to the bare insert, and the last lines give the spread
// over the runs.
#include "BenchLoad.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "platform/Config.h"
#include "service/BookingStore.h"
#include "service/ReplyReader.h"
#include "service/ServiceConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Coupons in the served booking; main stops unless the first reply carries exactly this many.
constexpr int kCoupons = 48;
// Each run prints medians over its rounds, and the closing spread lines are taken over these seven
// runs.
constexpr int kRuns = 7;
// Each round times one service fetch and one bare insert back to back, so both meet the same load.
constexpr int kRoundsPerRun = 25;
// Both files are created with this key in createSchema, and BarePath::open keys its own connection
// with the same bytes.
const QString kKey = QStringLiteral("Bench-Key.01234567");
// A fixed print time, given to BookingStore::store and to BookingStore::printDateTime, so both
// paths write the same PrintDateTime text.
const QDateTime kAt(QDate(2024, 3, 5), QTime(14, 7));

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's vector alone. With an even count it returns the
// upper of the two middle values: 4 values give index 2. It needs at least one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A value of the kind the service sends for each attribute.
QString sampleValue(const QString &attribute, int coupon)
{
    // Coupon 0 gives id CPN100000 and orderNumber 1.
    if (attribute == u"id")
        return QStringLiteral("CPN%1").arg(100000 + coupon);
    if (attribute == u"orderNumber")
        return QString::number(coupon + 1);
    // Dates cycle over 20 days from the 5th: coupon 0 gives 2024-03-05, coupon 19 gives
    // 2024-03-24, and coupon 20 wraps back to the 5th.
    if (attribute.startsWith(u"date") || attribute.startsWith(u"valid"))
        return QStringLiteral("2024-03-%1").arg(5 + coupon % 20, 2, 10, QLatin1Char('0'));
    // Cycles through X01..X09: coupon 8 gives X09 and coupon 9 gives X01 again.
    if (attribute == u"ccstFormat")
        return QStringLiteral("X0%1").arg(1 + coupon % 9);
    // Any other attribute gets its own name, the coupon number and an ampersand: attribute "x" of
    // coupon 3 gives "x 3 & more".
    return QStringLiteral("%1 %2 & more").arg(attribute).arg(coupon);
}

// Used both in the served JSON and in the path of the fetch URL that main builds.
const QString kReference = QStringLiteral("BENCH48");

// The booking as the stub serves it: every attribute of every coupon.
QByteArray bookingsJson()
{
    QJsonArray coupons;
    for (int c = 0; c < kCoupons; ++c) {
        QJsonObject coupon;
        // Uses the same couponFields list that BarePath::open uses to build its column list, so
        // every column it inserts has an attribute in the reply.
        for (const BookingStore::CouponField &field : BookingStore::couponFields())
            coupon.insert(field.attribute, sampleValue(field.attribute, c));
        // The magstripe, 16 copies of a 16-character pattern (256 characters), is added outside
        // couponFields. BarePath takes its Magstripe value from each node's first child.
        coupon.insert(QStringLiteral("magstripe"),
                      QString::fromLatin1(QByteArray("0110100101101001").repeated(16)));
        coupons.append(coupon);
    }
    QJsonObject booking{{QStringLiteral("reference"), kReference}, {QStringLiteral("coupons"), coupons}};
    // Served as a JSON array that holds the one booking object.
    return QJsonDocument(QJsonArray{booking}).toJson();
}

// The service stub on this machine, its URL and the CA it trusts.
class Stub {
public:
    // Writes the bookings file into folder, starts the stub on port 0 with folder/certs, and takes
    // the first line the stub prints as its base URL.
    bool start(const QString &folder)
    {
        QFile bookings(folder + QStringLiteral("/bookings.json"));
        if (!bookings.open(QIODevice::WriteOnly) || bookings.write(bookingsJson()) <= 0)
            return false;
        bookings.close();
        // The stub's stderr goes to ours; only its stdout is read, for the URL line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QUORVANE_STUB_PROGRAM),
                      {QStringLiteral("--bookings"), bookings.fileName(), QStringLiteral("--certs"),
                       folder + QStringLiteral("/certs"), QStringLiteral("--port"), QStringLiteral("0")});
        // Waits in 10-second slices until a whole line can be read. If the stub stays silent or
        // exits, the loop ends with no line and the URL check below fails.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        url = QString::fromUtf8(process.readLine().trimmed());
        // The CA file is set in the current configuration before main builds the
        // ServiceConnection.
        Config::current().CACertificates = folder + QStringLiteral("/certs/ca.pem");
        // An empty line or one that is not an HTTPS URL makes start return false.
        return url.startsWith(u"https://");
    }
    // Runs on every return from main, because the Stub lives on main's stack. It waits at most 5 s
    // for the stub to finish.
    ~Stub()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    QString url;

private:
    QProcess process;
};

// One fetch's exchange as the main window makes it: the request over the
// connection kept between fetches, until the reply's last byte.
QByteArray exchange(ServiceConnection &connection, const QUrl &url)
{
    // Runs a nested event loop until either signal fires. The body stays empty for any status
    // other than 200 and on error; ServicePath::run treats an empty body as failure.
    QByteArray body;
    QEventLoop loop;
    const auto received =
        QObject::connect(&connection, &ServiceConnection::pageReceived, &loop,
                         [&](ServiceConnection *, const QUrl &, int status, const QByteArray &b) {
                             if (status == 200)
                                 body = b;
                             loop.quit();
                         });
    // An error quits the loop as well, so a failed request returns an empty body instead of
    // leaving exec waiting.
    const auto failed = QObject::connect(&connection, &ServiceConnection::error, &loop, [&] { loop.quit(); });
    // Both handlers are connected before send, so even a reply signalled at once is caught.
    connection.send("GET", url);
    loop.exec();
    // Both lambdas capture this call's locals, so they are disconnected before those locals go out
    // of scope; only the next exchange's handlers see later signals.
    QObject::disconnect(received);
    QObject::disconnect(failed);
    return body;
}

// The key is set before creation, so the schema is written into a file encrypted with kKey.
bool createSchema(BramholtDb &db)
{
    db.setEncryptionKey(kKey);
    return db.createWithSchema();
}

// Clears and commits after each service round, so every round stores into empty tables, as the
// bare path does after BarePath::empty.
bool emptyTables(BramholtDb &db)
{
    return db.execute(QStringLiteral("DELETE FROM Coupons")) &&
           db.execute(QStringLiteral("DELETE FROM Jobs")) && db.commit();
}

// Milliseconds for each phase of one round. BarePath fills only insert and commit, so its total is
// their sum.
struct Timing {
    double exchange = 0;
    double parse = 0;
    double insert = 0;
    double commit = 0;
    double total() const { return exchange + parse + insert + commit; }
    // Everything after the reply's last byte: parse, inserts and commit.
    double store() const { return parse + insert + commit; }
};

// Our path, with the store's hook marking the commit's start and end.
struct ServicePath {
    BramholtDb &db;
    ServiceConnection &connection;
    QUrl url;
    // Stamped by the store's test hook set in main; run reads them right after BookingStore::store
    // returns.
    Clock::time_point commitStart;
    Clock::time_point commitEnd;

    bool run(Timing *timing)
    {
        const Clock::time_point sent = Clock::now();
        const QByteArray body = exchange(connection, url);
        const Clock::time_point start = Clock::now();
        const ReplyReader reply(body);
        const Clock::time_point parsed = Clock::now();
        // The store call does the inserts and the commit, and the hook stamps the commit inside
        // it. Insert is therefore measured from the end of the parse to the commit's start.
        if (body.isEmpty() || !reply.ok() || !BookingStore::store(db, reply.replyElement(), kAt))
            return false;
        // Timing is written only on success; a failed round leaves it as the caller made it.
        timing->exchange = ms(start - sent);
        timing->parse = ms(parsed - start);
        timing->insert = ms(commitStart - parsed);
        timing->commit = ms(commitEnd - commitStart);
        return true;
    }
};

// The same rows through the C API alone: statements prepared once, values
// already extracted, one transaction.
class BarePath {
public:
    // Opens the file that createSchema built, read-write and without creating it, keys it, and
    // prepares both inserts once. It pulls every value out of the reply up front, so run only
    // binds and steps.
    bool open(const QString &path, const ReplyReader::Node &response)
    {
        const QByteArray file = path.toUtf8();
        const QByteArray key = kKey.toUtf8();
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK)
            return false;
        // Job_ID and Print_Status come first, then the couponFields columns in order, then
        // Magstripe. Run binds by position, so this order, the values lists and run must agree.
        // With N fields the statement has N + 3 marks.
        QByteArray columns = "Job_ID, Print_Status";
        QByteArray marks = "?, ?";
        for (const BookingStore::CouponField &field : BookingStore::couponFields()) {
            columns += ", " + field.column.toUtf8();
            marks += ", ?";
        }
        const QByteArray coupon =
            "INSERT INTO Coupons (" + columns + ", Magstripe) VALUES (" + marks + ", ?)";
        if (sqlite3_prepare_v2(db,
                               "INSERT INTO Jobs (Job_Status, QVR_Reference, PrintDateTime) VALUES (?, ?, ?)",
                               -1, &insertJob, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, coupon.constData(), -1, &insertCoupon, nullptr) != SQLITE_OK)
            return false;
        // The values are kept as byte arrays for the object's lifetime; run binds them in place.
        reference = response.attribute(u"reference").toUtf8();
        printDateTime = BookingStore::printDateTime(kAt).toUtf8();
        for (const ReplyReader::Node &node : response.children) {
            QList<QByteArray> values;
            for (const BookingStore::CouponField &field : BookingStore::couponFields())
                values << node.attribute(field.attribute).toUtf8();
            // Goes last in values, matching Magstripe as the last column of the statement.
            values << node.firstChild()->value.toUtf8();
            rows.push_back(values);
        }
        return true;
    }
    // Finalizing a null statement does nothing, so a partly finished open still tears down.
    // sqlite3_close_v2 also tolerates a null handle.
    ~BarePath()
    {
        sqlite3_finalize(insertJob);
        sqlite3_finalize(insertCoupon);
        sqlite3_close_v2(db);
    }

    bool run(Timing *timing)
    {
        const Clock::time_point start = Clock::now();
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        // Resetting lets the statement prepared in open run again in each round.
        sqlite3_reset(insertJob);
        bindText(insertJob, 1, "NEW");
        bindText(insertJob, 2, reference);
        bindText(insertJob, 3, printDateTime);
        if (sqlite3_step(insertJob) != SQLITE_DONE)
            return false;
        // The new job's rowid ties this round's coupons to it and is bound as parameter 1.
        const sqlite3_int64 jobId = sqlite3_last_insert_rowid(db);
        for (const QList<QByteArray> &values : rows) {
            sqlite3_reset(insertCoupon);
            sqlite3_bind_int64(insertCoupon, 1, jobId);
            bindText(insertCoupon, 2, "TO_BE_PRINTED");
            // Parameter 1 is Job_ID and 2 is Print_Status, so values[0] goes to mark 3.
            for (int i = 0; i < values.size(); ++i)
                bindText(insertCoupon, i + 3, values.at(i));
            if (sqlite3_step(insertCoupon) != SQLITE_DONE)
                return false;
        }
        // Split as ServicePath splits it: insert covers BEGIN through the last step, and commit
        // covers COMMIT alone.
        const Clock::time_point inserted = Clock::now();
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        timing->insert = ms(inserted - start);
        timing->commit = ms(Clock::now() - inserted);
        return true;
    }

    // Empties both tables between rounds, in autocommit and outside the timed run.
    bool empty()
    {
        return sqlite3_exec(db, "DELETE FROM Coupons; DELETE FROM Jobs", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
    }

private:
    // SQLITE_STATIC makes SQLite use the bytes in place rather than copy them.
    static void bindText(sqlite3_stmt *stmt, int index, const QByteArray &text)
    {
        sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_STATIC);
    }

    sqlite3 *db = nullptr;
    sqlite3_stmt *insertJob = nullptr;
    sqlite3_stmt *insertCoupon = nullptr;
    QByteArray reference;
    QByteArray printDateTime;
    std::vector<QList<QByteArray>> rows;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    App app;
    BramholtDb ours(dir.filePath(QStringLiteral("service.SQLITE3")));
    BramholtDb bareFile(dir.filePath(QStringLiteral("bare.SQLITE3")));
    if (!createSchema(ours) || !createSchema(bareFile)) {
        std::fprintf(stderr, "cannot create the databases\n");
        return 1;
    }
    // BarePath later reopens this file through its own C connection, after the first fetch.
    bareFile.close();

    Stub stub;
    if (!stub.start(dir.path())) {
        std::fprintf(stderr, "cannot start the service stub\n");
        return 1;
    }
    ServiceConnection connection;
    // The headers every request to the service carries.
    connection.setRequestHeader("x-api-key", "BENCH-GATEWAY-KEY");
    connection.setRequestHeader("Authorization", "BENCH-API-KEY");
    connection.setRequestHeader("User-Agent", "Bramholt/" + app.ShortVersion.toUtf8());
    // The stub's base URL followed by /coupons/BENCH48.
    const QUrl url(stub.url + QStringLiteral("/coupons/") + kReference);
    ServicePath service{ours, connection, url, {}, {}};
#ifdef BRAMHOLT_TEST_HOOKS
    // The hook covers every BramholtDb commit, including the one in emptyTables. That stamp is
    // overwritten by the next round's store before run reads it. The int argument is ignored.
    BramholtDb::setTestHook([&service](BramholtDb::HookEvent event, int) {
        if (event == BramholtDb::HookEvent::BeforeCommit)
            service.commitStart = Clock::now();
        else if (event == BramholtDb::HookEvent::AfterCommit)
            service.commitEnd = Clock::now();
    });
#else
    // Without the hook, commitStart and commitEnd would never be set, so the commit split cannot
    // be taken and main stops.
    std::fprintf(stderr, "built without BRAMHOLT_TEST_HOOKS: the commit share cannot be measured\n");
    return 1;
#endif
    // The first exchange also makes the TLS set-up, once a process.
    const QByteArray first = exchange(connection, url);
    const ReplyReader reply(first);
    BarePath bare;
    // The first reply is checked once, and it is the source of the bare path's values, so both
    // paths store the same 48 rows.
    if (!reply.ok() || !reply.replyIs(u"FetchCouponsResponse") ||
        reply.replyElement().children.size() != kCoupons ||
        !bare.open(dir.filePath(QStringLiteral("bare.SQLITE3")), reply.replyElement())) {
        std::fprintf(stderr, "cannot prepare the bare path\n");
        return 1;
    }
    // The reply size comes from this first fetch; every later round fetches the same booking.
    std::printf("48-coupon booking (%lld reply bytes), request to committed rows, encrypted files in %s\n",
                static_cast<long long>(first.size()), qPrintable(dir.path()));
    std::printf("run  service ms (exchange/parse/insert/commit %%)   bare ms   ratio (store part alone)\n");

    std::vector<double> ratios;
    std::vector<double> storeRatios;
    std::vector<double> totals;
    std::vector<double> exchanges;
    std::vector<double> loads;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<Timing> ourTimes;
        std::vector<Timing> bareTimes;
        for (int round = 0; round < kRoundsPerRun; ++round) {
            Timing t;
            // Our round runs first, then the bare one, in each of the 25 rounds.
            if (!service.run(&t) || !emptyTables(ours))
                return std::fprintf(stderr, "service path failed: %s\n", qPrintable(ours.errorMessage())), 1;
            ourTimes.push_back(t);
            Timing b;
            if (!bare.run(&b) || !bare.empty())
                return std::fprintf(stderr, "bare path failed\n"), 1;
            bareTimes.push_back(b);
        }
        // One load reading per run, taken after the run's rounds.
        const double load = BenchLoad::now();
        // med takes a Timing member function (total or store) and medOf takes a data member. Each
        // median is taken on its own, so the part medians need not add up to the median total.
        auto med = [](const std::vector<Timing> &times, double (Timing::*part)() const) {
            std::vector<double> values;
            for (const Timing &t : times)
                values.push_back((t.*part)());
            return median(values);
        };
        auto medOf = [](const std::vector<Timing> &times, double Timing::*part) {
            std::vector<double> values;
            for (const Timing &t : times)
                values.push_back(t.*part);
            return median(values);
        };
        const double ourTotal = med(ourTimes, &Timing::total);
        const double ourStore = med(ourTimes, &Timing::store);
        const double bareTotal = med(bareTimes, &Timing::total);
        const double exchanged = medOf(ourTimes, &Timing::exchange);
        const double parse = medOf(ourTimes, &Timing::parse);
        const double insert = medOf(ourTimes, &Timing::insert);
        const double commit = medOf(ourTimes, &Timing::commit);
        // Shares are taken of the sum of the part medians, so the four percentages add up to 100
        // even where that sum differs from ourTotal.
        const double shareSum = exchanged + parse + insert + commit;
        // Whole medians are compared: 12 ms ours against 3 ms bare prints 4.00x. The bracketed
        // figure leaves the exchange out of ours.
        ratios.push_back(ourTotal / bareTotal);
        storeRatios.push_back(ourStore / bareTotal);
        totals.push_back(ourTotal);
        exchanges.push_back(exchanged);
        loads.push_back(load);
        std::printf("%3d  %7.3f (%4.1f/%4.1f/%4.1f/%4.1f)               %7.3f   %5.2fx (%5.2fx)  %s\n",
                    run + 1, ourTotal, 100 * exchanged / shareSum, 100 * parse / shareSum,
                    100 * insert / shareSum, 100 * commit / shareSum, bareTotal, ourTotal / bareTotal,
                    ourStore / bareTotal, BenchLoad::text(load).c_str());
    }
    const std::string runsLoad = BenchLoad::text(loads);
    // Takes values by copy, since median sorts it. It prints the median and the min..max over the
    // seven runs, with the range of loads from every run.
    const auto spread = [&runsLoad](const char *what, std::vector<double> values, const char *unit) {
        std::printf("%s: median %.3f%s, runs %.3f%s..%.3f%s  %s\n", what, median(values), unit,
                    *std::min_element(values.begin(), values.end()), unit,
                    *std::max_element(values.begin(), values.end()), unit, runsLoad.c_str());
    };
    spread("service total, exchange included", totals, " ms");
    spread("exchange", exchanges, " ms");
    spread("ratio to bare", ratios, "x");
    spread("store part alone to bare", storeRatios, "x");
    return 0;
}
