// One job's passes and the print step every coupon goes through.
//
// The print step, for the coupon a record set stands on:
//   1. its Print_Status is read again by Id and Job_ID; a coupon that is no
//      longer TO_BE_PRINTED (printed as another fare's companion, given up,
//      its own companion) is skipped, so no coupon is printed twice;
//   2. a savepoint is set inside the connection's transaction;
//   3. the coupon is rendered and printed (rendering an X11 ticket marks its
//      rows PRINTED in the transaction as it goes);
//   4. not printed: back to the savepoint, which also drops marks a failed
//      rendering left behind, then the rest of the job is given up;
//   5. printed: the coupon is marked (X11 rows must already be), and the mark
//      is committed before anything else goes to the printer. A store that
//      refuses the mark or its commit stops the run; what printed is kept in
//      memory, so a later job of the booking in this process takes it as printed.
// Between steps nothing is pending. A crash between the printer's answer and
// the commit leaves a printed coupon TO_BE_PRINTED on disk; the next start's
// recovery gives it up as FAILED, so it is never printed again.
#include "printrun/JobPrinter.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "platform/Notifier.h"
#include "printrun/RunStore.h"
#include "service/ReportSettlement.h"

namespace {

using namespace Qt::Literals::StringLiterals;
using namespace RunStore;

bool isFormat(const QString &format, QLatin1StringView id)
{
    return format.compare(id, Qt::CaseInsensitive) == 0;
}

QStringList idsOf(RecordSet rows)
{
    QStringList ids;
    for (rows.moveFirst(); !rows.eof(); rows.moveNext())
        ids << rows.field(u"Id"_s);
    return ids;
}

// The step's savepoint lives inside the connection's transaction, so
// releasing it never commits by itself.
const QString kStep = u"print_step"_s;

} // namespace

JobPrinter::JobPrinter(App &app, const PrintRun::PrintFunction &print, qint64 jobId, QString reference)
    : app(app), db(*app.BramholtDb), print(print), jobId(jobId), reference(std::move(reference))
{
}

bool JobPrinter::printPasses()
{
    if (farePass() == Flow::Stop)
        return false;
    // Both group lists are taken before any seat is printed.
    std::optional<RecordSet> seatGroups = select(Sql::SeatGroups);
    if (!seatGroups)
        return false;
    std::optional<RecordSet> supplementGroups = select(Sql::SupplementGroups);
    if (!supplementGroups)
        return false;
    return seatPass(*seatGroups) != Flow::Stop && supplementPass(*supplementGroups) != Flow::Stop;
}

// Fares in OrderNumber order; i counts every fare row, skipped ones too.
JobPrinter::Flow JobPrinter::farePass()
{
    std::optional<RecordSet> fares = select(Sql::Fares);
    if (!fares)
        return Flow::Stop;
    const qint64 count = fares->recordCount();
    for (qint64 i = 0; i < count; ++i) {
        const std::optional<QString> status = printStatusOf(db, fares->field(u"Id"_s), jobId);
        if (!status)
            return stop();
        if (*status != QLatin1String(Status::ToBePrinted)) {
            fares->moveNext();
            continue;
        }
        const QString format = fares->field(u"CcstFormat"_s);
        if (format.isEmpty() || !app.Formats || !app.Formats->contains(format))
            return unsupportedFare(format);
        app.Log("CCST Format: "_L1 + format);
        const Flow flow =
            isFormat(format, "X10"_L1) ? advanceFare(*fares, i, count) : otherFare(*fares, i, count);
        if (flow != Flow::Next)
            return flow;
    }
    return Flow::Next;
}

JobPrinter::Flow JobPrinter::unsupportedFare(const QString &format)
{
    Notifier::instance().showMessage("Bramholt is unable to print this ticket (Format: "_L1 +
                                     (format.isEmpty() ? u"Unknown"_s : format) +
                                     "). Please contact support."_L1);
    return giveUp();
}

