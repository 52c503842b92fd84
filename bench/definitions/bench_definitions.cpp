// Start-up load of the embedded data set against a bare parser pass over the
// same bytes, and the build of all fifteen PECTAB definitions.
#include "BenchLoad.h"

#include "core/App.h"
#include "definitions/DataSetReader.h"
#include "definitions/PectabLoader.h"

#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

// Bytes the heap has handed out and not had back.
double heapInUseKiB()
{
    return double(mallinfo2().uordblks) / 1024.0;
}

const QStringList kFormats = {"P02", "X01", "X02", "X03", "X04", "X05", "X06", "X07",
                              "X08", "X09", "X10", "X11", "B2",  "G",   "K1"};

// The yardstick: every token of the decoded document, nothing kept.
void BareXmlStreamPass(benchmark::State &state)
{
    const QByteArray xml = DataSetReader::embeddedXml();
    for (auto _ : state) {
        QXmlStreamReader reader(xml);
        qsizetype tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
    BenchLoad::label(state);
}
BENCHMARK(BareXmlStreamPass)->Unit(benchmark::kMillisecond);

// What start-up does: read the resource, decode base64, parse, fill the tables.
void StartUpLoad(benchmark::State &state)
{
    App app;
    app.FormatNames = kFormats;
    const double before = heapInUseKiB();
    app.ParseXML();
    // What the tables keep once the load is over (the decoded text is freed).
    state.counters["tables_heap_KiB"] = heapInUseKiB() - before;
    for (auto _ : state) {
        app.ParseXML();
        benchmark::DoNotOptimize(app.Formats->size());
    }
    BenchLoad::label(state);
}
BENCHMARK(StartUpLoad)->Unit(benchmark::kMillisecond);

void BuildAllPectabDefinitions(benchmark::State &state)
{
    App app;
    app.FormatNames = kFormats;
    app.ParseXML();
    qsizetype characters = 0;
    for (auto _ : state) {
        characters = 0;
        app.IgnoreFields.clear();
        for (const QString &format : kFormats)
            characters += PectabLoader::definitionsOf(app, format, *app.Formats->find(format)).size();
        benchmark::DoNotOptimize(characters);
    }
    state.counters["characters"] = double(characters);
    BenchLoad::label(state);
}
BENCHMARK(BuildAllPectabDefinitions)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
