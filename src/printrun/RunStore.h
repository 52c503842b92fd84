#pragma once

#include "core/StatusColumns.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class BramholtDb;
class RecordSet;

// What the print run, the failure marking and the recovery say to the store:
// their statements, every value bound, and the doors of the status columns.
namespace RunStore {

namespace Status {
inline constexpr char Started[] = "STARTED";
inline constexpr char ToBePrinted[] = "TO_BE_PRINTED";
inline constexpr char Printed[] = "PRINTED";
inline constexpr char Failed[] = "FAILED";
} // namespace Status

// The statements, as the passes run them: `?` stands for the job's Job_ID,
// then a TicketNumber or AccompanyingTicket where the statement has a second.
namespace Sql {
inline constexpr char NewJobs[] = "SELECT * FROM Jobs WHERE Job_Status = 'NEW' ORDER BY Job_ID ASC;";
inline constexpr char UnfinishedJobs[] = "SELECT * FROM Jobs WHERE Job_Status <> 'COMPLETED'";
inline constexpr char Fares[] = "SELECT * FROM Coupons WHERE Job_ID = ? AND Type LIKE '%FARE%' AND "
                                "Print_Status = 'TO_BE_PRINTED' ORDER BY OrderNumber ASC;";
inline constexpr char NonK1Companions[] =
    "SELECT * FROM Coupons WHERE Job_ID = ? AND AccompanyingTicket = ? AND CcstFormat <> 'K1' AND "
    "Print_Status = 'TO_BE_PRINTED' ORDER BY OrderNumber ASC;";
inline constexpr char AdvanceK1Companions[] =
    "SELECT * FROM Coupons WHERE Job_ID = ? AND AccompanyingTicket = ? AND CcstFormat = 'K1' AND "
    "Print_Status = 'TO_BE_PRINTED' ORDER BY OrderNumber ASC;";
inline constexpr char K1Companions[] =
    "SELECT * FROM Coupons WHERE Job_ID = ? AND AccompanyingTicket = ? And CcstFormat = 'K1' AND "
    "Print_Status = 'TO_BE_PRINTED' ORDER BY OrderNumber ASC;";
inline constexpr char PairCount[] =
    "SELECT COUNT(*) FROM Coupons WHERE Job_ID = ? AND AccompanyingTicket = ? AND CcstFormat = 'X11' AND "
    "Print_Status = 'TO_BE_PRINTED' ORDER BY OrderNumber ASC;";
inline constexpr char AdvancePairRows[] =
    "SELECT * FROM Coupons WHERE Job_ID = ? AND AccompanyingTicket = ? AND CcstFormat = 'X11' AND "
    "Print_Status = 'TO_BE_PRINTED' ORDER BY OrderNumber ASC LIMIT 2;";
inline constexpr char SeatPairRows[] =
    "SELECT * FROM Coupons WHERE Job_ID = ? AND AccompanyingTicket = ? AND CcstFormat = 'X11' AND "
    "Print_Status = 'TO_BE_PRINTED' ORDER BY OrderNumber ASC LIMIT 2";
inline constexpr char SeatGroups[] =
    "SELECT AccompanyingTicket, Type, CcstFormat FROM Coupons WHERE Job_ID = ? AND Type LIKE '%SEAT%' AND "
    "Print_Status = 'TO_BE_PRINTED' GROUP BY AccompanyingTicket ORDER BY AccompanyingTicket ASC;";
inline constexpr char SupplementGroups[] =
    "SELECT AccompanyingTicket, Type, CcstFormat FROM Coupons WHERE Job_ID = ? AND Type = 'SUPPLEMENT' AND "
    "Print_Status = 'TO_BE_PRINTED' GROUP BY AccompanyingTicket ORDER BY AccompanyingTicket ASC;";
inline constexpr char GroupG[] = "SELECT * FROM Coupons WHERE Job_ID = ? AND CcstFormat = 'G' AND "
                                 "Print_Status = 'TO_BE_PRINTED' AND AccompanyingTicket = ? "
                                 "ORDER BY OrderNumber ASC;";
inline constexpr char GroupK1[] = "SELECT * FROM Coupons WHERE Job_ID = ? AND CcstFormat = 'K1' AND "
                                  "Print_Status = 'TO_BE_PRINTED' AND AccompanyingTicket = ? "
                                  "ORDER BY OrderNumber ASC;";
// The job's coupons not printed, in the database's own order.
inline constexpr char Unprinted[] =
    "SELECT * FROM Coupons WHERE Job_ID = ? AND Print_Status <> 'PRINTED' ORDER BY rowid";
// The job's coupons left to print that another job of the same booking
// printed and the service has not acknowledged: it never learned of that
// print, so it serves them again. `?`: the job's Job_ID twice, then its
// reference (references are ASCII: NOCASE ignores their letter case).
inline constexpr char PrintedInUnacknowledgedJob[] =
    "SELECT * FROM Coupons WHERE Job_ID = ? AND Print_Status = 'TO_BE_PRINTED' AND Id IN "
    "(SELECT Earlier.Id FROM Coupons AS Earlier JOIN Jobs ON Jobs.Job_ID = Earlier.Job_ID "
    "WHERE Jobs.Job_ID <> ? AND Jobs.QVR_Reference = ? COLLATE NOCASE AND Jobs.Job_Status <> 'COMPLETED' "
    "AND Earlier.Print_Status = 'PRINTED') ORDER BY rowid";
inline constexpr char CouponLeftToPrint[] =
    "SELECT * FROM Coupons WHERE Id = ? AND Job_ID = ? AND Print_Status = 'TO_BE_PRINTED'";
inline constexpr char LeftToPrint[] =
    "SELECT COUNT(*) FROM Coupons WHERE Job_ID = ? AND Print_Status = 'TO_BE_PRINTED'";
inline constexpr char PrintStatusOf[] = "SELECT Print_Status FROM Coupons WHERE Id = ? AND Job_ID = ?";
inline constexpr char CouponById[] = "SELECT * FROM Coupons WHERE Id = ? AND Job_ID = ?";
} // namespace Sql

// The status columns' doors, shared with the renderer and the settlement.
using StatusColumns::setJobStatus;
using StatusColumns::setPrintStatus;

// Marks the job's coupons that are not PRINTED as FAILED, pending, in the
// database's order, telling `marked` of each; their Ids in that order. No
// value when a step fails.
std::optional<QStringList> markUnprintedFailed(BramholtDb &db, qint64 jobId,
                                               const std::function<void(const RecordSet &)> &marked = {});

// Reads, each with no value when the statement fails (error on the connection).
std::optional<QString> printStatusOf(BramholtDb &db, const QString &couponId, qint64 jobId);
std::optional<qint64> count(BramholtDb &db, const char *sql, const QVariantList &params);

// Marks PRINTED, pending, the job's coupons left to print that an
// unacknowledged job of the same booking printed, and those of
// `printedUnmarked` (printed for the booking, their marks refused), telling
// `marked` of each. No value when a step fails.
std::optional<QStringList> markPrintedEarlier(BramholtDb &db, qint64 jobId, const QString &reference,
                                              const QStringList &printedUnmarked,
                                              const std::function<void(const RecordSet &)> &marked = {});

} // namespace RunStore
