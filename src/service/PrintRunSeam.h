#pragma once

#include <functional>

// The print run as the storage outcome starts it. The print run installs its
// PrintCoupons here; until then printing does nothing, which leaves a stored
// job NEW for the next run.
namespace PrintRunSeam {

// An empty function uninstalls.
void install(std::function<void()> printCoupons);
// Runs the installed print run to its end.
void printCoupons();

} // namespace PrintRunSeam
