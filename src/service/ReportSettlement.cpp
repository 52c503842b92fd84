#include "service/ReportSettlement.h"

#include "core/App.h"
#include "core/StatusColumns.h"

ReportSettlement::Hold::~Hold()
{
    if (settlement)
        settlement->release();
}

ReportSettlement &ReportSettlement::instance()
{
    static ReportSettlement settlement;
    return settlement;
}

ReportSettlement::Hold ReportSettlement::hold()
{
    ++holds;
    return Hold(this);
}

void ReportSettlement::release()
{
    Q_ASSERT(holds > 0);
    if (--holds == 0)
        drain();
}

void ReportSettlement::markInFlight(qint64 jobId)
{
    if (jobId >= 0 && !flying.contains(jobId))
        flying.append(jobId);
}

bool ReportSettlement::inFlight(qint64 jobId) const
{
    return flying.contains(jobId);
}

void ReportSettlement::abandon(const QList<qint64> &jobIds)
{
    for (qint64 jobId : jobIds)
        flying.removeAll(jobId);
}

void ReportSettlement::deliver(std::function<void()> reply)
{
    waiting.push_back(std::move(reply));
    drain();
}

// A reply applied here may show a box whose nested loop delivers more: the
// running one counts as a hold, so they queue behind it.
void ReportSettlement::drain()
{
    if (draining)
        return;
    draining = true;
    while (holds == 0 && !waiting.empty()) {
        std::function<void()> next = std::move(waiting.front());
        waiting.pop_front();
        ++holds;
        try {
            next();
        } catch (...) {
            // The answers catch their own failures; one that escapes must not
            // leave every later answer held for good.
        }
        --holds;
    }
    draining = false;
}

bool ReportSettlement::acknowledge(qint64 jobId)
{
    answered(jobId);
    if (jobId < 0)
        return true;
    ::BramholtDb &db = *App::instance().BramholtDb;
    return db.inOwnTransaction(
        [&] { return StatusColumns::setJobStatus(db, jobId, QStringLiteral("COMPLETED")); });
}

void ReportSettlement::answered(qint64 jobId)
{
    flying.removeAll(jobId);
}
