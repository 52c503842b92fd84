/*
 * Builds coupon database fixtures for ticket-rendering tests. createDatabase makes a fresh keyed
 * database file with the schema. insertRepresentative looks a format up in formatIDs, ensures a
 * Jobs row, inserts the format's rows from couponsOf through insertCoupon, and reads them back
 * ordered by OrderNumber. insertCoupon fills in defaults from one file-wide counter that every
 * insert shares. serviceCoupon turns a selected record into a ServiceCoupon using BookingStore's
 * column list.
 */
#include "CouponFixtures.h"

#include "core/Schema.h"
#include "service/BookingStore.h"

#include <QFile>

namespace CouponFixtures {

namespace {

using namespace Qt::Literals::StringLiterals;

// Every insertCoupon call takes the next value, and nothing here resets it, so OrderNumber and
// default Ids keep rising across databases in one test run. Rows inserted later sort later in
// selectCoupons.
int nextOrderNumber = 1;

// Each override key replaces or adds its value, and a null QVariant override still replaces, as
// X10 does for RestrictionCode. base is taken by value, so the caller's map is left unchanged.
QVariantMap merged(QVariantMap base, const QVariantMap &overrides)
{
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Distinct bits per format, so a test sees whose stripe was printed.
QString stripeBits(int formatIndex)
{
    // The stripe is "1011", then the format index as four bits with the highest bit first, then a
    // fixed 16-bit tail. For example, index 11 gives 1011 1011 followed by the tail. The 15
    // formats use indexes 0 to 14, which fit in four bits.
    QString bits = u"1011"_s;
    for (int bit = 3; bit >= 0; --bit)
        bits += (formatIndex >> bit) & 1 ? u'1' : u'0';
    return bits + u"0110000111110000"_s;
}

// Builds one fare row with fixed values, where only the format and description vary. Callers
// adjust other columns through merged.
QVariantMap fare(const QString &formatID, const QString &description)
{
    return {
        {u"CcstFormat"_s, formatID},
        {u"Type"_s, u"FARE"_s},
        {u"TicketNumber"_s, u"12345"_s},
        {u"Machine"_s, u"678"_s},
        {u"Nlc"_s, u"1234"_s},
        {u"Window"_s, u"01"_s},
        {u"Adults"_s, u"ONE"_s},
        {u"Children"_s, u"ZERO"_s},
        {u"TicketClass"_s, u"STD"_s},
        {u"TravelDirection"_s, u"OUT"_s},
        {u"Route"_s, u"ANY PERMITTED"_s},
        {u"RestrictionCode"_s, u"1A"_s},
        {u"ViaLondon"_s, u"FALSE"_s},
        {u"DateOfIssue"_s, u"07\u00B7JAN\u00B722"_s},
        {u"DateOfTravel"_s, u"07-JAN-22"_s},
        {u"ValidFrom"_s, u"07\u00B7JAN\u00B722"_s},
        {u"ValidUntil"_s, u"06\u00B7FEB\u00B722"_s},
        {u"Price"_s, u"1250"_s},
        {u"Mop"_s, u"CC"_s},
        {u"Origin"_s, u"READING"_s},
        {u"Destination"_s, u"LONDON TERMINALS"_s},
        {u"OjpOrigin"_s, u"Reading"_s},
        {u"OjpDestination"_s, u"London Paddington"_s},
        {u"TicketDescription"_s, description},
        {u"ValidityDescription"_s, u"VALID AS ADVERTISED"_s},
        {u"IssueDateTime"_s, u"2022-01-07 09:05:00"_s},
        {u"AdvanceIssueIndicator"_s, u"FALSE"_s},
        {u"NumberOfPassengers"_s, u"1"_s},
    };
}

// The seat number is 40 plus the coupon number, so coupon 3 gets seat 43 and each coupon of a
// booking prints a different seat.
QVariantMap reservation(const QString &formatID, const QString &ticketNumber, int couponNumber, int coupons)
{
    return {
        {u"CcstFormat"_s, formatID},
        {u"Type"_s, u"MAND_SEAT"_s},
        {u"TicketNumber"_s, ticketNumber},
        {u"AccompanyingTicket"_s, u"12345"_s},
        {u"CouponNumber"_s, QString::number(couponNumber)},
        {u"NumberOfCoupons"_s, QString::number(coupons)},
        {u"Machine"_s, u"678"_s},
        {u"Nlc"_s, u"1234"_s},
        {u"Window"_s, u"01"_s},
        {u"DateOfTravel"_s, u"07-JAN-22"_s},
        {u"DepartureTime"_s, u"10:15"_s},
        {u"TocName"_s, u"Great Western Railway"_s},
        {u"CoachIdentifier"_s, u"C"_s},
        {u"SeatNumber"_s, QString::number(40 + couponNumber)},
        {u"OjpOrigin"_s, u"Reading"_s},
        {u"OjpDestination"_s, u"London Paddington"_s},
        {u"NrsReference"_s, u"NRS123"_s},
        {u"StatusDescription"_s, u"Advance"_s},
        {u"Price"_s, u"0"_s},
        {u"Mop"_s, u"CC"_s},
        {u"IssueDateTime"_s, u"2022-01-07 09:05:00"_s},
        {u"AdvanceIssueIndicator"_s, u"TRUE"_s},
    };
}

// The coupon rows of each format, first row first; for X10 the fare.
QList<QVariantMap> couponsOf(const QString &formatID)
{
    // Matching ignores case. P02 and any unknown ID reach the final empty list.
    const QString id = formatID.toUpper();
    if (id == "X01"_L1 || id == "X05"_L1)
        return {fare(id, id == "X01"_L1 ? u"ANYTIME SINGLE"_s : u"OFF-PEAK SINGLE"_s)};
    if (id == "X03"_L1 || id == "X07"_L1)
        return {fare(id, id == "X03"_L1 ? u"ANYTIME DAY S"_s : u"OFF-PEAK DAY S"_s)};
    if (id == "X02"_L1 || id == "X04"_L1 || id == "X06"_L1 || id == "X08"_L1 || id == "X09"_L1)
        return {merged(fare(id, u"RETURN"_s), {{u"TravelDirection"_s, u"OUT"_s}})};
    if (id == "X10"_L1) {
        // RestrictionCode is set to a null QVariant rather than removed, so the key stays in the
        // row that is inserted.
        return {merged(fare(id, u"ADVANCE SINGLE"_s), {{u"AdvanceIssueIndicator"_s, u"TRUE"_s},
                                                       {u"NrsReference"_s, u"NRS123"_s},
                                                       {u"RestrictionCode"_s, QVariant()}})};
    }
    if (id == "X11"_L1)
        // The second ticket of a four-coupon booking, so the two rows differ
        // in every value a ticket prints.
        return {reservation(id, u"33333"_s, 3, 4), reservation(id, u"33334"_s, 4, 4)};
    if (id == "B2"_L1) {
        return {
            merged(fare(id, u"DAY TRAVELCARD"_s), {{u"Type"_s, u"TC_FARE"_s},
                                                   {u"Route"_s, u"LONDON ZONES 1-6"_s},
                                                   {u"ValidityDescription"_s, u"VALID ON DATE SHOWN"_s}})};
    }
    if (id == "G"_L1) {
        return {merged(reservation(id, u"44444"_s, 1, 1), {{u"SeatNumber"_s, u"12, 13"_s},
                                                           {u"StatusDescription"_s, u"1 OF 1"_s},
                                                           {u"AdvanceIssueIndicator"_s, u"FALSE"_s}})};
    }
    if (id == "K1"_L1) {
        return {merged(fare(id, u"WEEKEND FIRST"_s), {{u"Type"_s, u"SUPPLEMENT"_s},
                                                      {u"TicketNumber"_s, u"55555"_s},
                                                      {u"TicketClass"_s, u"1ST"_s},
                                                      {u"ShortTicketDescription"_s, u"FIRST UPGRADE"_s},
                                                      {u"AccompanyingTicket"_s, u"12345"_s},
                                                      {u"DirectionCode"_s, u"S"_s},
                                                      {u"NrsReference"_s, u"NRS123"_s},
                                                      {u"Price"_s, u"2500"_s}})};
    }
    return {};
}

// The select comes first so that several representatives for one jobId share one Jobs row. The
// function returns false only when the select or the insert fails.
bool ensureJob(BramholtDb &db, int jobId, const QString &bookingRef)
{
    const std::optional<RecordSet> jobs =
        db.select(u"SELECT Job_ID FROM Jobs WHERE Job_ID = ?"_s, {QVariant(qint64(jobId))});
    if (!jobs)
        return false;
    if (jobs->recordCount() > 0)
        return true;
    return db.insertRecord(u"Jobs"_s, {u"Job_ID"_s, u"QVR_Reference"_s, u"Job_Status"_s},
                           {QVariant(qint64(jobId)), bookingRef, u"NEW"_s});
}

// Inserts the rows and returns their Ids, first row first.
std::optional<QStringList> insertRows(BramholtDb &db, const QList<QVariantMap> &rows, int jobId,
                                      const QString &idPrefix, const QString &magstripe)
{
    // Ids are the prefix plus "-1", "-2", and so on, in row order.
    QStringList ids;
    QString stripe = magstripe;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString id = idPrefix + u'-' + QString::number(i + 1);
        const QVariantMap row = merged(
            rows.at(i), {{u"Id"_s, id}, {u"Job_ID"_s, QVariant(qint64(jobId))}, {u"Magstripe"_s, stripe}});
        // Later rows carry the inverted bits, so a ticket read from the wrong row shows it.
        for (QChar &bit : stripe)
            bit = bit == u'0' ? u'1' : u'0';
        // Stops at the first failed insert, and rows already inserted stay in the database. The
        // stripe is inverted after every row, so the rows alternate: the first gets the bits as
        // given, the second the inverse, the third the original again.
        if (!insertCoupon(db, row))
            return std::nullopt;
        ids << id;
    }
    return ids;
}

} // namespace

std::unique_ptr<BramholtDb> createDatabase(const QString &filePath, QString *error)
{
    // Removing the old file first makes every call start from an empty database. On a schema
    // failure, the error text goes to error when it is given, and the function returns null.
    QFile::remove(filePath);
    auto db = std::make_unique<BramholtDb>(filePath);
    db->setEncryptionKey(QLatin1String(kDatabaseKey));
    if (!db->createWithSchema()) {
        if (error)
            *error = db->errorMessage();
        return nullptr;
    }
    return db;
}

bool insertCoupon(BramholtDb &db, const QVariantMap &columns)
{
    // The order is taken before merging, so the default Id is "C" followed by the order number.
    // columns can override Id and Job_ID, as insertRows does, but OrderNumber comes from the
    // counter unless columns supply one.
    const int order = nextOrderNumber++;
    const QVariantMap row = merged({{u"Job_ID"_s, QVariant(qint64(1))},
                                    {u"Print_Status"_s, u"TO_BE_PRINTED"_s},
                                    {u"Id"_s, u"C"_s + QString::number(order)},
                                    {u"OrderNumber"_s, QVariant(qint64(order))}},
                                   columns);
    return db.insertRecord(u"Coupons"_s, row.keys(), row.values());
}

std::optional<RecordSet> selectCoupons(BramholtDb &db, const QStringList &ids)
{
    // Avoids building an empty IN list. WHERE 0 matches no row, so the result has the columns but
    // no records.
    if (ids.isEmpty())
        return db.select(u"SELECT * FROM Coupons WHERE 0"_s);
    // Puts one placeholder per id, so three ids give "?, ?, ?", bound in the same order as params.
    const QString placeholders = QStringList(QList<QString>(ids.size(), u"?"_s)).join(u", ");
    QVariantList params;
    for (const QString &id : ids)
        params << id;
    return db.select(u"SELECT * FROM Coupons WHERE Id IN ("_s + placeholders + u") ORDER BY OrderNumber"_s,
                     params);
}

QVariantMap readCoupon(BramholtDb &db, const QString &id)
{
    // Returns an empty map when the select fails or finds no row with that Id. Otherwise it copies
    // each column's field value from the record set.
    QVariantMap row;
    std::optional<RecordSet> rows = selectCoupons(db, {id});
    if (!rows || rows->recordCount() == 0)
        return row;
    for (const QString &column : rows->columns())
        row.insert(column, rows->field(column));
    return row;
}

QVariantMap couponColumns(const QString &formatID)
{
    // Gives the first row of the format, or an empty map for P02 or an unknown format.
    const QList<QVariantMap> rows = couponsOf(formatID);
    return rows.isEmpty() ? QVariantMap() : rows.first();
}

const QStringList &formatIDs()
{
    // The order of this list matters, because a format's index here sets its stripe bits.
    // Reordering it changes every expected stripe.
    static const QStringList ids = {u"P02"_s, u"X01"_s, u"X02"_s, u"X03"_s, u"X04"_s,
                                    u"X05"_s, u"X06"_s, u"X07"_s, u"X08"_s, u"X09"_s,
                                    u"X10"_s, u"X11"_s, u"B2"_s,  u"G"_s,   u"K1"_s};
    return ids;
}

std::optional<Representative> insertRepresentative(BramholtDb &db, const QString &formatID, int jobId)
{
    const qsizetype index = formatIDs().indexOf(formatID.toUpper());
    if (index < 0)
        return std::nullopt;
    Representative r;
    r.formatID = formatIDs().at(index);
    // P02 gets only a booking reference, with no job, rows or stripe inserted.
    if (r.formatID == "P02"_L1) {
        r.bookingRef = u"TEST"_s;
        return r;
    }
    r.bookingRef = u"QVR"_s + QString::number(jobId);
    r.magstripe = stripeBits(int(index));
    // For example, jobId 7 with X11 gives the prefix "J7-X11" and the Ids "J7-X11-1" and
    // "J7-X11-2".
    const QString prefix = u"J"_s + QString::number(jobId) + u'-' + r.formatID;
    if (!ensureJob(db, jobId, r.bookingRef))
        return std::nullopt;
    const std::optional<QStringList> ids = insertRows(db, couponsOf(r.formatID), jobId, prefix, r.magstripe);
    if (!ids)
        return std::nullopt;
    r.couponIds = *ids;
    r.couponRows = selectCoupons(db, r.couponIds);
    // The companion uses stripeBits(11), the index of X11 in formatIDs, and Ids ending in "-R-1",
    // so it is told apart from the fare's own row.
    if (r.formatID == "X10"_L1) {
        // The fare's one companion reservation, as the print run's query finds it.
        const std::optional<QStringList> companion = insertRows(db, {reservation(u"X11"_s, u"12346"_s, 1, 1)},
                                                                jobId, prefix + u"-R"_s, stripeBits(11));
        if (!companion)
            return std::nullopt;
        r.relatedCoupons = selectCoupons(db, *companion);
        if (!r.relatedCoupons)
            return std::nullopt;
    }
    // couponRows is checked only here, after any X10 companion rows have been inserted. A failed
    // select therefore still leaves all inserted rows in the database.
    if (!r.couponRows)
        return std::nullopt;
    return r;
}

ServiceCoupon serviceCoupon(const RecordSet &rows)
{
    ServiceCoupon coupon;
    // Only columns with a non-empty value become attributes, in the order of couponFields. A blank
    // Magstripe leaves the coupon's magstripe untouched.
    for (const BookingStore::CouponField &field : BookingStore::couponFields()) {
        const QString value = rows.field(field.column);
        if (!value.isEmpty())
            coupon.attributes.append({field.attribute, value});
    }
    const QString stripe = rows.field(u"Magstripe"_s);
    if (!stripe.isEmpty())
        coupon.magstripe = stripe;
    return coupon;
}

} // namespace CouponFixtures
