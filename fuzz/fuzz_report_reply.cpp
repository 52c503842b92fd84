// A print report's reply with status 200 and any body, through the service
// client's handler for a job whose report is in flight, and through the
// coupon reset's handler.
//
// Beyond the sanitizers it checks after every reply: no transaction is left
// open; the job is no longer in flight; it is COMPLETED exactly when the
// reply is a PrintReportResponse, and no other job changes; the coupon reset
// shows one message, its answer's when the reply is a PrintReportResponse,
// and ends.
#include "FuzzKit.h"

#include "service/CouponReset.h"
#include "service/ReplyReader.h"
#include "service/ReportSettlement.h"
#include "service/ServiceClient.h"
#include "service/ServiceConnection.h"

#include <QCoreApplication>

namespace {

ServiceClient *client = nullptr;
CouponReset *reset = nullptr;
int resetsFinished = 0;
qint64 reportedJob = -1;
qint64 otherJob = -1;

qint64 addJob(const QString &reference)
{
    BramholtDb &db = FuzzKit::database();
    FuzzKit::check(db.insertRecord(QStringLiteral("Jobs"),
                                   {QStringLiteral("QVR_Reference"), QStringLiteral("Job_Status"),
                                    QStringLiteral("PrintDateTime")},
                                   {reference, QStringLiteral("NEW"), QStringLiteral("1-1-2024 09:00")}) &&
                       db.commit(),
                   "cannot store a job", db.errorMessage());
    return FuzzKit::count(QStringLiteral("SELECT MAX(Job_ID) AS n FROM Jobs"));
}

QString statusOf(qint64 jobId)
{
    std::optional<RecordSet> rows =
        FuzzKit::database().select(QStringLiteral("SELECT Job_Status FROM Jobs WHERE Job_ID = ?"), {jobId});
    FuzzKit::check(rows && !rows->eof(), "a job vanished", QString::number(jobId));
    return rows->field(QStringLiteral("Job_Status"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzKit::start();
    reportedJob = addJob(QStringLiteral("ABCDE12345"));
    otherJob = addJob(QStringLiteral("ZYXWV98765"));
    client = new ServiceClient;
    reset = new CouponReset;
    QObject::connect(reset, &CouponReset::finished, [] { ++resetsFinished; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzKit::clearRecords();
    BramholtDb &db = FuzzKit::database();
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    ReportSettlement &settlement = ReportSettlement::instance();
    settlement.markInFlight(reportedJob);

    client->MainWindowReportSocket_PageReceived(client->MainWindowReportSocket(), QUrl(), 200, body,
                                                reportedJob);
    QCoreApplication::sendPostedEvents();

    FuzzKit::check(!db.inTransaction(), "the reply left a transaction open");
    FuzzKit::check(!settlement.inFlight(reportedJob), "the job is still in flight after its answer");
    FuzzKit::check(settlement.queued() == 0, "the reply is still queued with no hold");
    const bool acknowledged = ReplyReader(body).replyIs(u"PrintReportResponse");
    const QString status = statusOf(reportedJob);
    FuzzKit::check((status == QLatin1String("COMPLETED")) == acknowledged,
                   acknowledged ? "an acknowledged job was not completed"
                                : "a job completed without acknowledgement",
                   status);
    FuzzKit::check(statusOf(otherJob) == QLatin1String("NEW"), "the reply changed another job");

    FuzzKit::clearRecords();
    resetsFinished = 0;
    Q_EMIT reset->connection()->pageReceived(reset->connection(), QUrl(), 200, body, -1);
    const QStringList &messages = FuzzKit::notifier().messages;
    FuzzKit::check(messages.size() == 1 && resetsFinished == 1,
                   "the coupon reset did not end with one message", messages.join(u'\n'));
    FuzzKit::check(messages.first().startsWith(QStringLiteral("Response: ")) == acknowledged,
                   "the coupon reset misread the answer", messages.first());

    if (acknowledged) {
        const bool reset = db.execute(QStringLiteral("UPDATE Jobs SET Job_Status = 'NEW' WHERE Job_ID = ?"),
                                      {reportedJob}) &&
                           db.commit();
        FuzzKit::check(reset, "cannot reset the job", db.errorMessage());
    }
    return 0;
}
