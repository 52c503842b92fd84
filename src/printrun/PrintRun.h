#pragma once

#include <QString>

#include <functional>

class RecordSet;

// The print run: every NEW job's coupons printed in their order of passes,
// each outcome committed as it is known, and each job reported.
namespace PrintRun {

// Prints and reports every NEW job, oldest first; returns when all are done.
// Errors end the run here: the user is told, the job is left to the next
// start's recovery, and the caller goes on as after any run.
void PrintCoupons();

// Marks every coupon of the job that is not PRINTED as FAILED, appends their
// Ids to App::PrintFailures and commits. False (error on the connection)
// when a step of it fails.
bool FailAllCoupons(qint64 jobId);

// Renders and prints one coupon: App::PrintCoupon's arguments and verdict.
using PrintFunction =
    std::function<bool(const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                       const QString &bookingRef, const QString &fareNumber, const QString &fareCount)>;
// Test seam: prints through `print` from now on; empty restores App::PrintCoupon.
void setPrintFunction(PrintFunction print);

} // namespace PrintRun
