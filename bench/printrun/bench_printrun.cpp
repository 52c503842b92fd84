// A job of 36 coupons (X01 fares with G and K1 companions, X10 fares with
// X11 pairs and K1) printed by PrintCoupons from an encrypted file to the
// printer emulator paced like the real line (115,200 baud, 11 bits a byte).
//
// Each print is split where the line is busy: from the frame's request
// number being drawn (the coupon rendered, the frame about to go out) to the
// emulator writing the last byte of its answer is wire time; everything else
// of the run is our own time: queries, render, frame, marks, commits, and the
// driver noticing the answer. The commits are timed apart through the
// store's hook. Two files take turns, synchronous FULL in both: one in the
// store's default rollback journal (DELETE), one switched to the write-ahead
// log as the opening does.
//
//   bench_printrun [repetitions]
#include "BenchLoad.h"
#include "CouponFixtures.h"
#include "PrintRunKit.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "printer/Newbury.h"
#include "printrun/PrintRun.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kBaud = 115200;
constexpr double kBitsPerByte = 11.0;
// An accepted print's answer: the acknowledge frame and the status frame.
constexpr int kAnswerBytes = 4 + 8;

qint64 nowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

QStringList booking()
{
    QStringList lines;
    int order = 0;
    const auto add = [&](const QString &line) { lines << line.arg(++order); };
    for (int f = 1; f <= 6; ++f) {
        const QString ticket = u"T%1"_s.arg(f);
        add(u"f%1 FARE X01 %2 - "_s.arg(f).arg(ticket) + u"%1"_s);
        add(u"g%1 MAND_SEAT G S%1 %2 "_s.arg(f).arg(ticket) + u"%1"_s);
        add(u"k%1 SUPPLEMENT K1 K%1 %2 "_s.arg(f).arg(ticket) + u"%1"_s);
    }
    for (int a = 1; a <= 3; ++a) {
        const QString ticket = u"A%1"_s.arg(a);
        add(u"a%1 FARE X10 %2 - "_s.arg(a).arg(ticket) + u"%1"_s);
        for (int r = 1; r <= 4; ++r)
            add(u"r%1%2 MAND_SEAT X11 R%1%2 %3 "_s.arg(a).arg(r).arg(ticket) + u"%1"_s);
        add(u"s%1 SUPPLEMENT K1 S%1 %2 "_s.arg(a).arg(ticket) + u"%1"_s);
    }
    return lines;
}

struct Sample {
    double runUs = 0;
    double wireUs = 0;    // measured on the line
    double wireBytes = 0; // frames and answers
    double commitUs = 0;
    int prints = 0;
    int coupons = 0;
    double load = -1; // the machine's, as the run ended
    double ownUs() const { return runUs - wireUs; }
};

struct Mode {
    const char *journal;
    bool writeAheadLog;
    std::vector<Sample> samples;
};

class Bench {
public:
    bool start()
    {
        QString error;
        if (!kit.start(&error)) {
            std::fprintf(stderr, "set-up: %s\n", qPrintable(error));
            return false;
        }
        // The real print, not the kit's recording one.
        PrintRun::setPrintFunction({});
        if (kit.addJob() != 1 || !kit.addCoupons(1, booking()))
            return false;
        otherStore = CouponFixtures::createDatabase(kit.dir.filePath(u"Wal.SQLITE3"_s), &error);
        if (!otherStore || !otherStore->keepCommitsDurable()) {
            std::fprintf(stderr, "write-ahead log: %s\n",
                         qPrintable(otherStore ? otherStore->errorMessage() : error));
            return false;
        }
        useStore(true);
        if (kit.addJob() != 1 || !kit.addCoupons(1, booking()))
            return false;
        coupons = int(booking().size());
        Newbury::setRequestIdSource([this] {
            // The last draw of a command is its frame's (a draw that repeats
            // the previous number is drawn again).
            lastDrawUs = nowUs();
            return 10 + int(++draws % 90);
        });
#ifdef BRAMHOLT_TEST_HOOKS
        BramholtDb::setTestHook([this](BramholtDb::HookEvent event, int) {
            if (event == BramholtDb::HookEvent::BeforeCommit)
                commitStartUs = nowUs();
            else if (event == BramholtDb::HookEvent::AfterCommit)
                commitUs += double(nowUs() - commitStartUs);
        });
#endif
        kit.printer->setBaud(kBaud);
        return true;
    }

    // The run's store: the file kept in the rollback journal (the store's
    // default) or the one switched to the write-ahead log.
    void useStore(bool writeAheadLog)
    {
        if (writeAheadLog != walInUse) {
            std::swap(kit.app->BramholtDb, otherStore);
            walInUse = writeAheadLog;
        }
    }

