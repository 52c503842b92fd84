// A fetched booking of 48 coupons with every attribute, from the reply's bytes
// to committed rows in an encrypted file, beside a bare SQLCipher insert of
// the same rows (statements prepared once, one transaction) on a file of its
// own. The two run alternately in every round so the machine's noise falls on
// both; each run reports medians, the ratio and the shares of the parse, the
// inserts and the commit, and the last lines give the spread over the runs.
#include "core/App.h"
#include "core/BramholtDb.h"
#include "service/BookingStore.h"
#include "service/ReplyReader.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCoupons = 48;
constexpr int kRuns = 7;
constexpr int kRoundsPerRun = 25;
const QString kKey = QStringLiteral("Bench-Key.01234567");
const QDateTime kAt(QDate(2024, 3, 5), QTime(14, 7));

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A value of the kind the service sends for each attribute.
QString sampleValue(const QString &attribute, int coupon)
{
    if (attribute == u"id")
        return QStringLiteral("CPN%1").arg(100000 + coupon);
    if (attribute == u"orderNumber")
        return QString::number(coupon + 1);
    if (attribute.startsWith(u"date") || attribute.startsWith(u"valid"))
        return QStringLiteral("2024-03-%1").arg(5 + coupon % 20, 2, 10, QLatin1Char('0'));
    if (attribute == u"ccstFormat")
        return QStringLiteral("X0%1").arg(1 + coupon % 9);
    return QStringLiteral("%1 %2 &amp; more").arg(attribute).arg(coupon);
}

QByteArray bookingReply()
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneResponse>"
                      "<FetchCouponsResponse reference=\"ABCDE12345\">";
    for (int c = 0; c < kCoupons; ++c) {
        body += "\n  <coupon";
        for (const BookingStore::CouponField &field : BookingStore::couponFields())
            body += " " + field.attribute.toUtf8() + "=\"" + sampleValue(field.attribute, c).toUtf8() + "\"";
        body += ">";
        body += QByteArray("0110100101101001").repeated(16);
        body += "</coupon>";
    }
    return body + "\n</FetchCouponsResponse></QuorvaneResponse>\n";
}

bool createSchema(BramholtDb &db)
{
    db.setEncryptionKey(kKey);
    return db.createWithSchema();
}

bool emptyTables(BramholtDb &db)
{
    return db.execute(QStringLiteral("DELETE FROM Coupons")) &&
           db.execute(QStringLiteral("DELETE FROM Jobs")) && db.commit();
}

struct Timing {
    double parse = 0;
    double insert = 0;
    double commit = 0;
    double total() const { return parse + insert + commit; }
};

// Our path, with the store's hook marking the commit's start and end.
struct ServicePath {
    BramholtDb &db;
    QByteArray body;
    Clock::time_point commitStart;
    Clock::time_point commitEnd;

