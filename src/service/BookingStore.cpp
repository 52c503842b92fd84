/*
 * Stores a booking reply as one Jobs row and one Coupons row per child node of the response, all
 * inside one database transaction. couponFields lists the reply's attribute names with their
 * columns. couponColumns, insertCouponSql and attributeSlots are each built from it once, on first
 * use, so the column order, the placeholders and the value slots always line up. couponValues
 * turns one coupon node into the bound values, and store inserts the job, reads back its key and
 * inserts every coupon under that key.
 */
#include "service/BookingStore.h"

#include "core/BramholtDb.h"

#include <QHash>
#include <QLocale>

#include <sqlcipher/sqlite3.h>

namespace BookingStore {

namespace {

// Job_ID and Print_Status, the attribute columns, then Magstripe: one
// statement for every coupon, Magstripe bound NULL when there is no content.
constexpr qsizetype kFirstAttributeColumn = 2;

// The order is Job_ID, Print_Status, the 48 fields in couponFields order, then Magstripe: 51
// columns, and kFirstAttributeColumn depends on the first two staying first.
const QStringList &couponColumns()
{
    static const QStringList columns = [] {
        QStringList names{QStringLiteral("Job_ID"), QStringLiteral("Print_Status")};
        for (const CouponField &field : couponFields())
            names << field.column;
        names << QStringLiteral("Magstripe");
        return names;
    }();
    return columns;
}

// One constant statement for every coupon, so it is prepared once and only
// the values change; every value is bound.
const QString &insertCouponSql()
{
    static const QString sql = [] {
        const QStringList &columns = couponColumns();
        // One "?" per column, 51 in all, so the placeholder count always matches couponValues'
        // list of the same length.
        return QStringLiteral("INSERT INTO Coupons (%1) VALUES (%2)")
            .arg(columns.join(QStringLiteral(", ")),
                 QStringList(QList<QString>(columns.size(), QStringLiteral("?"))).join(QStringLiteral(", ")));
    }();
    return sql;
}

// Attribute name (exact, XML names are case-sensitive) to its value slot.
const QHash<QString, qsizetype> &attributeSlots()
{
    static const QHash<QString, qsizetype> slots = [] {
        QHash<QString, qsizetype> map;
        const QList<CouponField> &fields = couponFields();
        for (qsizetype i = 0; i < fields.size(); ++i)
            map.insert(fields.at(i).attribute, kFirstAttributeColumn + i);
        return map;
    }();
    return slots;
}

QVariantList couponValues(const QString &jobId, const ReplyReader::Node &coupon)
{
    const QStringList &columns = couponColumns();
    // Every slot starts as an empty string, so an attribute the coupon does not carry is stored as
    // "" rather than NULL.
    QVariantList values(columns.size(), QVariant(QStringLiteral("")));
    values[0] = jobId;
    values[1] = QStringLiteral("TO_BE_PRINTED");
    const QHash<QString, qsizetype> &slots = attributeSlots();
    for (const auto &[name, value] : coupon.attributes) {
        const auto slot = slots.constFind(name);
        // Attributes with no column in couponFields are dropped without error.
        if (slot != slots.cend())
            values[*slot] = value;
    }
    // Only the first child's value is kept; any further children of the coupon are not stored.
    const ReplyReader::Node *content = coupon.firstChild();
    values.last() = content ? QVariant(content->value) : QVariant();
    return values;
}

} // namespace

const QList<CouponField> &couponFields()
{
    static const QList<CouponField> fields = [] {
        // The attribute's column is its name with a capital, but for three.
        const char *const attributes[] = {"reservationsRequired",
                                          "statusDescription",
                                          "coachIdentifier",
                                          "couponNumber",
                                          "dateOfIssue",
                                          "dateOfTravel",
                                          "departureTime",
                                          "nrsRef",
                                          "numberOfCoupons",
                                          "numberOfPassengers",
                                          "seatNumber",
                                          "type",
                                          "adults",
                                          "accompanyingTicket",
                                          "advanceIssueIndicator",
                                          "children",
                                          "destination",
                                          "capriCode",
                                          "isChild",
                                          "mop",
                                          "nlcDestination",
                                          "nlcOrigin",
                                          "origin",
                                          "price",
                                          "route",
                                          "routeCode",
                                          "ticketClass",
                                          "ticketDescription",
                                          "ticketNumber",
                                          "travelDirection",
                                          "validFrom",
                                          "validityDescription",
                                          "validUntil",
                                          "viaLondon",
                                          "nlc",
                                          "machine",
                                          "window",
                                          "id",
                                          "ccstFormat",
                                          "restrictionCode",
                                          "ojpOrigin",
                                          "ojpDestination",
                                          "orderNumber",
                                          "serviceID",
                                          "toc",
                                          "shortTicketDescription",
                                          "directionCode",
                                          "issueDateTime"};
        const QHash<QString, QString> ownNames = {{QStringLiteral("nrsRef"), QStringLiteral("NrsReference")},
                                                  {QStringLiteral("serviceID"), QStringLiteral("ServiceId")},
                                                  {QStringLiteral("toc"), QStringLiteral("TocName")}};
        QList<CouponField> list;
        for (const char *name : attributes) {
            const QString attribute = QString::fromLatin1(name);
            QString column = ownNames.value(attribute);
            if (column.isEmpty())
                column = attribute.left(1).toUpper() + attribute.mid(1);
            list.append({attribute, column});
        }
        return list;
    }();
    return fields;
}

QString printDateTime(const QDateTime &at)
{
    const QDate date = at.date();
    // Day and month are not padded and the time follows the system locale's short form, so 7
    // January 2022 at 09:05 gives "7-1-2022 " followed by that locale's time text.
    return QStringLiteral("%1-%2-%3 %4")
        .arg(date.day())
        .arg(date.month())
        .arg(date.year())
        .arg(QLocale::system().toString(at.time(), QLocale::ShortFormat));
}

bool store(BramholtDb &db, const ReplyReader::Node &response, const QDateTime &at, qint64 *jobId)
{
    QString key;
    const bool stored = db.inOwnTransaction([&] {
        if (!db.insertRecord(QStringLiteral("Jobs"),
                             {QStringLiteral("Job_Status"), QStringLiteral("QVR_Reference"),
                              QStringLiteral("PrintDateTime")},
                             {QStringLiteral("NEW"), response.attribute(u"reference"), printDateTime(at)}))
            return false;
        // The key of the row just inserted: nothing else inserts jobs while
        // this transaction is open.
        const std::optional<RecordSet> keyRow = db.select(QStringLiteral("SELECT MAX(Job_ID) FROM Jobs"));
        if (!keyRow)
            return false;
        // SQLite names the result column after the expression, hence the key is read under
        // "MAX(Job_ID)".
        key = keyRow->field(QStringLiteral("MAX(Job_ID)"));
        if (key.isEmpty())
            return db.setError(SQLITE_ERROR, QStringLiteral("the new job has no key"));
        // Every child of the response is stored as a coupon, each under the same job key.
        for (const ReplyReader::Node &coupon : response.children) {
            if (!db.execute(insertCouponSql(), couponValues(key, coupon)))
                return false;
        }
        return true;
    });
    // The key is written only when storing succeeded and the caller asked for it, converted from
    // its text form.
    if (stored && jobId)
        *jobId = key.toLongLong();
    return stored;
}

} // namespace BookingStore
