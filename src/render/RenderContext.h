#pragma once

#include <QString>

class App;
class RecordSet;
struct XmlNode;

// The state of one coupon's rendering: its inputs, the placement being
// rendered and the print data built so far.
//
// The first failure is kept and every later one ignored; readers return "" once
// it is set, and the walk stops after the placement that caused it. Nothing of
// a failed rendering reaches the printer.
class RenderContext {
public:
    RenderContext(App &app, const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                  const QString &bookingRef);

    App &app;
    const QString &formatID;
    const QString &bookingRef; // as given; read it through bookingReference()

    void setPlacement(const XmlNode &placement, const QString &id);
    const QString &placementId() const { return id; }
    // NUMBER_OF_ROWS, the ninth child read as a number; 0 when absent or not a number.
    int numberOfRows() const;
    // The same, but a placement without a usable ninth child fails the rendering.
    int requiredNumberOfRows();

    // A column of the current row of couponRows or relatedCoupons, with control
    // characters blanked. Fails the rendering when the record set is absent or
    // lacks the column.
    QString column(const QString &name);
    QString relatedColumn(const QString &name);
    QString bookingReference() const;
    // The coupon's rows, or null after failing the rendering when absent.
    RecordSet *requireCouponRows();
    // May be null: only rules that cope with an absent set use these.
    RecordSet *relatedCouponsOrNull() const { return relatedCoupons; }

    void appendRow(const QString &text); // text, then CR LF
    void appendBlankRows(int count);
    void append(const QString &text); // no row end

    void fail(const QString &reason);
    bool failed() const { return !failure.isEmpty(); }
    const QString &error() const { return failure; }
    QString &printData() { return ticketText; }

    // The value in NFC, with codes 0-31 and 127-159 as blanks, so a value
    // cannot end a frame or smuggle a printer command into the print data.
    static QString printable(const QString &value);

private:
    QString read(RecordSet *rows, const char *setName, const QString &name);

    RecordSet *const couponRows;
    RecordSet *const relatedCoupons;
    const XmlNode *placement = nullptr;
    QString id;
    QString ticketText;
    QString failure;
};
