/*
 * Holds the bookings a stub service serves, keyed by case-folded reference, and builds every XML
 * reply it sends. Bookings come in through add, addRaw, load or amend; load and amend read .xml
 * files as raw replies and .json files through bookingFromJson and couponFromJson. Both gather the
 * results in a staging list first, so the table is touched only once every check has passed. fetch
 * serves a raw entry as it is, or the coupons whose ids are not in the entry's printed set. report
 * checks a posted print report with readReport and, only when apply is set, changes that printed
 * set according to the current ReportReading.
 */
#include "peers/service/StubBookings.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// Error texts shared by fetch and report; errorDocument places them in the Message element of the
// error reply.
const QString notFound = QStringLiteral("Booking not found");
const QString alreadyPrinted = QStringLiteral("Booking already printed");

// A print report's content: reference and type come from PrintReportRequest's attributes, and
// failures holds each CouponPrintFailure's couponId, filled only for a PARTIAL report.
struct Report {
    QString reference;
    QString type;
    QStringList failures;
};

// Tag names of the element children in document order, joined by commas, so one string compare
// checks the exact structure: Header then PrintReportRequest gives "Header,PrintReportRequest",
// and no children give an empty string. Text and comment nodes are not counted.
QString childElementNames(const QDomElement &parent)
{
    QStringList names;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names << e.tagName();
    return names.join(u',');
}

// The report's content, or the rule it breaks in `problem`.
std::optional<Report> readReport(const QByteArray &body, QString *problem)
{
    // A stateless decoder makes hasError reflect this body alone, so invalid bytes are refused
    // instead of being passed on as replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (utf8.hasError()) {
        *problem = QStringLiteral("the body is not UTF-8");
        return std::nullopt;
    }
    QDomDocument document;
    QString parseError;
    // The parser's message is appended so the error reply says where the XML went wrong.
    if (!document.setContent(text, &parseError)) {
        *problem = QStringLiteral("the body is not XML: ") + parseError;
        return std::nullopt;
    }
    const QDomElement root = document.documentElement();
    // The root must have exactly Header then PrintReportRequest, no more and in that order; that
    // is what lets firstChildElement and nextSiblingElement below land on them.
    if (root.tagName() != u"QuorvaneRequest" || childElementNames(root) != u"Header,PrintReportRequest") {
        *problem = QStringLiteral("expected QuorvaneRequest with Header and PrintReportRequest");
        return std::nullopt;
    }
    const QDomElement header = root.firstChildElement();
    // Only the presence of each attribute is checked; its value is never compared.
    for (const char *name : {"LanguageCode", "PartnerID", "PartnerPassword"})
        if (!header.hasAttribute(QLatin1String(name))) {
            *problem = QStringLiteral("Header has no %1").arg(QLatin1String(name));
            return std::nullopt;
        }
    const QDomElement request = header.nextSiblingElement();
    for (const char *name : {"reference", "type", "printer", "printerVersion"})
        if (!request.hasAttribute(QLatin1String(name))) {
            *problem = QStringLiteral("PrintReportRequest has no %1").arg(QLatin1String(name));
            return std::nullopt;
        }

    // Failures start empty and are filled only by the loop below, which finds children only for a
    // PARTIAL report.
    Report report{
        request.attribute(QStringLiteral("reference")), request.attribute(QStringLiteral("type")), {}};
    if (report.type != u"OK" && report.type != u"PARTIAL" && report.type != u"ALL") {
        *problem = QStringLiteral("unknown type \"%1\"").arg(report.type);
        return std::nullopt;
    }
    const bool partial = report.type == u"PARTIAL";
    // A PARTIAL report needs exactly one child, Failures, and OK or ALL must have none. For
    // example, an OK report with a Failures child gives "Failures", which does not equal "", so it
    // is refused.
    if (childElementNames(request) != (partial ? u"Failures" : u"")) {
        *problem = partial ? QStringLiteral("a PARTIAL report needs one Failures element")
                           : QStringLiteral("only a PARTIAL report has Failures");
        return std::nullopt;
    }
    // For OK or ALL this is a null element, whose first child is null too, so the loop runs zero
    // times.
    const QDomElement failures = request.firstChildElement();
    for (QDomElement f = failures.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        // Every child of Failures must be a CouponPrintFailure carrying couponId. An empty
        // Failures is accepted and lists no failures.
        if (f.tagName() != u"CouponPrintFailure" || !f.hasAttribute(QStringLiteral("couponId"))) {
            *problem = QStringLiteral("Failures holds %1 without couponId").arg(f.tagName());
            return std::nullopt;
        }
        report.failures << f.attribute(QStringLiteral("couponId"));
    }
    return report;
}

