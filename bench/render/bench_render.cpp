// Rendering one representative coupon of each format to print data, without
// the printer, beside the time the same print data takes on the wire at
// 115,200 baud 8E1 (11 bits a byte). The render must stay far below the wire.
#include "BenchLoad.h"
#include "CouponFixtures.h"

#include "core/App.h"
#include "definitions/PectabLoader.h"
#include "render/CouponRenderer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 11.0; // start, 8 data, even parity, stop

double wireMicroseconds(qsizetype bytes)
{
    return double(bytes) * kBitsPerByte / kBaud * 1e6;
}

struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<BramholtDb> db;
    App app;
    std::vector<CouponFixtures::Representative> coupons;

    bool prepare()
    {
        db = CouponFixtures::createDatabase(dir.filePath(QStringLiteral("bench.SQLITE3")));
        if (!db)
            return false;
        app.FormatNames = CouponFixtures::formatIDs();
        app.ParseXML();
        if (app.Formats->size() != app.FormatNames.size())
            return false;
        // A PECTAB build has run before any print, so IgnoreFields is filled.
        for (const QString &formatID : std::as_const(app.FormatNames))
            PectabLoader::definitionsOf(app, formatID, *app.Formats->find(formatID));
        for (const QString &formatID : std::as_const(app.FormatNames)) {
            std::optional<CouponFixtures::Representative> coupon =
                CouponFixtures::insertRepresentative(*db, formatID);
            if (!coupon)
                return false;
            coupons.push_back(std::move(*coupon));
        }
        return db->commit();
    }
};

void renderCoupon(benchmark::State &state, Setup *setup, CouponFixtures::Representative *coupon)
{
    qsizetype bytes = 0;
    for (auto _ : state) {
        const CouponRenderer::Rendering r = CouponRenderer::render(
            setup->app, coupon->formatID, coupon->coupons(), coupon->related(), coupon->bookingRef);
        if (!r.ok) {
            state.SkipWithError(qPrintable(r.error));
            break;
        }
        bytes = r.printData.size();
        benchmark::DoNotOptimize(r.printData.constData());
        // X10's summary walks its companions; put them back as the print run hands them over.
        if (RecordSet *related = coupon->related())
            related->moveFirst();
    }
    state.counters["bytes"] = double(bytes);
    state.counters["wire_us"] = wireMicroseconds(bytes);
    BenchLoad::label(state);
}

} // namespace

int main(int argc, char **argv)
{
    Setup setup;
    if (!setup.prepare()) {
        std::fprintf(stderr, "cannot prepare the coupons (is the real data set embedded?)\n");
        return 1;
    }
    for (CouponFixtures::Representative &coupon : setup.coupons) {
        const std::string name = "Render/" + coupon.formatID.toStdString();
        benchmark::RegisterBenchmark(name.c_str(), renderCoupon, &setup, &coupon)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The X11 renders marked their rows; nothing of it is kept.
    setup.db->rollback();
    return 0;
}
