#pragma once

#include "SystemRig.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

class MainWindow;

// The fault matrix's bookings and what one booking came to, read from the
// three records: the printer's, the service's and the database.
namespace FaultKit {

// Every answer the matrix does not withhold must come within these, however
// busy the machine: the printer's is the program's own, and the service's is
// long enough for the first exchange of a start (its TLS set-up) on a loaded
// machine. A withheld answer costs a row one of them: the rows that provoke
// one run side by side. The service's is the longer, so a report's answer
// that waits out a silent printer is still in time.
inline constexpr std::chrono::microseconds kPrinterTimeOut{10'000'000};
inline constexpr std::chrono::milliseconds kServiceTimeOut{20'000};

inline const QString kTimeOutMessage = QStringLiteral(
    "A timeout occurred whilst communicating with the printer. Please check that the printer is switched on "
    "and connected and then try again.");
inline const QString kLoadFailed = QStringLiteral("Failed to load PECTABS. Exiting...");

// One coupon of a booking, made from the demo booking's coupon of the same
// format; its id and stripe come from its place (see couponId, stripe).
struct CouponPlan {
    QString format; // X01, X04, X10, X11, G or K1
    QString type;   // FARE, MAND_SEAT or SUPPLEMENT
    int ticket = 0;
    int accompanying = 0; // 0: none
};

struct BookingPlan {
    QString reference;
    QList<CouponPlan> coupons;
};

// Coupon `n` (from 1) of the booking at `booking` (from 1) in the list given
// to writeBookings: its id, and the hexadecimal stripe its ticket carries.
QString couponId(int booking, int n);
QString stripe(int booking, int n);
// The PECTAB slot a format prints in.
QString slotOf(const QString &format);

// Writes the bookings into `folder` as a file the stub serves; its path, or
// empty when the demo bookings to copy from cannot be read.
QString writeBookings(const QString &folder, const QList<BookingPlan> &bookings);

// What a booking came to. Compared whole, line by line, so a difference
// names the booking and the record it is in.
struct Outcome {
    QStringList tickets;  // "SLOT:STRIPE" of each ticket printed for it
    QStringList coupons;  // "Id=Print_Status" in the booking's order
    QString job;          // its Job_Status; empty: no job stored
    QStringList reports;  // each report the stub took for it: "TYPE [failed ids]: HTTP status [fault]"
    QStringList messages; // every message box after the question to print
    QString statusLine;
    bool controlsBack = true; // Print, the keyboard, the port list and the field all enabled

    QStringList lines(const QString &label) const;
};

// The report line of a report the stub took and acknowledged.
QString acceptedReport(const QStringList &failed);

// Where the records stood before a booking was entered.
struct Mark {
    qsizetype tickets = 0;
    qsizetype messages = 0;
};
Mark mark(const SystemRig &rig);

// What the printer printed and the window showed since `from`, and its state now.
Outcome seen(const SystemRig &rig, const MainWindow &window, const Mark &from);
// Each outcome's coupons, job and reports, by its booking's reference, from
// the database and the stub's record as they are now. Read once for them all:
// opening the database derives its key, which takes a while.
void addRecords(const SystemRig &rig, QHash<QString, Outcome> &byReference);

// Printer record lines of frames received, as "recv HEX" (hex bytes, blank-separated).
QStringList receivedFrames(const SystemRig &rig);
// How many of `frames` are block commands with `letter`.
qsizetype countCommands(const QStringList &frames, char letter);

// Empty when no stripe was printed twice and every job is COMPLETED; else what is wrong.
QString invariantBreaks(const SystemRig &rig);

} // namespace FaultKit
