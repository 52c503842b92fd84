// The print run.
//
// A job's Job_Status, and what each means after a crash:
//   NEW        stored and committed by the fetch. The run takes it unless a
//              report of it is in flight or it waits for the next start (see
//              Errors below); it may already have printed some of
//              its coupons (a job after the first of a run is printed while
//              NEW). The next start's recovery gives up what is unprinted.
//   STARTED    the first job a run takes, committed before its first print,
//              and any job whose run an error stopped. No run takes it again:
//              the next start's recovery gives up what is unprinted.
//   COMPLETED  only when the service acknowledges the job's report, in a
//              transaction of its own; the run never writes it.
// Until its report is acknowledged the service does not know what a job
// printed and serves those coupons again when the booking is fetched again.
// So before a job's first print, every coupon of it that another
// unacknowledged job of the same booking printed is marked PRINTED and
// committed: it is never sent to the printer again, and the job's report
// names it printed. So is a coupon the printer took for the booking whose
// mark the store refused. A coupon given up there (FAILED) is printed as usual.
// A coupon's Print_Status goes from TO_BE_PRINTED to PRINTED (committed
// before the next print) or to FAILED (committed when it is given up) and
// never back. Both columns change only through StatusColumns, whoever moves
// them (the run, the recovery, the renderer's marks, the settlement).
//
// A job's report is built from the database: every FAILED coupon of the job,
// whichever run or recovery gave it up. A coupon no pass prints is given up at
// the job's end, so a job is never reported OK with coupons unprinted.
//
// Errors (the store failing) end the run where they happen: what is pending is
// rolled back, the user is told, the job is left STARTED for the recovery and
// the run returns as normal, so its caller gives the controls back. The store
// that refused a mark may refuse STARTED too, so the job is also kept from
// every later run of this process, whatever the store says of it.
#include "printrun/PrintRun.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/UiHost.h"
#include "printrun/JobPrinter.h"
#include "printrun/JobReport.h"
#include "printrun/RunStore.h"
#include "printrun/StatusLine.h"
#include "service/ReportSettlement.h"
#include "service/StoredJob.h"

#include <exception>

namespace {

using namespace Qt::Literals::StringLiterals;
using namespace RunStore;

struct NewJob {
    qint64 id = 0;
    QString reference;
};

PrintRun::PrintFunction &replacementPrint()
{
    static PrintRun::PrintFunction print;
    return print;
}

class Run {
public:
    explicit Run(App &app) : app(app), db(*app.BramholtDb) {}

    void execute()
    {
        try {
            printJobs();
        } catch (const std::exception &e) {
            stopByError({false, QString::fromLocal8Bit(e.what())});
        }
    }

private:
    void printJobs()
    {
        if (!takeJobs())
            return stopByError(databaseError());
        if (jobs.isEmpty())
            return;
        if (!(setJobStatus(db, jobs.first().id, QLatin1String(Status::Started)) && db.commit()))
            return stopByError(databaseError());
        for (const NewJob &job : std::as_const(jobs)) {
            current = &job;
            app.PrintFailures.clear();
            if (!takeOverEarlierPrints(job))
                return stopByError(databaseError());
            JobPrinter printer(app, print, job.id, job.reference);
            if (!printer.printPasses())
                return stopByError(printer.error());
            if (!endJob(job))
                return stopByError(databaseError());
            JobReport::send(ReportSender::PrintRun, job.id, job.reference, app.PrintFailures);
        }
        current = nullptr;
        StatusLine::set(UiHost::kGreen, u"Ready."_s);
    }

    // The NEW jobs in Job_ID order, less those whose report is still in flight
    // and those kept for the next start.
    bool takeJobs()
    {
        std::optional<RecordSet> rows = db.select(QLatin1String(Sql::NewJobs));
        if (!rows)
            return false;
        for (; !rows->eof(); rows->moveNext()) {
            const NewJob job{rows->field(u"Job_ID"_s).toLongLong(), rows->field(u"QVR_Reference"_s)};
            if (ReportSettlement::instance().mayTake(job.id))
                jobs << job;
        }
        return true;
    }

    // Committed before the job's first print: a crash after it leaves those
    // coupons PRINTED here too, so the recovery does not give them up.
    bool takeOverEarlierPrints(const NewJob &job)
    {
        const QStringList printedUnmarked = ReportSettlement::instance().printedUnmarked(job.reference);
        const std::optional<QStringList> taken =
            markPrintedEarlier(db, job.id, job.reference, printedUnmarked, [this](const RecordSet &coupon) {
                app.Log(coupon.field(u"Type"_s) + " coupon "_L1 + coupon.field(u"Id"_s) +
                        " was printed in an earlier job; marked as PRINTED."_L1);
            });
        return taken && (taken->isEmpty() || db.commit());
    }

    // A coupon no pass reached is given up; the report lists every FAILED
    // coupon of the job, earlier runs' included.
    bool endJob(const NewJob &job)
    {
        const std::optional<qint64> left = count(db, Sql::LeftToPrint, {job.id});
        if (!left || (*left > 0 && !PrintRun::FailAllCoupons(job.id)))
            return false;
        const std::optional<QStringList> failed = StoredJob::failedCouponIds(db, job.id);
        if (!failed)
            return false;
        app.PrintFailures = *failed;
        return true;
    }

    JobPrinter::Error databaseError() const { return {true, db.errorMessage()}; }

    void stopByError(const JobPrinter::Error &error)
    {
        if (error.database) {
            app.DisplayDatabaseError(true);
        } else {
            app.Log("Error: "_L1 + error.reason);
            db.rollback();
        }
        // The next start's recovery gives up what is unprinted and reports it.
        if (current) {
            ReportSettlement::instance().keepForNextStart(current->id);
            if (!(setJobStatus(db, current->id, QLatin1String(Status::Started)) && db.commit()))
                app.DisplayDatabaseError(true);
        }
        StatusLine::showStoppedByError();
    }

    static bool printWithApp(const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                             const QString &bookingRef, const QString &fareNumber, const QString &fareCount)
    {
        return App::instance().PrintCoupon(formatID, couponRows, relatedCoupons, bookingRef, fareNumber,
                                           fareCount);
    }

    App &app;
    BramholtDb &db;
    QList<NewJob> jobs;
    const NewJob *current = nullptr; // in `jobs`
    const PrintRun::PrintFunction print = replacementPrint() ? replacementPrint() : printWithApp;
};

} // namespace

void PrintRun::PrintCoupons()
{
    const ReportSettlement::Hold hold = ReportSettlement::instance().hold();
    Run(App::instance()).execute();
}

bool PrintRun::FailAllCoupons(qint64 jobId)
{
    App &app = App::instance();
    app.Log(u"Marking remaining unprinted coupons as FAILED..."_s);
    const std::optional<QStringList> failed =
        markUnprintedFailed(*app.BramholtDb, jobId, [&app](const RecordSet &coupon) {
            const QString id = coupon.field(u"Id"_s);
            app.PrintFailures << id;
            app.Log(coupon.field(u"Type"_s) + " coupon "_L1 + id + " marked as FAILED."_L1);
        });
    return failed && app.BramholtDb->commit();
}

void PrintRun::setPrintFunction(PrintFunction print)
{
    replacementPrint() = std::move(print);
}