    bool run(Timing *timing)
    {
        const Clock::time_point start = Clock::now();
        const ReplyReader reply(body);
        const Clock::time_point parsed = Clock::now();
        if (!reply.ok() || !BookingStore::store(db, reply.replyElement(), kAt))
            return false;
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
    bool open(const QString &path, const ReplyReader::Node &response)
    {
        const QByteArray file = path.toUtf8();
        const QByteArray key = kKey.toUtf8();
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK)
            return false;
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
        reference = response.attribute(u"reference").toUtf8();
        printDateTime = BookingStore::printDateTime(kAt).toUtf8();
        for (const ReplyReader::Node &node : response.children) {
            QList<QByteArray> values;
            for (const BookingStore::CouponField &field : BookingStore::couponFields())
                values << node.attribute(field.attribute).toUtf8();
            values << node.firstChild()->value.toUtf8();
            rows.push_back(values);
        }
        return true;
    }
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
        sqlite3_reset(insertJob);
        bindText(insertJob, 1, "NEW");
        bindText(insertJob, 2, reference);
        bindText(insertJob, 3, printDateTime);
        if (sqlite3_step(insertJob) != SQLITE_DONE)
            return false;
        const sqlite3_int64 jobId = sqlite3_last_insert_rowid(db);
        for (const QList<QByteArray> &values : rows) {
            sqlite3_reset(insertCoupon);
            sqlite3_bind_int64(insertCoupon, 1, jobId);
            bindText(insertCoupon, 2, "TO_BE_PRINTED");
            for (int i = 0; i < values.size(); ++i)
                bindText(insertCoupon, i + 3, values.at(i));
            if (sqlite3_step(insertCoupon) != SQLITE_DONE)
                return false;
        }
        const Clock::time_point inserted = Clock::now();
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        timing->insert = ms(inserted - start);
        timing->commit = ms(Clock::now() - inserted);
        return true;
    }

    bool empty()
    {
        return sqlite3_exec(db, "DELETE FROM Coupons; DELETE FROM Jobs", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
    }

private:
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
    bareFile.close();

    ServicePath service{ours, bookingReply(), {}, {}};
#ifdef BRAMHOLT_TEST_HOOKS
    BramholtDb::setTestHook([&service](BramholtDb::HookEvent event, int) {
        if (event == BramholtDb::HookEvent::BeforeCommit)
            service.commitStart = Clock::now();
        else if (event == BramholtDb::HookEvent::AfterCommit)
            service.commitEnd = Clock::now();
    });
#else
    std::fprintf(stderr, "built without BRAMHOLT_TEST_HOOKS: the commit share cannot be measured\n");
    return 1;
#endif
    const ReplyReader reply(service.body);
    BarePath bare;
    if (!reply.ok() || !bare.open(dir.filePath(QStringLiteral("bare.SQLITE3")), reply.replyElement())) {
        std::fprintf(stderr, "cannot prepare the bare path\n");
        return 1;
    }
    std::printf("48-coupon booking (%lld reply bytes) to committed rows, encrypted files in %s\n",
                static_cast<long long>(service.body.size()), qPrintable(dir.path()));
    std::printf("run  service ms (parse/insert/commit %%)   bare ms (insert/commit %%)   ratio\n");

    std::vector<double> ratios;
    std::vector<double> totals;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<Timing> ourTimes;
        std::vector<Timing> bareTimes;
        for (int round = 0; round < kRoundsPerRun; ++round) {
            Timing t;
            if (!service.run(&t) || !emptyTables(ours))
                return std::fprintf(stderr, "service path failed: %s\n", qPrintable(ours.errorMessage())), 1;
            ourTimes.push_back(t);
            Timing b;
            if (!bare.run(&b) || !bare.empty())
                return std::fprintf(stderr, "bare path failed\n"), 1;
            bareTimes.push_back(b);
        }
        auto med = [](const std::vector<Timing> &times, double Timing::*part) {
            std::vector<double> values;
            for (const Timing &t : times)
                values.push_back(part ? t.*part : t.total());
            return median(values);
        };
        const double ourTotal = med(ourTimes, nullptr);
        const double bareTotal = med(bareTimes, nullptr);
        const double parse = med(ourTimes, &Timing::parse);
        const double insert = med(ourTimes, &Timing::insert);
        const double commit = med(ourTimes, &Timing::commit);
        const double shareSum = parse + insert + commit;
        ratios.push_back(ourTotal / bareTotal);
        totals.push_back(ourTotal);
        std::printf("%3d  %7.3f (%4.1f/%4.1f/%4.1f)          %7.3f (%4.1f/%4.1f)         %5.2fx\n", run + 1,
                    ourTotal, 100 * parse / shareSum, 100 * insert / shareSum, 100 * commit / shareSum,
                    bareTotal,
                    100 * med(bareTimes, &Timing::insert) /
                        (med(bareTimes, &Timing::insert) + med(bareTimes, &Timing::commit)),
                    100 * med(bareTimes, &Timing::commit) /
                        (med(bareTimes, &Timing::insert) + med(bareTimes, &Timing::commit)),
                    ourTotal / bareTotal);
    }
    std::printf("service total: median %.3f ms, runs %.3f..%.3f ms\n", median(totals),
                *std::min_element(totals.begin(), totals.end()),
                *std::max_element(totals.begin(), totals.end()));
    std::printf("ratio to bare: median %.2fx, runs %.2fx..%.2fx\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
