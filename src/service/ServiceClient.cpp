/*
 * Drives the operator's print request and the reports of printed jobs over two connections.
 * PrintButton_Action checks the reference, the environment and the live-from date, then hands the
 * fetch to ReportRetry, which sends it once no report of that booking is in flight. The fetch
 * reply is handled under a settlement hold: it stores the booking and starts the print run, or
 * shows the refusal. Report answers and errors are queued through ReportSettlement::deliver and
 * applied later. Only one report per booking is posted at a time; the others wait in `waiting`,
 * ordered by jobId.
 */
#include "service/ServiceClient.h"

#include "core/App.h"
#include "core/UiHost.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "service/BookingStore.h"
#include "service/PrintRunSeam.h"
#include "service/ReplyReader.h"
#include "service/ReportRetry.h"
#include "service/ReportSettlement.h"
#include "service/ServiceConnection.h"
#include "service/ServiceRequest.h"
#include "service/StoredJob.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

// The client most recently constructed; cleared only when that client is destroyed. instance()
// returns it.
ServiceClient *live = nullptr;

const QString kConfirmPrint =
    QStringLiteral("Are you sure you want to print the coupons for this reference?");
const QString kLengthRefusal = QStringLiteral("The reference you have entered is not the correct length.");
const QString kEnvironmentRefusal = QStringLiteral(
    "Bramholt can't print anything as the <ASSIST_ENVIRONMENT> in its XML is not set to Live.");
const QString kLiveFromRefusal =
    QStringLiteral("Bramholt can't print anything as the <LIVE_FROM> date in its XML has not arrived.");
const QString kUnusableReply =
    QStringLiteral("There was a problem talking to Quorvane. Please contact your IT "
                   "department and ask them to check your network connection.");
const QString kFetchFailed = QStringLiteral(
    "There was a problem talking to Quorvane. Please contact your IT department and ask them to "
    "check your network connection and proxy settings.");
const QString kUpdateRequired = QStringLiteral(
    "Bramholt requires an update. Please contact your IT department and ask them to install the "
    "update using the Help > Check For Updates option.");
const QString kOutOfDate = QStringLiteral("SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE");
const QString kTalking = QStringLiteral("Talking to Quorvane...");
const QString kReady = QStringLiteral("Ready.");
// The platform's line end.
const QString kLineEnd = QStringLiteral("\n");

void log(const QString &line)
{
    App::instance().Log(line);
}

void setStatus(quint32 colour, const QString &text)
{
    if (UiHost *ui = UiHost::instance()) {
        ui->setStatusColour(colour);
        ui->setStatusText(text);
    }
}

void setControlsEnabled(bool enabled)
{
    if (UiHost *ui = UiHost::instance())
        ui->setRequestControlsEnabled(enabled);
}

void refuse(const QString &text)
{
    setStatus(UiHost::kRed, text);
    setControlsEnabled(true);
}

