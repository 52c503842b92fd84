#pragma once

// The print run: every NEW job's coupons printed in their order of passes,
// each outcome committed as it is known, and each job reported.
namespace PrintRun {

// Prints and reports every NEW job, oldest first; returns when all are done.
void PrintCoupons();

} // namespace PrintRun