// Renders a JSON value as coupon attribute text; booleans, null, arrays and objects set ok to
// false. Integral numbers go through qint64 because QString::number(double) keeps six significant
// digits: 1234567 would otherwise print as "1.23457e+06".
QString attributeText(const QJsonValue &value, bool *ok)
{
    *ok = true;
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // A fractional number such as 2.5 gives "2.5".
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    *ok = false;
    return {};
}

// Turns one JSON coupon object into a Coupon. Attributes take QJsonObject's iteration order, which
// is sorted by key, and "magstripe" becomes the element's text instead of an attribute.
std::optional<StubBookings::Coupon> couponFromJson(const QJsonValue &value, QString *error)
{
    if (!value.isObject()) {
        *error = QStringLiteral("a coupon is not an object");
        return std::nullopt;
    }
    StubBookings::Coupon coupon;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A null magstripe is skipped, leaving it unset, so fetchDocument writes an empty Coupon
        // element. A null under any other key fails below.
        if (it.key() == u"magstripe" && it.value().isNull())
            continue;
        bool ok = false;
        const QString text = attributeText(it.value(), &ok);
        if (!ok) {
            *error = QStringLiteral("coupon attribute %1 is not a string or number").arg(it.key());
            return std::nullopt;
        }
        if (it.key() == u"magstripe")
            coupon.magstripe = text;
        else
            coupon.attributes.append({it.key(), text});
    }
    return coupon;
}

// Accepts only an object with exactly the keys "coupons" and "reference". keys() returns them
// sorted, which is why they appear in that order in the comparison; an extra key or a missing one
// fails with the same sentence.
std::optional<StubBookings::Booking> bookingFromJson(const QJsonValue &value, QString *error)
{
    // toObject on a non-object gives an empty object, so the isObject test in the condition still
    // refuses it.
    const QJsonObject object = value.toObject();
    const QStringList keys = object.keys();
    if (!value.isObject() || !object.value(u"reference").isString() || !object.value(u"coupons").isArray() ||
        keys != QStringList{QStringLiteral("coupons"), QStringLiteral("reference")}) {
        *error = QStringLiteral("a booking is an object of \"reference\" (text) and \"coupons\" (a list)");
        return std::nullopt;
    }
    StubBookings::Booking booking{object.value(u"reference").toString(), {}};
    if (booking.reference.isEmpty()) {
        *error = QStringLiteral("a booking has an empty reference");
        return std::nullopt;
    }
    for (const QJsonValue &c : object.value(u"coupons").toArray()) {
        std::optional<StubBookings::Coupon> coupon = couponFromJson(c, error);
        if (!coupon) {
            *error = booking.reference + QStringLiteral(": ") + *error;
            return std::nullopt;
        }
        booking.coupons.append(std::move(*coupon));
    }
    return booking;
}

} // namespace

// The value of the first attribute named "id", or an empty string. Coupons without an id therefore
// all share the empty id in the printed set.
QString StubBookings::Coupon::id() const
{
    for (const auto &a : attributes)
        if (a.first == u"id")
            return a.second;
    return {};
}

// insert replaces any entry with the same folded key, and the printed set starts empty, so
// re-adding a booking forgets what was reported printed.
void StubBookings::add(const Booking &booking)
{
    entries.insert(key(booking.reference), Entry{booking, std::nullopt, {}});
}

// A raw entry keeps its reference but has no coupons; fetch returns the document itself.
void StubBookings::addRaw(const QString &reference, const QByteArray &document)
{
    entries.insert(key(reference), Entry{Booking{reference, {}}, document, {}});
}

// Appends one file's entries to loaded and never touches the table, which is why it can be const.
// If it fails partway, the caller discards loaded.
bool StubBookings::loadFile(const QString &path, QList<Entry> *loaded, QString *error) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    const QFileInfo info(path);
    // For REF.xml, the file name minus its four-character ".xml" is the reference and the bytes
    // are the raw reply, so "ABC.xml" serves reference "ABC".
    if (info.suffix() == u"xml") {
        loaded->append(Entry{Booking{info.fileName().chopped(4), {}}, bytes, {}});
        return true;
    }
    // Every other suffix is parsed as JSON. load passes only .xml and .json files, but amend
    // passes its path whatever the suffix.
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
    if (json.isNull()) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    // A top-level object is a single booking and is wrapped in a one-element list; an array is a
    // list of bookings.
    const QJsonArray list = json.isArray() ? json.array() : QJsonArray{json.object()};
    for (const QJsonValue &value : list) {
        std::optional<Booking> booking = bookingFromJson(value, error);
        if (!booking) {
            *error = QStringLiteral("%1: %2").arg(path, *error);
            return false;
        }
        loaded->append(Entry{std::move(*booking), std::nullopt, {}});
    }
    return true;
}