// An Advance fare states its reservations itself: it is printed with its
// non-K1 companions, and a single one is carried on it, marked in its commit.
JobPrinter::Flow JobPrinter::advanceFare(RecordSet &fares, qint64 index, qint64 count)
{
    const QString ticket = fares.field(u"TicketNumber"_s);
    std::optional<Companions> companions = selectCompanions(ticket, Sql::AdvanceK1Companions);
    if (!companions)
        return Flow::Stop;
    Print fare{fares.field(u"CcstFormat"_s), &fares, &companions->nonK1, QString::number(index + 1),
               QString::number(count)};
    if (companions->nonK1.recordCount() == 1)
        fare.alsoMarked = &companions->nonK1;
    const Step step = printStep(fare);
    if (step == Step::GaveUp || step == Step::Stopped)
        return flowOf(step);
    if (step == Step::Printed) {
        if (const Flow flow = pairLoop(Sql::AdvancePairRows, ticket); flow != Flow::Next)
            return flow;
    }
    fares.moveNext();
    if (step == Step::Skipped)
        return Flow::Next;
    return printEach(companions->k1);
}

// Any other fare: the fare, its non-K1 companions, then its K1 companions.
JobPrinter::Flow JobPrinter::otherFare(RecordSet &fares, qint64 index, qint64 count)
{
    std::optional<Companions> companions =
        selectCompanions(fares.field(u"TicketNumber"_s), Sql::K1Companions);
    if (!companions)
        return Flow::Stop;
    const Step step = printOwnRow(fares, QString::number(index + 1), QString::number(count));
    if (step == Step::GaveUp || step == Step::Stopped)
        return flowOf(step);
    fares.moveNext();
    if (step == Step::Skipped)
        return Flow::Next;
    if (const Flow flow = printEach(companions->nonK1); flow != Flow::Next)
        return flow;
    return printEach(companions->k1);
}

// A fare's companions, both selected before the fare is printed.
std::optional<JobPrinter::Companions> JobPrinter::selectCompanions(const QString &ticket, const char *k1Sql)
{
    std::optional<RecordSet> nonK1 = select(Sql::NonK1Companions, {ticket});
    if (!nonK1)
        return std::nullopt;
    std::optional<RecordSet> k1 = select(k1Sql, {ticket});
    if (!k1)
        return std::nullopt;
    return Companions{std::move(*nonK1), std::move(*k1)};
}

// X11 reservations two to a ticket. Every printed pair lowers the count by
// its rows, so n rows need at most n / 2 turns, rounded up; the bound keeps a
// pair whose marks never land from printing without end.
JobPrinter::Flow JobPrinter::pairLoop(const char *pairRowsSql, const QString &accompanying)
{
    std::optional<qint64> left = count(db, Sql::PairCount, {jobId, accompanying});
    if (!left)
        return stop();
    const qint64 turns = (*left + 1) / 2;
    for (qint64 turn = 0; turn<turns && * left> 0; ++turn) {
        std::optional<RecordSet> pair = select(pairRowsSql, {accompanying});
        if (!pair)
            return Flow::Stop;
        if (pair->eof())
            break;
        const Step step = printStep({pair->field(u"CcstFormat"_s), &*pair});
        if (step == Step::GaveUp || step == Step::Stopped)
            return flowOf(step);
        if (!(left = count(db, Sql::PairCount, {jobId, accompanying})))
            return stop();
    }
    return Flow::Next;
}

JobPrinter::Flow JobPrinter::printEach(RecordSet &coupons)
{
    for (; !coupons.eof(); coupons.moveNext()) {
        const Step step = printOwnRow(coupons, u"0"_s, u"0"_s);
        if (step == Step::GaveUp || step == Step::Stopped)
            return flowOf(step);
    }
    return Flow::Next;
}

// Groups in AccompanyingTicket order; the format the group row reports decides.
JobPrinter::Flow JobPrinter::seatPass(RecordSet &groups)
{
    for (; !groups.eof(); groups.moveNext()) {
        const QString accompanying = groups.field(u"AccompanyingTicket"_s);
        Flow flow = Flow::Next;
        if (isFormat(groups.field(u"CcstFormat"_s), "X11"_L1)) {
            flow = pairLoop(Sql::SeatPairRows, accompanying);
        } else {
            std::optional<RecordSet> seats = select(Sql::GroupG, {accompanying});
            flow = seats ? printEach(*seats) : Flow::Stop;
        }
        if (flow != Flow::Next)
            return flow;
    }
    return Flow::Next;
}

JobPrinter::Flow JobPrinter::supplementPass(RecordSet &groups)
{
    for (; !groups.eof(); groups.moveNext()) {
        std::optional<RecordSet> supplements = select(Sql::GroupK1, {groups.field(u"AccompanyingTicket"_s)});
        if (!supplements)
            return Flow::Stop;
        if (const Flow flow = printEach(*supplements); flow != Flow::Next)
            return flow;
    }
    return Flow::Next;
}

