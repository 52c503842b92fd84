// A fetch reply with status 200 and any body, through the service client's
// handler: the reply read, an error reply shown, a booking stored in the
// encrypted database and the print run started, or the store's failure shown
// and reported.
//
// Beyond the sanitizers it checks after every reply: no transaction is left
// open and the controls are back; a booking is either kept whole (its job NEW
// with the reply's reference, one coupon per child node holding the
// attributes' values and the stripe as sent, the print run started after the
// commit) or not at all; the failure report for the booking is well-formed
// and names its reference and coupons as sent; the reference stays one path
// segment of the report's URL.
#include "FuzzKit.h"

#include "service/BookingStore.h"
#include "service/PrintReport.h"
#include "service/PrintRunSeam.h"
#include "service/ReplyReader.h"
#include "service/ServiceClient.h"
#include "service/ServiceRequest.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace {

ServiceClient *client = nullptr;
bool printStarted = false;

QString countOf(const QString &table)
{
    return QStringLiteral("SELECT COUNT(*) AS n FROM ") + table;
}

void checkStoredBooking(const ReplyReader::Node &response)
{
    BramholtDb &db = FuzzKit::database();
    std::optional<RecordSet> job =
        db.select(QStringLiteral("SELECT * FROM Jobs ORDER BY Job_ID DESC LIMIT 1"));
    FuzzKit::check(job && !job->eof(), "the stored job cannot be read", db.errorMessage());
    FuzzKit::check(job->field(QStringLiteral("QVR_Reference")) == response.attribute(u"reference"),
                   "the job's reference differs from the reply's",
                   job->field(QStringLiteral("QVR_Reference")));
    FuzzKit::check(job->field(QStringLiteral("Job_Status")) == QLatin1String("NEW"),
                   "the stored job is not NEW");
    std::optional<RecordSet> rows =
        db.select(QStringLiteral(
                      "SELECT *, Magstripe IS NULL AS NoStripe FROM Coupons WHERE Job_ID = ? ORDER BY rowid"),
                  {job->field(QStringLiteral("Job_ID"))});
    FuzzKit::check(rows.has_value(), "the stored coupons cannot be read", db.errorMessage());
    FuzzKit::check(
        rows->recordCount() == response.childCount(), "a coupon was lost or added",
        QStringLiteral("%1 stored for %2 sent").arg(rows->recordCount()).arg(response.childCount()));
    for (const ReplyReader::Node &coupon : response.children) {
        FuzzKit::check(rows->field(QStringLiteral("Print_Status")) == QLatin1String("TO_BE_PRINTED"),
                       "a stored coupon is not TO_BE_PRINTED");
        for (const BookingStore::CouponField &field : BookingStore::couponFields()) {
            if (field.column == QLatin1String("OrderNumber"))
                continue; // an integer column: "007" is kept as 7
            FuzzKit::check(rows->field(field.column) == coupon.attribute(field.attribute),
                           "a coupon value was not kept as sent",
                           field.column + QStringLiteral(": ") + rows->field(field.column));
        }
        const ReplyReader::Node *stripe = coupon.firstChild();
        FuzzKit::check((rows->field(QStringLiteral("NoStripe")) == QLatin1String("1")) == !stripe,
                       "a stripe appeared or vanished");
        if (stripe)
            FuzzKit::check(rows->field(QStringLiteral("Magstripe")) == stripe->value,
                           "the stripe was not kept as sent");
        rows->moveNext();
    }
}