bool StubBookings::load(const QString &path, QString *error)
{
    QStringList files;
    const QFileInfo info(path);
    // For a folder, only regular files matching *.xml or *.json are read, in name order, so the
    // first error reported is the same from run to run. Subfolders are not read.
    if (info.isDir()) {
        for (const QFileInfo &f : QDir(path).entryInfoList(
                 {QStringLiteral("*.xml"), QStringLiteral("*.json")}, QDir::Files, QDir::Name))
            files << f.filePath();
    } else {
        if (info.suffix() != u"xml" && info.suffix() != u"json") {
            *error = QStringLiteral("%1: bookings are .xml or .json files").arg(path);
            return false;
        }
        files << path;
    }
    QList<Entry> loaded;
    for (const QString &file : files)
        if (!loadFile(file, &loaded, error))
            return false;
    // Refuses a reference given twice across the files, or one already served, comparing folded
    // keys, so "abc" and "ABC" clash.
    QSet<QString> seen;
    for (const Entry &e : loaded) {
        const QString k = key(e.booking.reference);
        if (seen.contains(k) || entries.contains(k)) {
            *error = QStringLiteral("%1: booking %2 is given twice").arg(path, e.booking.reference);
            return false;
        }
        seen.insert(k);
    }
    // Reached only when every file was read and no reference clashed, so a failing load adds
    // nothing.
    for (const Entry &e : loaded)
        entries.insert(key(e.booking.reference), e);
    return true;
}

bool StubBookings::amend(const QString &path, QString *error)
{
    QList<Entry> loaded;
    if (!loadFile(path, &loaded, error))
        return false;
    // Every reference must already be served before any entry changes, so a failing amend leaves
    // the table as it was.
    for (const Entry &e : std::as_const(loaded)) {
        if (!entries.contains(key(e.booking.reference))) {
            *error = QStringLiteral("%1: booking %2 is not served yet").arg(path, e.booking.reference);
            return false;
        }
    }
    for (Entry &e : loaded) {
        Entry &served = entries[key(e.booking.reference)];
        // The replacement takes over the old printed set: coupons reported printed before the
        // amendment stay printed.
        e.printed = std::move(served.printed);
        served = std::move(e);
    }
    return true;
}

QByteArray StubBookings::fetch(const QString &reference) const
{
    const auto it = entries.constFind(key(reference));
    if (it == entries.cend())
        return errorDocument(notFound);
    // A raw entry is returned byte for byte, whatever reports came before.
    if (it->raw)
        return *it->raw;
    // Coupons whose id is in the printed set are left out: coupons 1, 2 and 3 with printed {2}
    // serve 1 and 3.
    QList<Coupon> left;
    for (const Coupon &c : it->booking.coupons)
        if (!it->printed.contains(c.id()))
            left << c;
    // Only a booking that has coupons can be "already printed". One with none gets a
    // FetchCouponsResponse with no Coupon elements, and the reply carries the booking's stored
    // reference, not the requested spelling.
    if (left.isEmpty() && !it->booking.coupons.isEmpty())
        return errorDocument(alreadyPrinted);
    return fetchDocument(it->booking.reference, left);
}

QByteArray StubBookings::report(const QString &pathReference, const QByteArray &contentType,
                                const QByteArray &body, bool apply)
{
    // The prefix test runs on the lower-cased value, so "Application/XML; charset=utf-8" passes.
    if (!contentType.toLower().startsWith("application/xml"))
        return errorDocument(QStringLiteral("Invalid print report: the content type is not application/xml"));
    QString problem;
    const std::optional<Report> report = readReport(body, &problem);
    if (!report)
        return errorDocument(QStringLiteral("Invalid print report: ") + problem);
    // The body's reference must match the one in the path, ignoring case.
    if (report->reference.compare(pathReference, Qt::CaseInsensitive) != 0)
        return errorDocument(QStringLiteral("Invalid print report: reference %1 posted to %2")
                                 .arg(report->reference, pathReference));
    const auto it = entries.find(key(pathReference));
    if (it == entries.end())
        return errorDocument(notFound);
    // Type ALL clears the printed set, for raw entries too, and gets its own reply text.
    if (report->type == u"ALL") {
        if (apply)
            it->printed.clear();
        return reportResponseDocument(QStringLiteral("Coupons reset."));
    }
    // Raw entries have no coupons and are skipped. Under Latest the set is cleared first, so this
    // report alone decides: with coupons 1, 2 and 3, printed {1,2}, and a PARTIAL report failing
    // 1, Latest gives {2,3} and AddingUp gives {1,2,3}.
    if (apply && !it->raw) {
        if (reportReading == ReportReading::Latest)
            it->printed.clear();
        for (const Coupon &c : it->booking.coupons)
            if (!report->failures.contains(c.id()))
                it->printed.insert(c.id());
    }
    // With apply false the same reply is built but nothing changes.
    return reportResponseDocument(QStringLiteral("Print report accepted."));
}

