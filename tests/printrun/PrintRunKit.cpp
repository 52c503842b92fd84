/*
 * Builds and drives a test setting for print runs: an application object with a fixture database,
 * a printer emulator, and recorders for messages, UI calls and posted reports. installSeams routes
 * PrintRun's print function through the private print(), which records each call, runs the
 * optional beforePrint hook, scripts a status fault on the refuseAt-th call, then hands off to
 * printInstead or App::PrintCoupon. Coupon lines become column maps, each with its own stripe;
 * stripeOwners maps that stripe's hex back to the coupon id so emulator tickets read as ids.
 * start() must succeed before db(), forgetRun() or the status queries, since they dereference app
 * and printer.
 */
#include "PrintRunKit.h"

#include "CouponFixtures.h"
#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "printer/Newbury.h"
#include "printer/NewburyProtocol.h"
#include "service/BookingStore.h"
#include "service/ReportSettlement.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Fixture columns for the format; an unknown format borrows a sample by type: any type containing
// FARE in any case takes X01, exactly SUPPLEMENT takes K1, anything else G. So "z MAND_SEAT Z99"
// gets G's columns.
QVariantMap baseColumns(const QString &format, const QString &type)
{
    QVariantMap columns = CouponFixtures::couponColumns(format);
    if (columns.isEmpty()) {
        // A format nothing can render: the columns of a coupon of its kind.
        const QString like = type.contains("FARE"_L1, Qt::CaseInsensitive) ? u"X01"_s
                             : type == "SUPPLEMENT"_L1                     ? u"K1"_s
                                                                           : u"G"_s;
        columns = CouponFixtures::couponColumns(like);
    }
    return columns;
}

// In the coupon line syntax "-" marks an empty value.
QString orEmpty(const QString &value)
{
    return value == "-"_L1 ? QString() : value;
}

// Walks from the first row to the end and collects each row's Id.
QStringList ids(RecordSet rows)
{
    QStringList out;
    for (rows.moveFirst(); !rows.eof(); rows.moveNext())
        out << rows.field(u"Id"_s);
    return out;
}

} // namespace

PrintRunKit::PrintRunKit()
{
    // Installed at construction so the recorders catch messages and UI calls made during start().
    installSeams();
}

void PrintRunKit::installSeams()
{
    Notifier::install(&notifier);
    UiHost::install(&ui);
    PrintRun::setPrintFunction([this](const QString &formatID, RecordSet *couponRows,
                                      RecordSet *relatedCoupons, const QString &bookingRef,
                                      const QString &fareNumber, const QString &fareCount) {
        return print(formatID, couponRows, relatedCoupons, bookingRef, fareNumber, fareCount);
    });
    // Also run by forgetRun(), so a change to recordReports takes effect only there; false clears
    // the poster instead of recording.
    if (!recordReports) {
        JobReport::setPoster({});
        return;
    }
    JobReport::setPoster(
        [this](ReportSender sender, qint64 jobId, const QString &reference, const QStringList &failed) {
            reports << Report{sender, jobId, reference, failed};
        });
}

PrintRunKit::~PrintRunKit()
{
    // Both seams capture this, so they are cleared before the kit's members go away; the emulator
    // stops and Newbury is pointed at no device before the app is destroyed.
    PrintRun::setPrintFunction({});
    JobReport::setPoster({});
    if (printer)
        printer->stop();
    Newbury::Initialise(QString());
    app.reset();
}

bool PrintRunKit::start(QString *error)
{
    // Returns false at the first failing step, with error as that step left it; the app and
    // printer may then be half set up.
    app = std::make_unique<App>();
    app->BramholtDb = CouponFixtures::createDatabase(databasePath(), error);
    if (!app->BramholtDb)
        return false;
    app->FormatNames = CouponFixtures::formatIDs();
    app->ParseXML();
    printer = std::make_unique<PrinterEmulator>();
    if (!printer->start(error))
        return false;
    Newbury::Initialise(printer->devicePath());
    // The emulator answers every command: a wide time-out only keeps a loaded
    // machine from looking like a silent printer.
    Newbury::setTimeOut(std::chrono::seconds(60));
    // The PECTABs load only once Newbury points at the emulator; on failure the notifier's
    // collected messages explain why.
    if (!app->LoadPECTABS()) {
        *error = u"the PECTABs did not load: "_s + notifier.messages.join(u'\n');
        return false;
    }
    return true;
}

