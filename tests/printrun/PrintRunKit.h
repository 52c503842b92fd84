#pragma once

#include "core/App.h"
#include "peers/printer/PrinterEmulator.h"
#include "printrun/JobReport.h"
#include "printrun/PrintRun.h"
#include "support/TestSupport.h"

#include <QHash>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A print run's whole world for a test: the application object with the
// shipped data set, an encrypted database of coupon fixtures, the printer
// emulator holding every PECTAB, and recorders for message boxes, log lines,
// status line and posted reports.
//
// Coupons are written as one line each:
//   "Id Type Format TicketNumber AccompanyingTicket OrderNumber [options]"
// with "-" for an empty value; options: PRINTED, FAILED (the stored
// Print_Status), job=N (another job's coupon), badstripe (a stripe that cannot
// be encoded). Every coupon carries its own stripe, so the emulator's record
// says which coupons printed, in order.
class PrintRunKit {
public:
    struct Report {
        ReportSender sender;
        qint64 jobId = 0;
        QString reference;
        QStringList failedCouponIds;
    };
    struct PrintCall {
        QString formatID;
        QStringList couponIds; // of every row of couponRows
        QString currentId;     // the row couponRows stands on
        bool hasRelated = false;
        QStringList relatedIds;
        QString fareNumber;
        QString fareCount;
    };

    PrintRunKit();
    ~PrintRunKit();

    // Database, data set, emulator and PECTABs; false with `error` set.
    bool start(QString *error);
    BramholtDb &db() { return *app->BramholtDb; }
    QString databasePath() const;
    // A second connection to the same file, as another process would see it.
    std::unique_ptr<BramholtDb> secondConnection() const;

    // Empties the tables and the recorders and puts the kit's seams back, for the next case.
    bool forgetRun();
    // A job of the booking `reference`; empty: a reference of its own, QVR and its Job_ID.
    qint64 addJob(const QString &status = QStringLiteral("NEW"), const QString &reference = {});
    bool addCoupons(qint64 jobId, const QStringList &lines);
    // The rows those lines stand for, each with its own stripe; empty for a bad line.
    QList<QVariantMap> couponRows(qint64 jobId, const QStringList &lines);

    // A row as the service sends it: attribute names and texts (its Magstripe apart).
    static QList<QPair<QString, QString>> serviceAttributes(const QVariantMap &row);

    // Ids of the coupons whose stripe the emulator printed since forgetRun(), in order.
    QStringList printedIds() const;
    // The same for tickets of any emulator.
    QStringList idsOf(const QList<PrinterEmulator::PrintedTicket> &tickets) const;
    QString printStatus(const QString &couponId, qint64 jobId = 1);
    QString jobStatus(qint64 jobId);
    // Every coupon of the job as "Id=STATUS", in rowid order.
    QStringList couponStatuses(qint64 jobId);

    // Refuses the print of the `n`th call (from 1) with a ticket jam; 0 for none.
    void refusePrint(int n) { refuseAt = n; }
    static QString refusalMessage();
    // Runs before each print, after the call is recorded.
    std::function<void(const PrintCall &)> beforePrint;
    // Reports go to `reports` (true) or to the service client (false) from the next forgetRun().
    bool recordReports = true;
    // Replaces the real print when set; the call is still recorded.
    PrintRun::PrintFunction printInstead;

    QTemporaryDir dir;
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    std::unique_ptr<App> app;
    std::unique_ptr<PrinterEmulator> printer;
    QList<Report> reports;
    QList<PrintCall> calls;

private:
    void installSeams();
    bool print(const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
               const QString &bookingRef, const QString &fareNumber, const QString &fareCount);

    int refuseAt = 0;
    qsizetype ticketsBefore = 0;
    int nextStripe = 1;
    QHash<QByteArray, QString> stripeOwners;
};