// Rethrows the failure to read its message; a failure that is not a std::exception gets a fixed
// phrase.
QString failureReason(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

// The number at the start of `part`: 0 when it does not begin with a digit,
// -1 when it is too long to be a date's.
int leadingNumber(QStringView part)
{
    int value = 0;
    qsizetype digits = 0;
    for (QChar c : part) {
        if (c < u'0' || c > u'9')
            break;
        // The seventh digit returns -1 before value can overflow. Examples: "12x" gives 12, "x1"
        // gives 0, "1234567" gives -1.
        if (++digits > 6)
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Midnight, local time, of the LIVE_FROM date "year-month-day"; no value when
// it has fewer than three parts or names no date.
std::optional<QDateTime> liveFromStart(const QString &liveFrom)
{
    const QStringList parts = liveFrom.split(u'-');
    if (parts.size() < 3)
        return std::nullopt;
    // A month or day of 0 or -1 makes the date invalid, so "1-x-1" gives no value.
    const QDate date(leadingNumber(parts.at(0)), leadingNumber(parts.at(1)), leadingNumber(parts.at(2)));
    const QDateTime start(date, QTime(0, 0), Qt::LocalTime);
    if (!date.isValid() || !start.isValid())
        return std::nullopt;
    return start;
}

// A reply that cannot be used, as the operator and the log see it.
void reportUnusableReply(const QString &reason, const QByteArray &body)
{
    log(QStringLiteral("Error: ") + reason);
    // Only in debug mode is the reply body shown to the operator and written to the log.
    if (!App::instance().Debug) {
        Notifier::instance().showMessage(kUnusableReply);
        return;
    }
    const QString text = ReplyReader::displayText(body);
    Notifier::instance().showMessage(kUnusableReply + kLineEnd + kLineEnd + text);
    log(text);
}

void sendFailureReport(ServiceConnection &reportSocket, const ReplyReader::Node &response)
{
    setStatus(UiHost::kGreen, kTalking);
    // Every coupon of the fetched booking is reported as failed, with no job, since nothing was
    // stored.
    QStringList couponIds;
    couponIds.reserve(response.childCount());
    for (const ReplyReader::Node &coupon : response.children)
        couponIds << coupon.attribute(u"id");
    log(QStringLiteral("Sending a PrintReportRequest to Quorvane."));
    PrintReport::post(ReportSender::StoreFailure, reportSocket, response.attribute(u"reference"), couponIds);
}

// The booking's storage and its outcome: committed and printed, or nothing
// kept and every coupon reported failed.
void storeAndPrint(ServiceConnection &reportSocket, const ReplyReader::Node &response)
{
    log(QStringLiteral("Received a FetchCouponsResponse from Quorvane."));
    App &app = App::instance();
    ::BramholtDb &db = *app.BramholtDb;
    // Someone else's pending change refuses the store; it must not be rolled back here.
    const bool othersPending = db.inTransaction();
    qint64 jobId = -1;
    if (!BookingStore::store(db, response, Clock::now(), &jobId)) {
        app.DisplayDatabaseError(!othersPending);
        sendFailureReport(reportSocket, response);
        return;
    }
    // Records the first job stored by this process, which keptForNextStart() needs.
    ReportSettlement::instance().stored(jobId);
    setStatus(UiHost::kGreen, QStringLiteral("Printing..."));
    PrintRunSeam::printCoupons();
}

void handleFetchReply(ServiceConnection &reportSocket, int status, const QByteArray &body)
{
    // A non-200 fetch shows the generic message and leaves the status line as it was; the caller
    // gives the controls back.
    if (status != 200) {
        Notifier::instance().showMessage(kUnusableReply);
        return;
    }
    const ReplyReader reply(body);
    if (!reply.ok()) {
        reportUnusableReply(reply.error(), body);
        return;
    }
    if (reply.replyIs(u"FetchCouponsResponse")) {
        storeAndPrint(reportSocket, reply.replyElement());
        return;
    }
    const std::optional<QString> text = reply.errorText();
    if (!text) {
        reportUnusableReply(QStringLiteral("The error reply carries no error text."), body);
        return;
    }
    log(QStringLiteral("Received an ErrorResponse from Quorvane: ") + *text);
    // The out-of-date text, matched in any letter case, shows the update message instead of a red
    // status line.
    if (text->compare(kOutOfDate, Qt::CaseInsensitive) == 0)
        Notifier::instance().showMessage(kUpdateRequired);
    else
        setStatus(UiHost::kRed, QStringLiteral("Quorvane Error: ") + *text);
}

// The answer to a report, applied when no hold is left. A report sent again
// by the retry (`quiet`) changes nothing on screen when it is acknowledged.
void applyReportReply(int status, const QByteArray &body, qint64 jobId, bool quiet)
{
    ReportSettlement &settlement = ReportSettlement::instance();
    // Every path that is not an acknowledgement ends in answered(), so the job waits for the
    // retry.
    if (status != 200) {
        settlement.answered(jobId);
        return;
    }
    const ReplyReader reply(body);
    if (!reply.ok()) {
        log(QStringLiteral("Error: ") + reply.error());
        settlement.answered(jobId);
        return;
    }
    if (!reply.replyIs(u"PrintReportResponse")) {
        log(QStringLiteral("Received an ErrorResponse response from Quorvane."));
        const std::optional<QString> text = reply.errorText();
        log(text ? QStringLiteral("Quorvane Error: ") + *text
                 : QStringLiteral("Error: The error reply carries no error text."));
        settlement.answered(jobId);
        return;
    }
    log(QStringLiteral("Received a PrintReportResponse response from Quorvane."));
    if (!quiet)
        setStatus(UiHost::kGreen, QStringLiteral("Successfully sent print report to Quorvane."));
    App &app = App::instance();
    // Read before acknowledge() opens its own transaction, as in storeAndPrint.
    const bool othersPending = app.BramholtDb->inTransaction();
    if (!settlement.acknowledge(jobId)) {
        app.DisplayDatabaseError(!othersPending);
        return;
    }
    if (!quiet)
        setStatus(UiHost::kGreen, kReady);
}

// Applies one answer of the report connection; then the client posts the
// booking's next report and the retry hears of the answer.
void applyReportAnswer(const QPointer<ServiceClient> &client, qint64 jobId,
                       const std::function<void(bool quiet)> &apply)
{
    // The resent mark is taken before apply runs, so it is used up even if apply throws. If the
    // client is gone, quiet is false.
    const bool quiet = client && client->reportRetry()->takeResent(jobId);
    try {
        apply(quiet);
    } catch (...) {
        log(QStringLiteral("Error: ") + failureReason(std::current_exception()));
        // A throw counts as an unacknowledged answer, so the job is sent again later.
        ReportSettlement::instance().answered(jobId);
    }
    // With the client gone, no next report of the booking is posted and the retry hears nothing.
    if (client)
        client->reportAnswerApplied(jobId);
}

} // namespace

ServiceClient::ServiceClient(QObject *parent)
    : QObject(parent), fetchSocket(new ServiceConnection(this)), reportSocket(new ServiceConnection(this)),
      retry(new ReportRetry(
          [this](qint64 jobId, const QString &reference, const QStringList &failedCouponIds) {
              // Reports sent again go through sendJobReport, so they are queued per booking like
              // every other report.
              sendJobReport(ReportSender::Resend, jobId, reference, failedCouponIds);
          },
          this))
{
    fetchSocket->setObjectName(QStringLiteral("MainWindowFetchSocket"));
    reportSocket->setObjectName(QStringLiteral("MainWindowReportSocket"));
    connect(fetchSocket, &ServiceConnection::pageReceived, this,
            &ServiceClient::MainWindowFetchSocket_PageReceived);
    connect(fetchSocket, &ServiceConnection::error, this, &ServiceClient::MainWindowFetchSocket_Error);
    connect(reportSocket, &ServiceConnection::pageReceived, this,
            &ServiceClient::MainWindowReportSocket_PageReceived);
    connect(reportSocket, &ServiceConnection::error, this, &ServiceClient::MainWindowReportSocket_Error);
    live = this;
}

ServiceClient::~ServiceClient()
{
    if (live == this)
        live = nullptr;
    // Reports still out are never answered now; the next start reports their jobs again.
    // A posted report whose send failed at once has its error queued on the
    // socket that goes now: it counts as unanswered too.
    QList<qint64> unanswered = reportSocket->jobsInFlight();
    // Every job in posted and waiting is added as well; a job listed twice is harmless, since
    // landed() removes every match.
    for (const QList<JobReportRequest> *reports : {&posted, &waiting}) {
        for (const JobReportRequest &request : *reports)
            unanswered << request.jobId;
    }
    fetchSocket->abort();
    reportSocket->abort();
    ReportSettlement::instance().abandon(unanswered);
}

ServiceClient *ServiceClient::instance()
{
    return live;
}

void ServiceClient::PrintButton_Action()
{
    UiHost *ui = UiHost::instance();
    if (!ui)
        return;
    App &app = App::instance();
    const QString reference = ui->referenceText().trimmed();
    // toUcs4 counts code points, so a character outside the BMP counts as one, not two.
    if (reference.toUcs4().size() != 10) {
        refuse(kLengthRefusal);
        return;
    }
    setControlsEnabled(false);
    const ServiceRequest::Endpoint endpoint = ServiceRequest::current();
    const QUrl url = ServiceRequest::url(endpoint, reference, ServiceRequest::Operation::FetchCoupons);
    // The headers are set before the question; on a No, nothing is sent.
    ServiceRequest::setHeaders(*fetchSocket, endpoint, ServiceRequest::HeaderOrder::GatewayKeyFirst);
    if (!Notifier::instance().askYesNo(kConfirmPrint)) {
        setControlsEnabled(true);
        return;
    }
    log(QStringLiteral("Checking the <ASSIST_ENVIRONMENT> is set to Live..."));
    if (app.CCSTXEnvironment.compare(QLatin1String("Live"), Qt::CaseInsensitive) != 0) {
        refuse(kEnvironmentRefusal);
        return;
    }
    log(QStringLiteral("Checking the <LIVE_FROM> date is in the past..."));
    const std::optional<QDateTime> liveFrom = liveFromStart(app.CCSTXLiveFrom);
    // A missing or unreadable date refuses, as does a time not strictly after local midnight of
    // that date.
    if (!liveFrom || !(Clock::now() > *liveFrom)) {
        refuse(kLiveFromRefusal);
        return;
    }
    setStatus(UiHost::kGreen, kTalking);
    // One deadline from here to the fetch's last byte, the wait for the
    // booking's reports included, so the controls come back within it.
    const QDeadlineTimer deadline = fetchSocket->deadlineFromNow();
    retry->beforeFetch(reference, deadline, [this, url, deadline] {
        // Once the deadline has passed, the send still runs without its log line, so the socket
        // meets its time-out and the error handler gives the controls back.
        if (!deadline.hasExpired())
            log(QStringLiteral("Sending a FetchCouponsRequest to Quorvane..."));
        fetchSocket->send("GET", url, deadline);
    });
}

void ServiceClient::MainWindowFetchSocket_PageReceived(ServiceConnection *, const QUrl &, int status,
                                                       const QByteArray &body, qint64)
{
    // Report answers that arrive in the boxes' and the print run's nested
    // loops wait until this reply is handled.
    const ReportSettlement::Hold hold = ReportSettlement::instance().hold();
    try {
        handleFetchReply(*reportSocket, status, body);
    } catch (...) {
        // The store's own transaction has rolled itself back; a job that was
        // committed before the failure stays for the print run.
        reportUnusableReply(failureReason(std::current_exception()), body);
    }
    // Runs even after a failure, so the fetch is no longer out, the retry may send again and a
    // waiting quit is freed.
    retry->fetchEnded();
    setControlsEnabled(true);
}

void ServiceClient::MainWindowFetchSocket_Error(ServiceConnection *, const QString &reason, qint64,
                                                ServiceConnection::Failure failure)
{
    // A reply too large to read did come: it is one the fetch cannot use.
    retry->fetchEnded();
    // A reply too large to read shows the generic message and leaves the status line as it was.
    if (failure == ServiceConnection::Failure::TooLarge) {
        log(QStringLiteral("Error: ") + reason);
        Notifier::instance().showMessage(kUnusableReply);
        setControlsEnabled(true);
        return;
    }
    Notifier::instance().showMessage(kFetchFailed + kLineEnd + kLineEnd + reason);
    setControlsEnabled(true);
    setStatus(UiHost::kGreen, kReady);
}

void ServiceClient::MainWindowReportSocket_PageReceived(ServiceConnection *, const QUrl &, int status,
                                                        const QByteArray &body, qint64 jobId)
{
    // The QPointer lets a reply applied after this client is destroyed skip the client. status,
    // body and jobId are captured by value because the lambda may run later.
    ReportSettlement::instance().deliver([client = QPointer(this), status, body, jobId] {
        applyReportAnswer(client, jobId, [&](bool quiet) { applyReportReply(status, body, jobId, quiet); });
    });
}

void ServiceClient::MainWindowReportSocket_Error(ServiceConnection *, const QString &, qint64 jobId)
{
    ReportSettlement::instance().deliver([client = QPointer(this), jobId] {
        // A transport error counts as an unacknowledged answer.
        applyReportAnswer(client, jobId, [jobId](bool) { ReportSettlement::instance().answered(jobId); });
    });
}

void ServiceClient::sendJobReport(ReportSender sender, qint64 jobId, const QString &reference,
                                  const QStringList &failedCouponIds)
{
    // The switch only sets the log and status lines. StoreFailure and CouponReset return before
    // anything is marked in flight.
    switch (sender) {
    case ReportSender::PrintRun:
        setStatus(UiHost::kGreen, kTalking);
        log(QStringLiteral("Sending a PrintReportRequest to Quorvane..."));
        break;
    case ReportSender::Recovery:
        log(QStringLiteral("Sending a PrintReportRequest to Quorvane."));
        // The recovery leaves the colour as it is.
        if (UiHost *ui = UiHost::instance())
            ui->setStatusText(kTalking);
        break;
    case ReportSender::Resend:
        log(QStringLiteral("Sending a PrintReportRequest to Quorvane..."));
        break;
    case ReportSender::StoreFailure:
    case ReportSender::CouponReset:
        return; // not reports of a stored job
    }
    // Marked before it is posted or queued, so a queued report already counts as in flight and no
    // print run takes its job.
    ReportSettlement::instance().markInFlight(jobId, reference);
    const JobReportRequest request{sender, jobId, reference, failedCouponIds};
    if (!bookingPosted(reference)) {
        post(request);
        return;
    }
    // waiting stays sorted by jobId, and a jobId already queued is not added again. Example: with
    // 5 and 9 waiting, job 7 goes between them, and a second 7 is dropped.
    const auto later = std::find_if(waiting.begin(), waiting.end(), [jobId](const JobReportRequest &queued) {
        return queued.jobId >= jobId;
    });
    if (later == waiting.end() || later->jobId != jobId)
        waiting.insert(later, request);
}

bool ServiceClient::bookingPosted(const QString &reference) const
{
    return std::any_of(posted.cbegin(), posted.cend(), [&](const JobReportRequest &request) {
        return request.reference.compare(reference, Qt::CaseInsensitive) == 0;
    });
}

// A job settled while its report waited (acknowledged through another road,
// or gone) is not reported again.
void ServiceClient::post(const JobReportRequest &request)
{
    // The failed coupons are read again from the store when the store can be read; on a read error
    // the error is logged and the request's own list is sent.
    QStringList failed = request.failedCouponIds;
    if (App::exists() && App::instance().BramholtDb) {
        App &app = App::instance();
        const std::optional<StoredJob::Report> stored = StoredJob::report(*app.BramholtDb, request.jobId);
        if (!stored) {
            app.Log(QStringLiteral("Error: ") + app.BramholtDb->errorMessage());
        } else if (!stored->exists || stored->completed) {
            ReportSettlement::instance().settled(request.jobId);
            // No answer will come for this job, so its resent mark is cleared here.
            retry->takeResent(request.jobId);
            return;
        } else {
            failed = stored->failedCouponIds;
        }
    }
    // Recorded before posting, so bookingPosted() holds back the booking's later reports until
    // this one is answered.
    posted.append(request);
    PrintReport::post(request.sender, *reportSocket, request.reference, failed, request.jobId);
}

void ServiceClient::reportAnswerApplied(qint64 jobId)
{
    // The booking's next report is posted before the retry hears of the answer.
    postNextOfBooking(jobId);
    retry->answerApplied();
}

void ServiceClient::postNextOfBooking(qint64 answeredJobId)
{
    const auto answered =
        std::find_if(posted.begin(), posted.end(), [answeredJobId](const JobReportRequest &request) {
            return request.jobId == answeredJobId;
        });
    // An answer for a job that is not in posted posts nothing further.
    if (answered == posted.end())
        return;
    const QString reference = answered->reference;
    posted.erase(answered);
    // The oldest waiting job of the booking; one settled while it waited
    // posts nothing, and the next goes instead.
    while (!bookingPosted(reference)) {
        const auto next = std::find_if(waiting.begin(), waiting.end(), [&](const JobReportRequest &request) {
            return request.reference.compare(reference, Qt::CaseInsensitive) == 0;
        });
        if (next == waiting.end())
            return;
        const JobReportRequest request = *next;
        // Erased before post(), so a job found settled is dropped and the loop tries the booking's
        // next one.
        waiting.erase(next);
        post(request);
    }
}
