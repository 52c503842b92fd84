#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

// One crash trial: the printer emulator and the service stub as processes,
// an installation prepared by bramholt-setup, and the program's own start-up
// run in a child process that types a booking and presses Print. The child is
// killed with SIGKILL at a chosen moment and started again (its opening
// recovers) until a run ends by itself with every job settled. Then the three
// records, the printer's, the service's and the database, are checked.
//
// The outcome defined for the print whose acknowledgement a kill cut off:
// the printer printed it, but the PRINTED mark was never committed, so the
// next start's recovery marks its coupons FAILED, commits that at once and
// reports them as failed; they are never printed later. Only the last ticket
// a killed run printed may end that way.
namespace Crash {

// A booking of the campaign and the tickets it prints when nothing fails.
struct Booking {
    QString name;
    QString reference;
    // The coupon ids on each ticket, in printing order; the ticket carries
    // the first one's stripe.
    QList<QStringList> tickets;
    // Coupons that fail though nothing is killed (a refused print).
    QStringList refused;
    QByteArray printerFaults;
    QByteArray serviceFaults;
    // The reference is entered again once the first print has settled.
    bool enteredAgain = false;
};
const QList<Booking> &bookings();

struct Kill {
    // Statement: before the run's nth statement. BeforeCommit, AfterCommit:
    // around the run's nth commit. Frame: once the printer received the
    // run's nth frame. Ticket: once the printer took the print of ticket n
    // (from 0) of the booking, before the program reads the answer.
    enum class Kind { None, Statement, BeforeCommit, AfterCommit, Frame, Ticket, ReportSent, ReplyStarted };
    Kind kind = Kind::None;
    int n = 0;
    // For a frame: the faults that hold that frame's answer back, so the kill
    // lands after the printer took it and before the program hears back.
    QByteArray printerFaults;
    QString describe() const;
};

// A kill after the nth frame of a run whose frames were `frames` (hex, as the
// printer's record gives them), given the booking's tickets' stripes.
Kill frameKill(int n, const QStringList &frames, const Booking &booking);

struct Plan {
    int booking = 0;
    Kill print;    // in the run that prints
    Kill recovery; // in the run after it, whose opening recovers (statements and commits only)
    // The stub takes the booking's latest acknowledged report as its word,
    // else it adds up what every report gave as printed.
    bool latestReport = false;
    QString describe() const;
};

// What one run of the child recorded of itself.
struct RunCensus {
    QList<int> commits; // statement numbers of its COMMITs, up to the kill
    int statements = 0; // all it ran; 0 when it was killed
    QStringList frames; // what the printer received during it, hex
    int ticketsAfter = 0;
    bool killed = false;
};

enum Invariant { PrintedAtMostOnce, CouponOutcome, JobReported, DatabaseSound, TrialRan, kInvariants };
QString invariantName(int invariant);

struct Result {
    std::array<QStringList, kInvariants> violations;
    QList<RunCensus> runs;
    // The stub took a print report whose reply the kill cut off.
    bool replyCutOff = false;
    // Index in the booking's tickets of each ticket printed, in order (-1: none of its).
    QList<int> printedTickets;
    // "Id=Print_Status" of every stored coupon, in the database's order.
    QStringList couponStatuses;
    bool ok() const;
    QString describe() const;
    // Commit points a kill hit: "BOOKING, print|recovery commit K before|after".
    QSet<QString> commitPointsHit(const Plan &plan) const;
};

Result runTrial(const Plan &plan);

// Runs the plans side by side in `jobs` worker processes (the crash-campaign
// program); the results in the order of the plans. A worker that dies leaves
// its trials failed.
QList<Result> runSideBySide(const QList<Plan> &plans, int jobs);
// A worker: runs the plans of a file, one line per trial into `resultsFile`.
int runWorker(const QString &plansFile, const QString &resultsFile);

} // namespace Crash
