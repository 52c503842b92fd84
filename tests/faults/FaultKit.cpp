/*
 * Builds the fault matrix's booking file from the demo bookings and reads back what each booking
 * came to. writeBookings copies the first demo coupon of each format and stamps it with an id and
 * a stripe taken from its place, through couponId and stripe, which expectations reuse. mark is
 * taken before a booking is entered and seen after it, filling tickets, messages, status line and
 * controls. addRecords then fills every outcome's coupons, job and reports from the database and
 * the service's record in one pass.
 */
#include "FaultKit.h"

#include "ui/MainWindow.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

namespace FaultKit {

namespace {

// seen drops this when it is the first message after the mark, so an outcome holds only what
// followed it.
const QString kPrintQuestion =
    QStringLiteral("Are you sure you want to print the coupons for this reference?");

QString twoDigits(int n, int base)
{
    // Pads to two digits in `base`, upper case: 11 in base 16 gives "0B", 7 in base 10 gives "07".
    return QStringLiteral("%1").arg(n, 2, base, QLatin1Char('0')).toUpper();
}

QString bitsOf(const QString &hex)
{
    // Four binary digits per hex digit, most significant first: "FA" gives "11111010".
    QString bits;
    for (QChar digit : hex)
        bits += QStringLiteral("%1").arg(QString(digit).toInt(nullptr, 16), 4, 2, QLatin1Char('0'));
    return bits;
}

// The first demo coupon of each format.
QHash<QString, QJsonObject> templates()
{
    // Empty when the file cannot be opened or holds no array; writeBookings then gives empty for
    // any coupon.
    QFile file(SystemRigPrograms::demoData() + QStringLiteral("/bookings.json"));
    QHash<QString, QJsonObject> byFormat;
    if (!file.open(QIODevice::ReadOnly))
        return byFormat;
    for (const QJsonValue &booking : QJsonDocument::fromJson(file.readAll()).array()) {
        for (const QJsonValue &coupon : booking.toObject().value(u"coupons").toArray()) {
            const QString format = coupon.toObject().value(u"ccstFormat").toString();
            // Only the first coupon seen for a format is kept, in file order.
            if (!byFormat.contains(format))
                byFormat.insert(format, coupon.toObject());
        }
    }
    return byFormat;
}

QString reportLine(const QJsonObject &record)
{
    const TakenReport report = SystemRig::readReport(record.value(u"body").toString());
    // Built as "TYPE [failed ids]: status [fault]": PARTIAL with failed id 90102 and status 200
    // gives "PARTIAL 90102: 200", the form acceptedReport makes.
    QString line = report.type;
    if (!report.failed.isEmpty())
        line += u' ' + report.failed.join(u' ');
    line += QStringLiteral(": %1").arg(record.value(u"status").toInt());
    const QString fault = record.value(u"fault").toString();
    if (!fault.isEmpty())
        line += u' ' + fault;
    return line;
}

} // namespace

QString couponId(int booking, int n)
{
    // Booking 3, coupon 2 gives "90302".
    return u'9' + twoDigits(booking, 10) + twoDigits(n, 10);
}

QString stripe(int booking, int n)
{
    // Booking 11, coupon 2 gives FA, 0B, 02 and then the fixed tail.
    return QStringLiteral("FA") + twoDigits(booking, 16) + twoDigits(n, 16) + QStringLiteral("5EC30D9E4F");
}

QString slotOf(const QString &format)
{
    static const QHash<QString, QString> slots{
        {QStringLiteral("X01"), QStringLiteral("B1")}, {QStringLiteral("X04"), QStringLiteral("E1")},
        {QStringLiteral("X10"), QStringLiteral("K1")}, {QStringLiteral("X11"), QStringLiteral("L1")},
        {QStringLiteral("G"), QStringLiteral("N1")},   {QStringLiteral("K1"), QStringLiteral("O1")},
    };
    return slots.value(format);
}

QString writeBookings(const QString &folder, const QList<BookingPlan> &bookings)
{
    const QHash<QString, QJsonObject> from = templates();
    QJsonArray list;
    for (qsizetype b = 0; b < bookings.size(); ++b) {
        const BookingPlan &plan = bookings.at(b);
        QJsonArray coupons;
        for (qsizetype c = 0; c < plan.coupons.size(); ++c) {
            const CouponPlan &coupon = plan.coupons.at(c);
            // One coupon whose format no demo coupon has makes the whole call give empty, and
            // nothing is written.
            if (!from.contains(coupon.format))
                return {};
            // n is the coupon's place from 1 and serves as its order and coupon number; bookings
            // count from 1 too, matching couponId and stripe.
            const int n = int(c) + 1;
            QJsonObject made = from.value(coupon.format);
            made.insert(u"id", couponId(int(b) + 1, n));
            made.insert(u"type", coupon.type);
            made.insert(u"ticketNumber", QString::number(coupon.ticket));
            made.insert(u"accompanyingTicket",
                        coupon.accompanying ? QString::number(coupon.accompanying) : QString());
            made.insert(u"orderNumber", QString::number(n));
            made.insert(u"couponNumber", QString::number(n));
            made.insert(u"magstripe", bitsOf(stripe(int(b) + 1, n)));
            coupons.append(made);
        }
        QJsonObject booking;
        booking.insert(u"reference", plan.reference);
        booking.insert(u"coupons", coupons);
        list.append(booking);
    }
    const QString path = folder + QStringLiteral("/matrix-bookings.json");
    QFile file(path);
    const QByteArray bytes = QJsonDocument(list).toJson();
    // A short write counts as failure just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QStringList Outcome::lines(const QString &label) const
{
    const QString at = label + QStringLiteral(": ");
    return {at + QStringLiteral("tickets ") + tickets.join(u' '),
            at + QStringLiteral("coupons ") + coupons.join(u' '),
            at + QStringLiteral("job ") + (job.isEmpty() ? QStringLiteral("none") : job),
            at + QStringLiteral("reports ") + reports.join(QStringLiteral(" | ")),
            at + QStringLiteral("messages ") + messages.join(QStringLiteral(" | ")),
            at + QStringLiteral("status line ") + statusLine,
            at + QStringLiteral("controls ") +
                (controlsBack ? QStringLiteral("back") : QStringLiteral("held"))};
}

QString acceptedReport(const QStringList &failed)
{
    // No failed coupons gives "OK: 200"; ids 90102 and 90103 give "PARTIAL 90102 90103: 200".
    return (failed.isEmpty() ? QStringLiteral("OK") : QStringLiteral("PARTIAL ") + failed.join(u' ')) +
           QStringLiteral(": 200");
}

Mark mark(const SystemRig &rig)
{
    return {rig.tickets().size(), rig.notifier.messages.size()};
}

Outcome seen(const SystemRig &rig, const MainWindow &window, const Mark &from)
{
    Outcome o;
    o.tickets = SystemRig::describe(rig.tickets().mid(from.tickets));
    o.messages = rig.notifier.messages.mid(from.messages);
    // Only a leading print question is dropped; one later in the list stays.
    if (!o.messages.isEmpty() && o.messages.constFirst() == kPrintQuestion)
        o.messages.removeFirst();
    o.statusLine = window.AppStatusLabel()->text();
    // Controls count as back only when all four are enabled.
    o.controlsBack = window.PrintButton()->isEnabled() && window.MainKeyboard()->isEnabled() &&
                     window.PopupMenu1()->isEnabled() && window.ReferenceField()->isEnabled();
    return o;
}

void addRecords(const SystemRig &rig, QHash<QString, Outcome> &byReference)
{
    // Coupons, job and reports are rebuilt on each call, so a second call does not add rows twice;
    // what seen filled stays.
    for (Outcome &o : byReference) {
        o.coupons.clear();
        o.job.clear();
        o.reports.clear();
    }
    QHash<QString, QStringList> jobs;
    // The LEFT JOIN gives a job with no coupons a row with an empty Id, which adds its status but
    // no coupon; the ordering lists each job's coupons by order number.
    for (const QVariantMap &row : rig.rows(QStringLiteral(
             "SELECT j.QVR_Reference, j.Job_ID, j.Job_Status, c.Id, c.Print_Status FROM Jobs j "
             "LEFT JOIN Coupons c ON c.Job_ID = j.Job_ID "
             "ORDER BY j.Job_ID, c.OrderNumber, c.rowid"))) {
        const QString reference = row.value(QStringLiteral("QVR_Reference")).toString();
        const auto o = byReference.find(reference);
        if (o == byReference.end())
            continue;
        const QString job = row.value(QStringLiteral("Job_ID")).toString();
        // A job comes once per coupon, so its status is added only the first time its id is seen;
        // several jobs for one reference give comma-separated statuses in Job_ID order.
        if (!jobs[reference].contains(job)) {
            jobs[reference] << job;
            o->job += (o->job.isEmpty() ? QString() : QStringLiteral(",")) +
                      row.value(QStringLiteral("Job_Status")).toString();
        }
        if (!row.value(QStringLiteral("Id")).toString().isEmpty())
            o->coupons << row.value(QStringLiteral("Id")).toString() + u'=' +
                              row.value(QStringLiteral("Print_Status")).toString();
    }
    static const QRegularExpression reportPath(QStringLiteral("^/coupons/(.*)/printReport$"));
    // Only POSTs to /coupons/<reference>/printReport count, the captured part being looked up as a
    // reference.
    for (const QJsonObject &record : rig.serviceRecords()) {
        const QRegularExpressionMatch path = reportPath.match(record.value(u"path").toString());
        if (record.value(u"method").toString() != u"POST" || !path.hasMatch())
            continue;
        const auto o = byReference.find(path.captured(1));
        if (o != byReference.end())
            o->reports << reportLine(record);
    }
}

QStringList receivedFrames(const SystemRig &rig)
{
    QFile file(rig.printerRecord());
    QStringList frames;
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    // A leading number and blank is removed from each line before the recv check.
    static const QRegularExpression stamp(QStringLiteral("^\\d+ "));
    for (QString line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        line.remove(stamp);
        if (line.startsWith(QStringLiteral("recv ")))
            frames << line;
    }
    return frames;
}

qsizetype countCommands(const QStringList &frames, char letter)
{
    // 'P' gives "50". In "recv 01 a b 50 ..." the first frame byte must be 01 and the fourth the
    // letter.
    const QString hex = QStringLiteral("%1").arg(int(letter), 2, 16, QLatin1Char('0')).toUpper();
    return std::count_if(frames.begin(), frames.end(), [&](const QString &frame) {
        const QStringList bytes = frame.split(u' ');
        return bytes.size() > 4 && bytes.at(1) == u"01" && bytes.at(4) == hex;
    });
}

QString invariantBreaks(const SystemRig &rig)
{
    QStringList breaks;
    QSet<QByteArray> seen;
    // Every repeat of a stripe already printed in the run adds its own break.
    for (const RecordedTicket &ticket : rig.tickets()) {
        if (seen.contains(ticket.stripe))
            breaks << QStringLiteral("stripe %1 printed twice").arg(QString::fromLatin1(ticket.stripe));
        seen.insert(ticket.stripe);
    }
    for (const QString &job : rig.jobs())
        if (!job.endsWith(QStringLiteral("=COMPLETED")))
            breaks << QStringLiteral("job %1 not completed").arg(job);
    return breaks.join(QStringLiteral("; "));
}

} // namespace FaultKit