std::optional<StubBookings::ReportReading> StubBookings::reportReadingNamed(const QString &name)
{
    if (name == u"adding-up")
        return ReportReading::AddingUp;
    if (name == u"latest")
        return ReportReading::Latest;
    return std::nullopt;
}

QStringList StubBookings::printedCoupons(const QString &reference) const
{
    // value() on an unknown reference gives a default Entry, so the result is an empty list. Ids
    // sort as strings, so "10" comes before "9".
    QStringList ids = entries.value(key(reference)).printed.values();
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Attributes are written in the Coupon's order. Auto-formatting is off by default, so no
// whitespace appears between elements, and writeEndDocument closes every open element.
QByteArray StubBookings::fetchDocument(const QString &reference, const QList<Coupon> &coupons)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("QuorvaneResponse"));
    xml.writeStartElement(QStringLiteral("FetchCouponsResponse"));
    xml.writeAttribute(QStringLiteral("reference"), reference);
    for (const Coupon &c : coupons) {
        xml.writeStartElement(QStringLiteral("Coupon"));
        for (const auto &a : c.attributes)
            xml.writeAttribute(a.first, a.second);
        if (c.magstripe)
            xml.writeCharacters(*c.magstripe);
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return out;
}

QByteArray StubBookings::errorDocument(const QString &text)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("QuorvaneResponse"));
    xml.writeStartElement(QStringLiteral("ErrorResponse"));
    xml.writeTextElement(QStringLiteral("Message"), text);
    xml.writeEndDocument();
    return out;
}

QByteArray StubBookings::reportResponseDocument(const QString &text)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("QuorvaneResponse"));
    // The attribute written next belongs to this empty element.
    xml.writeEmptyElement(QStringLiteral("PrintReportResponse"));
    xml.writeAttribute(QStringLiteral("response"), text);
    xml.writeEndDocument();
    return out;
}

QString StubBookings::jsonSyntax()
{
    return QStringLiteral(
        "Bookings (--bookings FILE or FOLDER of .xml and .json files):\n"
        "  REF.xml is the fetch reply for REF, served byte for byte (no printed coupons kept).\n"
        "  A .json file holds one booking or a list of them:\n"
        "    [{\"reference\": \"ABCDE12345\",\n"
        "      \"coupons\": [{\"id\": \"1\", \"type\": \"FARE\", \"ccstFormat\": \"X10\", ...,\n"
        "                   \"magstripe\": \"0110...\"}]}]\n"
        "  Each coupon's keys but \"magstripe\" become its attributes, values text or numbers;\n"
        "  \"magstripe\" is its text (absent or null: an empty element). References match\n"
        "  ignoring case. A report of type OK or PARTIAL (--reports adding-up, the default)\n"
        "  adds every coupon but the listed failures to the booking's printed coupons, or\n"
        "  (--reports latest) makes them the booking's printed coupons: its latest\n"
        "  acknowledged report is its word. A later fetch serves the coupons not printed,\n"
        "  or \"Booking already printed\". A report of type ALL (coupon reset) forgets the\n"
        "  booking's printed coupons.\n"
        "Replies (status 200, application/xml, UTF-8, no whitespace between elements):\n"
        "  <QuorvaneResponse><FetchCouponsResponse reference=\"REF\"><Coupon id=\"1\" ...>0110</Coupon>\n"
        "  ...</FetchCouponsResponse></QuorvaneResponse>\n"
        "  <QuorvaneResponse><ErrorResponse><Message>TEXT</Message></ErrorResponse></QuorvaneResponse>\n"
        "  <QuorvaneResponse><PrintReportResponse response=\"Print report accepted.\"/></QuorvaneResponse>\n"
        "  (\"Coupons reset.\" for type ALL). Service requests need x-api-key, Authorization and\n"
        "  User-Agent, each once; a bad report gets \"Invalid print report: \" and the rule broken.\n");
}