QString PrintRunKit::databasePath() const
{
    return dir.filePath(u"Bramholt.SQLITE3"_s);
}

std::unique_ptr<BramholtDb> PrintRunKit::secondConnection() const
{
    auto other = std::make_unique<BramholtDb>(databasePath());
    other->setEncryptionKey(QLatin1String(CouponFixtures::kDatabaseKey));
    // Null when the connection fails.
    return other->connect() ? std::move(other) : nullptr;
}

// Neither nextStripe nor stripeOwners is reset, so stripes stay unique across cases and earlier
// coupons still resolve.
bool PrintRunKit::forgetRun()
{
    installSeams();
    ReportSettlement::instance().forgetJobs();
    notifier.messages.clear();
    log.lines.clear();
    ui.calls.clear();
    reports.clear();
    calls.clear();
    refuseAt = 0;
    beforePrint = {};
    printInstead = {};
    printer->clearFaults();
    // Tickets printed so far are skipped by printedIds().
    ticketsBefore = printer->tickets().size();
    // Stops at the first failing delete or commit and returns false.
    return db().execute(u"DELETE FROM Coupons"_s) && db().execute(u"DELETE FROM Jobs"_s) && db().commit();
}

qint64 PrintRunKit::addJob(const QString &status, const QString &reference)
{
    const std::optional<RecordSet> last = db().select(u"SELECT MAX(Job_ID) AS Last FROM Jobs"_s);
    // Next id is MAX+1; on an empty table the field reads as 0, giving 1. A generated reference
    // for id 7 is QVR0000007.
    const qint64 id = (last ? last->field(u"Last"_s).toLongLong() : 0) + 1;
    const QString booking = reference.isEmpty() ? u"QVR%1"_s.arg(id, 7, 10, QChar(u'0')) : reference;
    const bool added = db().insertRecord(u"Jobs"_s, {u"Job_ID"_s, u"QVR_Reference"_s, u"Job_Status"_s},
                                         {id, booking, status}) &&
                       db().commit();
    // 0 signals that the insert or commit failed.
    return added ? id : 0;
}

QList<QVariantMap> PrintRunKit::couponRows(qint64 jobId, const QStringList &lines)
{
    QList<QVariantMap> rows;
    for (const QString &line : lines) {
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        // One short line empties the whole result, which addCoupons detects by the size mismatch.
        if (f.size() < 6)
            return {};
        QVariantMap columns = baseColumns(orEmpty(f[2]), f[1]);
        // "1011", a 12-digit binary counter and "0110": nextStripe 5 gives 10110000000001010110.
        const QString bits = u"1011"_s + u"%1"_s.arg(nextStripe++, 12, 2, QChar(u'0')) + u"0110"_s;
        columns.insert(u"Id"_s, f[0]);
        columns.insert(u"Type"_s, orEmpty(f[1]));
        columns.insert(u"CcstFormat"_s, orEmpty(f[2]));
        columns.insert(u"TicketNumber"_s, orEmpty(f[3]));
        columns.insert(u"AccompanyingTicket"_s, orEmpty(f[4]));
        columns.insert(u"OrderNumber"_s, f[5].toLongLong());
        columns.insert(u"Job_ID"_s, jobId);
        columns.insert(u"Print_Status"_s, u"TO_BE_PRINTED"_s);
        columns.insert(u"Magstripe"_s, bits);
        // Fields after the sixth: job=N moves the coupon to job N, badstripe stores an unencodable
        // stripe, any other word is taken as the Print_Status.
        for (const QString &option : f.mid(6)) {
            if (option.startsWith("job="_L1))
                columns.insert(u"Job_ID"_s, option.mid(4).toLongLong());
            else if (option == "badstripe"_L1)
                columns.insert(u"Magstripe"_s, u"10X1"_s);
            else
                columns.insert(u"Print_Status"_s, option);
        }
        // Registered under the generated stripe even when badstripe replaced the stored one.
        stripeOwners.insert(App::GetHex(bits).toLatin1(), f[0]);
        rows << columns;
    }
    return rows;
}