// An X11 coupon met outside a pair loop is printed from a selection of
// itself alone: given the whole set, the renderer would print and mark every
// row of it as this coupon's reservations.
JobPrinter::Step JobPrinter::printOwnRow(RecordSet &coupons, const QString &fareNumber,
                                         const QString &fareCount)
{
    const QString format = coupons.field(u"CcstFormat"_s);
    if (!isFormat(format, "X11"_L1))
        return printStep({format, &coupons, nullptr, fareNumber, fareCount});
    std::optional<RecordSet> self =
        db.select(QLatin1String(Sql::CouponById), {coupons.field(u"Id"_s), jobId});
    if (!self)
        return stopStep();
    if (self->eof())
        return Step::Skipped;
    return printStep({format, &*self, nullptr, fareNumber, fareCount});
}

JobPrinter::Step JobPrinter::printStep(const Print &coupon)
{
    RecordSet &rows = *coupon.couponRows;
    const std::optional<QString> status = printStatusOf(db, rows.field(u"Id"_s), jobId);
    if (!status)
        return stopStep();
    if (*status != QLatin1String(Status::ToBePrinted))
        return Step::Skipped;
    const bool reservation = isFormat(coupon.formatID, "X11"_L1);
    const QStringList printedIds = reservation ? idsOf(rows) : idsOnTicket(coupon);

    if (!db.savepoint(kStep))
        return stopStep();
    if (print(coupon.formatID, &rows, coupon.related, reference, coupon.fareNumber, coupon.fareCount)) {
        // The renderer marks X11 rows; a printed pair whose marks did not all
        // land counts as not printed, or it would be printed again.
        const std::optional<bool> marked = reservation           ? eachPrinted(printedIds)
                                           : markPrinted(coupon) ? std::optional(true)
                                                                 : std::nullopt;
        if (!marked)
            return printedUnmarked(printedIds);
        if (*marked)
            return db.release(kStep) && db.commit() ? Step::Printed : printedUnmarked(printedIds);
    }
    if (!(db.rollbackTo(kStep) && db.release(kStep)))
        return stopStep();
    return giveUp() == Flow::PassEnds ? Step::GaveUp : Step::Stopped;
}

// A fare's ticket carries its one Advance companion too.
QStringList JobPrinter::idsOnTicket(const Print &coupon)
{
    QStringList ids{coupon.couponRows->field(u"Id"_s)};
    if (coupon.alsoMarked)
        ids << coupon.alsoMarked->field(u"Id"_s);
    return ids;
}

// The printer took the ticket but the store refused its mark: the run stops,
// and a later job of the booking must not print these again.
JobPrinter::Step JobPrinter::printedUnmarked(const QStringList &couponIds)
{
    ReportSettlement::instance().printedUnmarked(reference, couponIds);
    return stopStep();
}

bool JobPrinter::markPrinted(const Print &coupon)
{
    const QString printed = QLatin1String(Status::Printed);
    return setPrintStatus(*coupon.couponRows, printed) &&
           (!coupon.alsoMarked || setPrintStatus(*coupon.alsoMarked, printed));
}

std::optional<bool> JobPrinter::eachPrinted(const QStringList &couponIds)
{
    for (const QString &id : couponIds) {
        const std::optional<QString> status = printStatusOf(db, id, jobId);
        if (!status)
            return std::nullopt;
        if (*status != QLatin1String(Status::Printed))
            return false;
    }
    return true;
}

JobPrinter::Flow JobPrinter::giveUp()
{
    return PrintRun::FailAllCoupons(jobId) ? Flow::PassEnds : stop();
}

std::optional<RecordSet> JobPrinter::select(const char *sql, const QVariantList &after)
{
    std::optional<RecordSet> rows = db.select(QLatin1String(sql), QVariantList{jobId} + after);
    if (!rows)
        stop();
    return rows;
}

JobPrinter::Flow JobPrinter::stop()
{
    failure = {true, db.errorMessage()};
    return Flow::Stop;
}

JobPrinter::Step JobPrinter::stopStep()
{
    stop();
    return Step::Stopped;
}

JobPrinter::Flow JobPrinter::flowOf(Step step)
{
    switch (step) {
    case Step::GaveUp:
        return Flow::PassEnds;
    case Step::Stopped:
        return Flow::Stop;
    default:
        return Flow::Next;
    }
}
