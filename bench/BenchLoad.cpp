/*
 * Reads the first field of /proc/loadavg and formats it, or the range of several readings, as a
 * "load" label for benchmark output. A negative value stands for a load that could not be read.
 */
#include "BenchLoad.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace BenchLoad {

double now()
{
    std::FILE *file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return -1;
    char first[32] = {};
    const bool read = std::fscanf(file, "%31s", first) == 1;
    std::fclose(file);
    char *end = nullptr;
    const double load = read ? std::strtod(first, &end) : -1;
    // A field with trailing characters or no digits, such as "3.1x", counts as unreadable, so only
    // a whole non-negative number is returned.
    return read && end != first && *end == '\0' && load >= 0 ? load : -1;
}

std::string text(double load)
{
    if (load < 0)
        return "load ?";
    char out[32];
    std::snprintf(out, sizeof out, "load %.2f", load);
    return out;
}

std::string text(const std::vector<double> &loads)
{
    std::vector<double> known;
    std::copy_if(loads.begin(), loads.end(), std::back_inserter(known), [](double l) { return l >= 0; });
    if (known.empty())
        return text(-1);
    const auto [low, high] = std::minmax_element(known.begin(), known.end());
    const std::string lowText = text(*low);
    const std::string highText = text(*high);
    // Compared as printed: 3.121 and 3.124 are the same figure.
    if (lowText == highText)
        return lowText;
    // The prefix is dropped from the high end, so 3.05 and 3.40 give "load 3.05..3.40".
    return lowText + ".." + highText.substr(std::string("load ").size());
}

void label(benchmark::State &state)
{
    state.SetLabel(text(now()));
}

} // namespace BenchLoad
