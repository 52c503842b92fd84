#pragma once

#include "service/PrintReport.h"
#include "service/ServiceConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class ReportRetry;

// The main window's client of the ticketing service: its two connections and
// their handlers. The main window creates one and owns it, so the connections
// live as long as the window; a report still in flight when it goes is never
// answered and stays for the next start's recovery.
//
// A print request moves through these states (what is on disk in each):
// - ready: controls in use; nothing of the request stored.
// - checking (PrintButton_Action): controls out of use, confirmation asked,
//   data set checked; nothing stored.
// - reports first: "Talking to Quorvane..."; the reports the service has not
//   acknowledged are sent again, and the fetch waits until no report of the
//   booking is in flight, so the service answers it knowing what printed;
//   nothing stored. The fetch's one deadline starts here: a wait that outlasts
//   it ends in the fetch's time-out, with nothing sent.
// - fetch in flight: "Talking to Quorvane..."; bounded by what is left of that
//   deadline; nothing stored.
// - storing (fetch reply): the job and its coupons inserted in one transaction
//   of their own; a crash or any failure before its commit leaves nothing.
// - printing: the job committed NEW; the print run settles its coupons and
//   posts its report (see ReportSettlement for what follows).
// - store failed: the transaction rolled back, nothing of the booking kept;
//   the failure report lists every coupon and nothing waits on its answer.
// Every way out gives the four controls back.
class ServiceClient : public QObject {
    Q_OBJECT
public:
    // The senders that report a job of the database on the report connection.
    using ReportSender = ::ReportSender;

    explicit ServiceClient(QObject *parent = nullptr);
    ~ServiceClient() override;

    // The live client, or null when none exists.
    static ServiceClient *instance();

    ServiceConnection *MainWindowFetchSocket() const { return fetchSocket; }
    ServiceConnection *MainWindowReportSocket() const { return reportSocket; }

    void PrintButton_Action();
    void MainWindowFetchSocket_PageReceived(ServiceConnection *connection, const QUrl &url, int status,
                                            const QByteArray &body, qint64 jobId);
    void MainWindowFetchSocket_Error(ServiceConnection *connection, const QString &reason, qint64 jobId,
                                     ServiceConnection::Failure failure);
    void MainWindowReportSocket_PageReceived(ServiceConnection *connection, const QUrl &url, int status,
                                             const QByteArray &body, qint64 jobId);
    void MainWindowReportSocket_Error(ServiceConnection *connection, const QString &reason, qint64 jobId);

    // Reports job `jobId` for the print run (PrintRun), the opening's
    // recovery (Recovery) or again after an unacknowledged answer (Resend):
    // that sender's status and log lines, document, URL and headers, posted
    // on MainWindowReportSocket tagged with the job, which is in flight until
    // its answer is applied. No failed coupon listed gives an "OK" report,
    // else "PARTIAL" listing them in order.
    //
    // A booking's reports are posted one at a time: while a report of the
    // same booking awaits its answer, this one waits, and the waiting ones go
    // oldest job first. Parallel connections would otherwise let an older
    // job's report reach the service after a newer one's. The failed coupons
    // are read from the store when the report is posted (`failedCouponIds`
    // when that read fails), so a report that waited tells what is true then.
    void sendJobReport(ReportSender sender, qint64 jobId, const QString &reference,
                       const QStringList &failedCouponIds);

    // The reports the service did not acknowledge, sent again.
    ReportRetry *reportRetry() const { return retry; }

    // The answer to `jobId`'s report (or its failure) has been applied: the
    // booking's next waiting report goes, and the retry hears of it.
    void reportAnswerApplied(qint64 jobId);

private:
    struct JobReportRequest {
        ReportSender sender;
        qint64 jobId;
        QString reference;
        QStringList failedCouponIds;
    };
    bool bookingPosted(const QString &reference) const;
    void post(const JobReportRequest &request);
    void postNextOfBooking(qint64 answeredJobId);

    QList<JobReportRequest> posted;  // their answers not yet applied
    QList<JobReportRequest> waiting; // behind a posted report of the same booking, by Job_ID
    ServiceConnection *fetchSocket;
    ServiceConnection *reportSocket;
    ReportRetry *retry;
};
