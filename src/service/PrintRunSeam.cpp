#include "service/PrintRunSeam.h"

#include <utility>

namespace PrintRunSeam {

namespace {

std::function<void()> &installed()
{
    static std::function<void()> run;
    return run;
}

} // namespace

void install(std::function<void()> printCoupons)
{
    installed() = std::move(printCoupons);
}

void printCoupons()
{
    // A copy: the run may install another while it runs.
    const std::function<void()> run = installed();
    if (run)
        run();
}

} // namespace PrintRunSeam
