// The driver against the printer emulator on a pseudo-terminal:
// - how long after the printer's last answer byte a command returns;
// - how much CPU a command burns while it waits on a silent line, and on a
//   line that keeps talking (acknowledge frames without end), side by side.
#include "BenchLoad.h"
#include "peers/printer/PrinterEmulator.h"
#include "platform/Notifier.h"
#include "printer/Newbury.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

PrinterEmulator *printer = nullptr;

class SilentNotifier final : public Notifier {
public:
    void showMessage(const QString &) override {}
    bool askYesNo(const QString &) override { return false; }
};

qint64 nowUs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void reportLatencies(benchmark::State &state, std::vector<double> &latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[std::size_t(q * double(latencies.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["over_1ms"] =
        double(latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), 1000.0));
}

// From the emulator's last answer byte to the command's return.
void answerToReturn(benchmark::State &state, const std::function<bool()> &command)
{
    Newbury::setTimeOut(std::chrono::seconds(10));
    printer->setBaud(int(state.range(0)));
    std::vector<double> latencies;
    for (auto _ : state) {
        const bool ok = command();
        const qint64 returnedAt = nowUs(CLOCK_MONOTONIC);
        const double latency = double(returnedAt - printer->lastAnswerWrittenAtUs());
        if (!ok) {
            state.SkipWithError("the command failed");
            break;
        }
        latencies.push_back(latency);
        state.SetIterationTime(latency / 1e6);
    }
    printer->setBaud(0);
    reportLatencies(state, latencies);
    BenchLoad::label(state);
}

void BM_AnswerToReturn_Clean(benchmark::State &state)
{
    answerToReturn(state, [] { return Newbury::Clean(); });
}

void BM_AnswerToReturn_Enquiry(benchmark::State &state)
{
    answerToReturn(state, [] { return Newbury::Enquiry(); });
}

// CPU spent by a command that waits the whole time-out (10 s) on a line that
// brings `fault`: silence, or acknowledge frames without end at 115,200 baud.
// The driver runs on this thread; the emulator's thread adds its own writing
// to the process figure.
void waitCpu(benchmark::State &state, PrinterEmulator::Fault::Kind kind)
{
    const std::chrono::seconds timeOut(state.range(0));
    Newbury::setTimeOut(timeOut);
    double cpuUs = 0;
    double threadCpuUs = 0;
    double wallUs = 0;
    for (auto _ : state) {
        PrinterEmulator::Fault fault;
        fault.kind = kind;
        // Talks past the deadline, so the command sees nothing but the talk.
        fault.delayMs = int(std::chrono::milliseconds(timeOut).count()) + 200;
        printer->scriptFault("C", fault);
        const qint64 answered = printer->lastAnswerWrittenAtUs();
        const qint64 wall0 = nowUs(CLOCK_MONOTONIC);
        const qint64 cpu0 = nowUs(CLOCK_PROCESS_CPUTIME_ID);
        const qint64 thread0 = nowUs(CLOCK_THREAD_CPUTIME_ID);
        benchmark::DoNotOptimize(Newbury::Clean());
        threadCpuUs += double(nowUs(CLOCK_THREAD_CPUTIME_ID) - thread0);
        cpuUs += double(nowUs(CLOCK_PROCESS_CPUTIME_ID) - cpu0);
        wallUs += double(nowUs(CLOCK_MONOTONIC) - wall0);
        // Let a talking line finish before the next run.
        state.PauseTiming();
        const qint64 until = nowUs(CLOCK_MONOTONIC) + 2'000'000;
        while (kind == PrinterEmulator::Fault::Kind::Chatter &&
               printer->lastAnswerWrittenAtUs() == answered && nowUs(CLOCK_MONOTONIC) < until)
            QThread::msleep(10);
        state.ResumeTiming();
    }
    state.counters["wall_s"] = wallUs / 1e6;
    state.counters["driver_thread_cpu_ms"] = threadCpuUs / 1e3;
    state.counters["driver_thread_cpu_pct"] = 100.0 * threadCpuUs / wallUs;
    state.counters["process_cpu_pct"] = 100.0 * cpuUs / wallUs;
    BenchLoad::label(state);
}

// A command to a printer that never answers waits the whole time-out.
void BM_SilentPrinterWait(benchmark::State &state)
{
    waitCpu(state, PrinterEmulator::Fault::Kind::Silence);
}

// A line that keeps talking: the same wait, beside it in the same run.
void BM_TalkingLineWait(benchmark::State &state)
{
    waitCpu(state, PrinterEmulator::Fault::Kind::Chatter);
}

} // namespace

// Unpaced, then paced like the real line.
BENCHMARK(BM_AnswerToReturn_Clean)
    ->Arg(0)
    ->Arg(115200)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnswerToReturn_Enquiry)
    ->Arg(0)
    ->Arg(115200)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SilentPrinterWait)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TalkingLineWait)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SilentNotifier notifier;
    Notifier::install(&notifier);

    PrinterEmulator emulator;
    QString error;
    if (!emulator.start(&error)) {
        std::fprintf(stderr, "printer emulator: %s\n", qPrintable(error));
        return 1;
    }
    printer = &emulator;
    Newbury::Initialise(emulator.devicePath());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Notifier::install(nullptr);
    return 0;
}
