#pragma once
// The machine's load beside every benchmark figure: the machine is shared, and
// a figure taken at load 30 does not compare with one taken at load 2.

#include <string>
#include <vector>

namespace benchmark {
class State;
} // namespace benchmark

namespace BenchLoad {

// The 1-minute load average from /proc/loadavg; negative when it cannot be read.
double now();

// "load 3.12"; "load ?" when it could not be read.
std::string text(double load);

// The loads the runs of one figure were taken at: "load 3.05..3.40", or one
// value when they agree.
std::string text(const std::vector<double> &loads);

// Labels a Google Benchmark run with the load as its figure is taken; call it
// after the timed loop.
void label(benchmark::State &state);

} // namespace BenchLoad
