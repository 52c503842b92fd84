#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The bookings the stub serves and what the service remembers of them: which
// coupons a print report gave as printed. References are matched ignoring
// letter case, and a reply echoes the booking's own reference.
//
// Fetch: a booking with coupons left gets a FetchCouponsResponse of those
// coupons; one whose coupons were all reported printed gets the error reply
// "Booking already printed"; an unknown reference "Booking not found". A raw
// booking (a fixed reply document) is served byte for byte and keeps no
// printed set. Report: how a well-formed report of type OK or PARTIAL changes
// the printed set is the stub's reading (the service's own is not known):
// adding up, every coupon of the booking but the listed failures is added to
// it; latest, the booking's latest acknowledged report is its word, the
// printed set becomes every coupon of the booking it does not list. Type ALL
// forgets the booking's printed coupons in both. A report that breaks the
// document's rules gets an error reply that says which rule, and changes
// nothing.
class StubBookings {
public:
    enum class ReportReading { AddingUp, Latest };
    struct Coupon {
        QList<QPair<QString, QString>> attributes; // rendered in this order
        std::optional<QString> magstripe;          // the element's text; none: an empty element
        QString id() const;
    };
    struct Booking {
        QString reference;
        QList<Coupon> coupons;
    };

    // Adds or replaces the booking of that reference.
    void add(const Booking &booking);
    // `document` is the fetch reply for `reference`, served byte for byte.
    void addRaw(const QString &reference, const QByteArray &document);
    // A file (REF.xml, or .json) or a folder of them. False with a reason; nothing added then.
    bool load(const QString &path, QString *error);
    // The bookings of `path` as load reads them, each replacing the one of its
    // reference, as a booking amended between two fetches: what the reports
    // said printed stays. False with a reason (a booking not served yet among
    // them); nothing changed then.
    bool amend(const QString &path, QString *error);

    // The fetch reply body for `reference` (always sent with status 200).
    QByteArray fetch(const QString &reference) const;
    // The report reply body (status 200) for a POST to `pathReference`'s printReport;
    // the printed set changes only when `apply` (a reply the client will not get leaves it).
    QByteArray report(const QString &pathReference, const QByteArray &contentType, const QByteArray &body,
                      bool apply);
    void setReportReading(ReportReading reading) { reportReading = reading; }
    // "adding-up" or "latest"; none for any other name.
    static std::optional<ReportReading> reportReadingNamed(const QString &name);
    // The ids of the coupons reported printed, sorted.
    QStringList printedCoupons(const QString &reference) const;

    // The service's documents.
    static QByteArray fetchDocument(const QString &reference, const QList<Coupon> &coupons);
    static QByteArray errorDocument(const QString &text);
    static QByteArray reportResponseDocument(const QString &text);

    // The .json format for --help.
    static QString jsonSyntax();

private:
    struct Entry {
        Booking booking;
        std::optional<QByteArray> raw;
        QSet<QString> printed;
    };
    static QString key(const QString &reference) { return reference.toCaseFolded(); }
    bool loadFile(const QString &path, QList<Entry> *entries, QString *error) const;

    QHash<QString, Entry> entries;
    ReportReading reportReading = ReportReading::AddingUp;
};