    std::optional<Sample> runOnce()
    {
        BramholtDb &db = kit.db();
        if (!db.execute(u"UPDATE Coupons SET Print_Status = 'TO_BE_PRINTED'"_s) ||
            !db.execute(u"UPDATE Jobs SET Job_Status = 'NEW'"_s) || !db.commit())
            return std::nullopt;
        const qsizetype framesBefore = kit.printer->received().size();
        const qsizetype ticketsBefore = kit.printer->tickets().size();
        commitUs = 0;
        std::vector<std::pair<qint64, qint64>> lineBusy; // frame drawn, last answer byte
        PrintRun::setPrintFunction([&](const QString &formatID, RecordSet *rows, RecordSet *related,
                                       const QString &ref, const QString &n, const QString &count) {
            const bool printed = App::instance().PrintCoupon(formatID, rows, related, ref, n, count);
            lineBusy.emplace_back(lastDrawUs, kit.printer->lastAnswerWrittenAtUs());
            return printed;
        });
        const qint64 started = nowUs();
        PrintRun::PrintCoupons();
        Sample s;
        s.runUs = double(nowUs() - started);
        PrintRun::setPrintFunction({});
        s.prints = int(kit.printer->tickets().size() - ticketsBefore);
        if (s.prints != 30) {
            std::fprintf(stderr, "%d tickets: %s\n", s.prints,
                         qPrintable(kit.notifier.messages.join(u" / ")));
            return std::nullopt;
        }
        for (const auto &[frame, answer] : lineBusy)
            s.wireUs += double(answer - frame);
        const QList<QByteArray> frames = kit.printer->received().mid(framesBefore);
        for (const QByteArray &frame : frames)
            s.wireBytes += double(frame.size() + kAnswerBytes);
        s.commitUs = commitUs;
        s.coupons = coupons;
        s.load = BenchLoad::now();
        return s;
    }

private:
    PrintRunKit kit;
    std::unique_ptr<BramholtDb> otherStore;
    bool walInUse = false;
    int coupons = 0;
    qint64 lastDrawUs = 0;
    int draws = 0;
    qint64 commitStartUs = 0;
    double commitUs = 0;
};

double percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * double(values.size() - 1) + 0.5)];
}

void report(const Mode &mode)
{
    std::vector<double> ratio, commitShare, ownUs, commitUs, wireUs, ownLessCommit, loads;
    for (const Sample &s : mode.samples) {
        ratio.push_back(100.0 * s.ownUs() / s.wireUs);
        ownLessCommit.push_back(100.0 * (s.ownUs() - s.commitUs) / s.wireUs);
        commitShare.push_back(100.0 * s.commitUs / s.wireUs);
        ownUs.push_back(s.ownUs() / s.coupons);
        commitUs.push_back(s.commitUs / s.coupons);
        wireUs.push_back(s.wireUs / s.coupons);
        loads.push_back(s.load);
    }
    const Sample &first = mode.samples.front();
    const std::string load = BenchLoad::text(loads);
    std::printf("%-8s own/wire %5.1f%% [%5.1f..%5.1f]  without commits %4.1f%% [%4.1f..%4.1f]  "
                "commits/wire %5.1f%% [%5.1f..%5.1f]  %s\n",
                mode.journal, percentile(ratio, 0.5), percentile(ratio, 0), percentile(ratio, 1),
                percentile(ownLessCommit, 0.5), percentile(ownLessCommit, 0), percentile(ownLessCommit, 1),
                percentile(commitShare, 0.5), percentile(commitShare, 0), percentile(commitShare, 1),
                load.c_str());
    std::printf("         per coupon: own %6.0f us, of it commits %6.0f us; wire %6.0f us measured, %6.0f us "
                "from %0.f bytes  %s\n",
                percentile(ownUs, 0.5), percentile(commitUs, 0.5), percentile(wireUs, 0.5),
                first.wireBytes * kBitsPerByte / kBaud * 1e6 / first.coupons, first.wireBytes / first.coupons,
                load.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Bench bench;
    if (!bench.start())
        return 1;
    std::vector<Mode> modes = {{"delete", false, {}}, {"wal", true, {}}};
    for (int r = 0; r < repetitions; ++r) {
        for (Mode &mode : modes) {
            bench.useStore(mode.writeAheadLog);
            const std::optional<Sample> sample = bench.runOnce();
            if (!sample) {
                std::fprintf(stderr, "the run did not print the whole job\n");
                return 1;
            }
            mode.samples.push_back(*sample);
        }
    }
    std::printf("%d coupons, 30 prints a run, %d runs a mode, median [min..max]\n", 36, repetitions);
    for (const Mode &mode : modes)
        report(mode);
    return 0;
}
