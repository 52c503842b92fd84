// The start-up recovery.
//
// It takes every job that is not COMPLETED and has no report in flight: a NEW
// job (fetched, perhaps partly printed by a run that crashed or whose report
// went unanswered) and a STARTED one (its run crashed or stopped on an error).
// Nothing is printed again. A coupon that another unacknowledged job of the
// booking printed is taken over as PRINTED, as the print run does before a
// job's first print. Each other coupon of the job that is not PRINTED is
// given up as FAILED and committed at once: it may have reached the printer
// just before a crash, so it must never be printed later. Then the job's
// report lists its FAILED coupons, less those a newer job of the booking
// printed; a booking's reports go out oldest job first. The job becomes
// COMPLETED only when the service acknowledges that report; until then every
// start does the same again and sends the same report.
//
// A store error stops it: the job it was closing and every job after it stay
// as they were on disk, and may hold coupons a crashed run printed, so they
// are kept from every run of this process (all earlier jobs, when even the
// list of jobs could not be read) and wait for the next start.
#include "printrun/StartUpRecovery.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/UiHost.h"
#include "printrun/JobReport.h"
#include "printrun/RunStore.h"
#include "printrun/StatusLine.h"
#include "service/ReportSettlement.h"
#include "service/StoredJob.h"

#include <algorithm>

namespace {

using namespace Qt::Literals::StringLiterals;

struct UnfinishedJob {
    qint64 id = 0;
    QString reference;
};

std::optional<QList<UnfinishedJob>> unfinishedJobs(BramholtDb &db)
{
    std::optional<RecordSet> rows = db.select(QLatin1String(RunStore::Sql::UnfinishedJobs));
    if (!rows)
        return std::nullopt;
    QList<UnfinishedJob> jobs;
    for (; !rows->eof(); rows->moveNext()) {
        const UnfinishedJob job{rows->field(u"Job_ID"_s).toLongLong(), rows->field(u"QVR_Reference"_s)};
        if (!ReportSettlement::instance().inFlight(job.id))
            jobs << job;
    }
    // Oldest first: a booking's reports go out in the order of its jobs.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const UnfinishedJob &a, const UnfinishedJob &b) { return a.id < b.id; });
    return jobs;
}

// A kill can land after a booking entered again was stored and before its
// run took over what an unacknowledged job of the booking printed: the
// recovery takes those over as the run would have, so the job's report does
// not ask the service to serve them again. The report lists what the store
// holds failed once the marks are committed, less what a newer job of the
// booking printed (a job kept after a store error, a kill during a later
// print).
bool closeJob(App &app, BramholtDb &db, const UnfinishedJob &job)
{
    const QStringList printedUnmarked = ReportSettlement::instance().printedUnmarked(job.reference);
    const auto takenOver = [&app](const RecordSet &coupon) {
        app.Log(coupon.field(u"Type"_s) + " coupon "_L1 + coupon.field(u"Id"_s) +
                " was printed in an earlier job; marked as PRINTED."_L1);
    };
    if (!RunStore::markPrintedEarlier(db, job.id, job.reference, printedUnmarked, takenOver) ||
        !RunStore::markUnprintedFailed(db, job.id) || !db.commit())
        return false;
    const std::optional<QStringList> failed = StoredJob::failedCouponIds(db, job.id);
    if (!failed)
        return false;
    JobReport::send(ReportSender::Recovery, job.id, job.reference, *failed);
    return true;
}

} // namespace

void StartUpRecovery::run()
{
    App &app = App::instance();
    BramholtDb &db = *app.BramholtDb;
    const std::optional<QList<UnfinishedJob>> jobs = unfinishedJobs(db);
    StatusLine::setText(u"Checking for incomplete print jobs..."_s);
    ReportSettlement &settlement = ReportSettlement::instance();
    bool closed = jobs.has_value();
    if (!closed)
        settlement.keepEveryEarlierJob();
    if (closed && !jobs->isEmpty()) {
        StatusLine::setText(u"Detected incomplete print jobs."_s);
        for (const UnfinishedJob &job : *jobs) {
            if (!closed || !(closed = closeJob(app, db, job)))
                settlement.keepForNextStart(job.id);
        }
    }
    if (!closed) {
        app.DisplayDatabaseError(true);
        StatusLine::showStoppedByError();
        return;
    }
    StatusLine::set(UiHost::kGreen, u"Ready."_s);
}
