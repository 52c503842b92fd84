#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class ServiceConnection;

// The places that send a print report.
enum class ReportSender {
    StoreFailure, // the fetch reply handler, when storing the booking failed
    PrintRun,     // the print run, at the end of each job
    Recovery,     // the opening's recovery, once per unfinished job
    CouponReset,  // the options window's coupon reset
    Resend,       // the service client, again for a job whose report was not acknowledged
};

// The print report: one document and one request for every sender. They
// differ in these alone:
// - Username: the Header carries Username="RAS" for the reports of a stored
//   job (the print run, the recovery and a report sent again) only;
// - attribute order: PrintReportRequest's type follows printerVersion for the
//   reports of a stored job, and follows reference for the other two;
// - type: "ALL" for the coupon reset, "PARTIAL" for a store failure and for
//   a job with failed coupons, else "OK";
// - the service configuration: the coupon reset always uses the test one
//   (QuorvaneURLDev, TestGatewayKey), the others the one the build chose;
// - the header order: the coupon reset sends x-api-key after Authorization
//   and User-Agent, the others before them.
namespace PrintReport {

// "PARTIAL" for a store failure and for failed coupons, "ALL" for a reset, else "OK".
QString type(ReportSender sender, const QStringList &failedCouponIds);

// The whole document as UTF-8 bytes. `failedCouponIds` are listed in order,
// repeats kept; `Failures` is there exactly when the type is "PARTIAL".
QByteArray document(ReportSender sender, const QString &reference, const QStringList &failedCouponIds,
                    const QString &printer, const QString &printerVersion);

// Builds the report from App's ApiKey and PrinterVersion and posts it on
// `connection` with the sender's configuration and header order, tagged with
// `jobId`. The status and log lines are the sender's.
void post(ReportSender sender, ServiceConnection &connection, const QString &reference,
          const QStringList &failedCouponIds, qint64 jobId = -1);

} // namespace PrintReport
