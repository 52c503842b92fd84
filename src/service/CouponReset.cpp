/*
 * Sends the coupon reset's print report for one reference and turns the service's answer into a
 * single message for the operator. start checks the trimmed reference and posts through
 * PrintReport::post on the owned connection. The connection's page and error signals come back to
 * the two handlers, which build the message and pass it to showThenFinish. finished is emitted
 * only after the message box returns, and only if this object outlived it.
 */
#include "service/CouponReset.h"

#include "core/App.h"
#include "platform/Notifier.h"
#include "service/PrintReport.h"
#include "service/ReplyReader.h"
#include "service/ServiceConnection.h"
#include "service/ServiceRequest.h"

#include <QPointer>

namespace {

const QString kNoReference = QStringLiteral("You must enter a reference.");
const QString kProblem = QStringLiteral("There was a problem talking to Quorvane. Please contact your IT "
                                        "department and ask them to check your network connection and proxy "
                                        "settings.");
// The platform's line end, twice: a blank line before the detail.
const QString kBlankLine = QStringLiteral("\n\n");

// Shared by every instance; while unset, the build switch decides.
std::optional<bool> offeredOverride;

// The message for a 200 answer, after its log line.
QString messageFor(const QByteArray &body)
{
    App &app = App::instance();
    const ReplyReader reply(body);
    // Any read failure, such as bad UTF-8 or a missing reply element, is shown with the reader's
    // own reason.
    if (!reply.ok())
        return QStringLiteral("XML Exception: ") + reply.error();
    // The name test ignores case; any other reply element is taken as an error reply.
    if (reply.replyIs(u"PrintReportResponse")) {
        app.Log(QStringLiteral("Received a PrintReportResponse from Quorvane."));
        return QStringLiteral("Response: ") + reply.replyElement().attribute(u"response");
    }
    app.Log(QStringLiteral("Received an ErrorResponse from Quorvane."));
    // The reply element's first child's first child, so <ErrorResponse><Error>Bad
    // ref</Error></ErrorResponse> gives "Error: Bad ref".
    const std::optional<QString> text = reply.errorText();
    if (!text)
        return QStringLiteral("XML Exception: The error reply carries no error text.");
    return QStringLiteral("Error: ") + *text;
}

} // namespace

CouponReset::CouponReset(QObject *parent) : QObject(parent), socket(new ServiceConnection(this))
{
    socket->setObjectName(QStringLiteral("OptionsWindowSocket"));
    connect(socket, &ServiceConnection::pageReceived, this, &CouponReset::OptionsWindowSocket_PageReceived);
    connect(socket, &ServiceConnection::error, this, &CouponReset::OptionsWindowSocket_Error);
}

bool CouponReset::offered()
{
    return offeredOverride.value_or(!kUseLiveService);
}

void CouponReset::overrideOfferedForTests(std::optional<bool> offered)
{
    offeredOverride = offered;
}

bool CouponReset::start(const QString &referenceText)
{
    const QString reference = referenceText.trimmed();
    // Counts code points, so a character outside the Basic Multilingual Plane counts once, not as
    // two UTF-16 units.
    if (reference.toUcs4().size() != 10) {
        Notifier::instance().showMessage(kNoReference);
        return false;
    }
    PrintReport::post(ReportSender::CouponReset, *socket, reference, {});
    return true;
}

void CouponReset::OptionsWindowSocket_PageReceived(ServiceConnection *, const QUrl &, int status,
                                                   const QByteArray &body, qint64)
{
    // Any other status, a 201 too, is shown as a problem with its number.
    if (status != 200) {
        showThenFinish(kProblem + kBlankLine + QStringLiteral("HTTP Status: ") + QString::number(status));
        return;
    }
    showThenFinish(messageFor(body));
}

void CouponReset::OptionsWindowSocket_Error(ServiceConnection *, const QString &reason, qint64)
{
    showThenFinish(kProblem + kBlankLine + reason);
}

void CouponReset::showThenFinish(const QString &message)
{
    // The message box runs its own event loop; the window, and this with it,
    // may be closed meanwhile.
    const QPointer<CouponReset> alive(this);
    Notifier::instance().showMessage(message);
    if (alive)
        Q_EMIT finished();
}