// The report sent when the booking cannot be stored, read back.
void checkFailureReport(const ReplyReader::Node &response)
{
    QStringList ids;
    for (const ReplyReader::Node &coupon : response.children)
        ids << coupon.attribute(u"id");
    const QString reference = response.attribute(u"reference");
    const QByteArray document = PrintReport::document(ReportSender::StoreFailure, reference, ids,
                                                      FuzzKit::app().ApiKey, FuzzKit::app().PrinterVersion);
    QXmlStreamReader xml(document);
    QString readReference;
    QStringList readIds;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("PrintReportRequest"))
            readReference = xml.attributes().value(QLatin1String("reference")).toString();
        else if (xml.name() == QLatin1String("CouponPrintFailure"))
            readIds << xml.attributes().value(QLatin1String("couponId")).toString();
    }
    FuzzKit::check(!xml.hasError(), "the failure report is not well-formed",
                   xml.errorString() + QStringLiteral("\n") + QString::fromUtf8(document));
    FuzzKit::check(readReference == reference, "the failure report changed the reference", readReference);
    FuzzKit::check(readIds == ids, "the failure report changed the coupon ids", readIds.join(u','));

    const QString base = QStringLiteral("https://127.0.0.1:1");
    const QUrl url =
        ServiceRequest::url({base, QString()}, reference, ServiceRequest::Operation::PrintReport);
    const QByteArray encoded = url.toEncoded();
    const QByteArray expectedStart = base.toUtf8() + "/coupons/";
    FuzzKit::check(url.isValid() && encoded.startsWith(expectedStart) && encoded.endsWith("/printReport"),
                   "the report's URL left its path", QString::fromLatin1(encoded));
    const QByteArray segment = encoded.mid(expectedStart.size(), encoded.size() - expectedStart.size() -
                                                                     qsizetype(sizeof "/printReport") + 1);
    FuzzKit::check(!segment.contains('/') && !segment.contains('?') && !segment.contains('#') &&
                       QString::fromUtf8(QByteArray::fromPercentEncoding(segment)) == reference,
                   "the reference is not one path segment of the report's URL", QString::fromLatin1(encoded));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzKit::start();
    FuzzKit::database();
    client = new ServiceClient;
    PrintRunSeam::install([] {
        FuzzKit::check(!FuzzKit::database().inTransaction(),
                       "the print run started before the booking's commit");
        printStarted = true;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzKit::clearRecords();
    BramholtDb &db = FuzzKit::database();
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const qint64 jobsBefore = FuzzKit::count(countOf(QStringLiteral("Jobs")));
    const qint64 couponsBefore = FuzzKit::count(countOf(QStringLiteral("Coupons")));
    printStarted = false;
    FuzzKit::ui().controlsEnabled = false;

    client->MainWindowFetchSocket_PageReceived(client->MainWindowFetchSocket(), QUrl(), 200, body, -1);
    // The failure report's send fails at once (no service address): let it end.
    QCoreApplication::sendPostedEvents();

    FuzzKit::check(!db.inTransaction(), "the reply left a transaction open");
    FuzzKit::check(FuzzKit::ui().controlsEnabled, "the controls were not given back");
    const qint64 jobsAdded = FuzzKit::count(countOf(QStringLiteral("Jobs"))) - jobsBefore;
    const qint64 couponsAdded = FuzzKit::count(countOf(QStringLiteral("Coupons"))) - couponsBefore;
    FuzzKit::check(jobsAdded == 0 || jobsAdded == 1, "more than one job stored", QString::number(jobsAdded));
    FuzzKit::check(jobsAdded == 1 || couponsAdded == 0, "coupons stored without their job");
    FuzzKit::check(printStarted == (jobsAdded == 1), "printing does not follow the stored booking");

    const ReplyReader reply(body);
    if (reply.replyIs(u"FetchCouponsResponse")) {
        if (jobsAdded == 1)
            checkStoredBooking(reply.replyElement());
        else
            FuzzKit::check(!FuzzKit::notifier().messages.isEmpty(), "a booking was dropped without a word");
        checkFailureReport(reply.replyElement());
    } else {
        FuzzKit::check(jobsAdded == 0, "a reply that is no booking was stored");
    }

    if (jobsAdded > 0) {
        const bool cleared = db.execute(QStringLiteral("DELETE FROM Coupons")) &&
                             db.execute(QStringLiteral("DELETE FROM Jobs")) && db.commit();
        FuzzKit::check(cleared, "cannot clear the stored booking", db.errorMessage());
    }
    return 0;
}