bool PrintRunKit::addCoupons(qint64 jobId, const QStringList &lines)
{
    const QList<QVariantMap> rows = couponRows(jobId, lines);
    // Catches a bad line, since couponRows then returns nothing; an empty list only commits.
    if (rows.size() != lines.size())
        return false;
    for (const QVariantMap &columns : rows) {
        if (!CouponFixtures::insertCoupon(db(), columns))
            return false;
    }
    return db().commit();
}

QList<QPair<QString, QString>> PrintRunKit::serviceAttributes(const QVariantMap &row)
{
    QList<QPair<QString, QString>> attributes;
    // Keeps couponFields order and skips columns the row lacks.
    for (const BookingStore::CouponField &field : BookingStore::couponFields()) {
        if (row.contains(field.column))
            attributes.append({field.attribute, row.value(field.column).toString()});
    }
    return attributes;
}

QStringList PrintRunKit::printedIds() const
{
    return idsOf(printer->tickets().mid(ticketsBefore));
}

QStringList PrintRunKit::idsOf(const QList<PrinterEmulator::PrintedTicket> &tickets) const
{
    QStringList out;
    for (const PrinterEmulator::PrintedTicket &ticket : tickets)
        out << stripeOwners.value(ticket.stripe, u"?"_s + QString::fromLatin1(ticket.stripe));
    return out;
}

QString PrintRunKit::printStatus(const QString &couponId, qint64 jobId)
{
    const std::optional<RecordSet> rows =
        db().select(u"SELECT Print_Status FROM Coupons WHERE Id = ? AND Job_ID = ?"_s, {couponId, jobId});
    // "?" when the query fails.
    return rows ? rows->field(u"Print_Status"_s) : u"?"_s;
}

QString PrintRunKit::jobStatus(qint64 jobId)
{
    const std::optional<RecordSet> rows =
        db().select(u"SELECT Job_Status FROM Jobs WHERE Job_ID = ?"_s, {jobId});
    return rows ? rows->field(u"Job_Status"_s) : u"?"_s;
}

QStringList PrintRunKit::couponStatuses(qint64 jobId)
{
    QStringList out;
    std::optional<RecordSet> rows =
        db().select(u"SELECT Id, Print_Status FROM Coupons WHERE Job_ID = ? ORDER BY rowid"_s, {jobId});
    // A failed query leaves rows empty and the loop never runs.
    for (; rows && !rows->eof(); rows->moveNext())
        out << rows->field(u"Id"_s) + u'=' + rows->field(u"Print_Status"_s);
    return out;
}

QString PrintRunKit::refusalMessage()
{
    // The same status code print() scripts for a refused print.
    return Newbury::statusMessage(u"05"_s);
}

bool PrintRunKit::print(const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                        const QString &bookingRef, const QString &fareNumber, const QString &fareCount)
{
    // The call is recorded before the hook and the fault, so beforePrint already sees it in calls.
    PrintCall call{formatID,
                   couponRows ? ids(*couponRows) : QStringList(),
                   couponRows ? couponRows->field(u"Id"_s) : QString(),
                   relatedCoupons != nullptr,
                   relatedCoupons ? ids(*relatedCoupons) : QStringList(),
                   fareNumber,
                   fareCount};
    calls << call;
    if (beforePrint)
        beforePrint(call);
    // calls is counted after appending, so refuseAt n matches the nth call from 1 and 0 never
    // matches; the fault is scripted before the print so that this print meets it.
    if (calls.size() == refuseAt)
        printer->scriptFault(u"D"_s,
                             PrinterEmulator::Fault{PrinterEmulator::Fault::Kind::Status, "05", true});
    // The fault above still applies when the real print is bypassed.
    if (printInstead)
        return printInstead(formatID, couponRows, relatedCoupons, bookingRef, fareNumber, fareCount);
    return app->PrintCoupon(formatID, couponRows, relatedCoupons, bookingRef, fareNumber, fareCount);
}
