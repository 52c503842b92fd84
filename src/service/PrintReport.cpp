/*
 * Builds the print report document and posts it, the same way for every sender. type chooses the
 * report type and document writes the XML with the sender's Username and attribute order. post
 * picks the endpoint and header order from the sender, sets body and headers on the connection,
 * then sends.
 */
#include "service/PrintReport.h"

#include "core/App.h"
#include "service/ServiceConnection.h"
#include "service/ServiceRequest.h"

#include <QXmlStreamWriter>

namespace PrintReport {

namespace {

// True for the three senders that report a stored job; StoreFailure and CouponReset get neither
// Username nor the late type attribute.
bool withUsername(ReportSender sender)
{
    return sender == ReportSender::PrintRun || sender == ReportSender::Recovery ||
           sender == ReportSender::Resend;
}

} // namespace

QString type(ReportSender sender, const QStringList &failedCouponIds)
{
    // Checked first, so a reset stays "ALL" even if failed ids are passed.
    if (sender == ReportSender::CouponReset)
        return QStringLiteral("ALL");
    // A store failure is "PARTIAL" even with no ids, which then writes an empty Failures element.
    if (sender == ReportSender::StoreFailure || !failedCouponIds.isEmpty())
        return QStringLiteral("PARTIAL");
    return QStringLiteral("OK");
}

// QXmlStreamWriter keeps attributes in the order they are written, which the
// service's reading of the report depends on.
QByteArray document(ReportSender sender, const QString &reference, const QStringList &failedCouponIds,
                    const QString &printer, const QString &printerVersion)
{
    const QString reportType = type(sender, failedCouponIds);
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("QuorvaneRequest"));
    xml.writeStartElement(QStringLiteral("Header"));
    if (withUsername(sender))
        xml.writeAttribute(QStringLiteral("Username"), QStringLiteral("RAS"));
    xml.writeAttribute(QStringLiteral("LanguageCode"), QStringLiteral("EN"));
    xml.writeAttribute(QStringLiteral("PartnerID"), QStringLiteral("pellmoor"));
    xml.writeAttribute(QStringLiteral("PartnerPassword"), QString());
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("PrintReportRequest"));
    xml.writeAttribute(QStringLiteral("reference"), reference);
    // For a reset the attributes run reference, type, printer, printerVersion; for a print run
    // they run reference, printer, printerVersion, type.
    if (!withUsername(sender))
        xml.writeAttribute(QStringLiteral("type"), reportType);
    xml.writeAttribute(QStringLiteral("printer"), printer);
    xml.writeAttribute(QStringLiteral("printerVersion"), printerVersion);
    if (withUsername(sender))
        xml.writeAttribute(QStringLiteral("type"), reportType);
    // Keyed on the type, not the list, so Failures appears exactly when the type is PARTIAL.
    if (reportType == QLatin1String("PARTIAL")) {
        xml.writeStartElement(QStringLiteral("Failures"));
        for (const QString &id : failedCouponIds) {
            // The attribute written next lands on this empty element, which closes when the next
            // element starts.
            xml.writeEmptyElement(QStringLiteral("CouponPrintFailure"));
            xml.writeAttribute(QStringLiteral("couponId"), id);
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

void post(ReportSender sender, ServiceConnection &connection, const QString &reference,
          const QStringList &failedCouponIds, qint64 jobId)
{
    const App &app = App::instance();
    const bool reset = sender == ReportSender::CouponReset;
    // A reset ignores the build's current endpoint and always takes endpoint(false).
    const ServiceRequest::Endpoint endpoint =
        reset ? ServiceRequest::endpoint(false) : ServiceRequest::current();
    // The printer attribute is filled from App's ApiKey.
    connection.setRequestBody(document(sender, reference, failedCouponIds, app.ApiKey, app.PrinterVersion),
                              "application/xml");
    ServiceRequest::setHeaders(connection, endpoint,
                               reset ? ServiceRequest::HeaderOrder::GatewayKeyLast
                                     : ServiceRequest::HeaderOrder::GatewayKeyFirst);
    // Body and headers must be on the connection before send, which takes the URL for the
    // reference and the job tag.
    connection.send("POST", ServiceRequest::url(endpoint, reference, ServiceRequest::Operation::PrintReport),
                    jobId);
}

} // namespace PrintReport
