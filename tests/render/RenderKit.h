/*
 * Builds small FORMAT trees in memory and renders them with CouponRenderer against coupon rows
 * inserted into a fresh encrypted database inside a temporary directory. placement, field and
 * literal make the child elements, and format wraps them under NOTES, FORMAT_LITERALS and
 * FORMAT_FIELDS. Bench owns the App, the database, the captured log and the notifier. A test adds
 * a format with addFormat, inserts rows with coupon or coupons, then renders and splits the print
 * data with rowsOf and stripeOf.
 */
#pragma once

#include "CouponFixtures.h"

#include "core/App.h"
#include "definitions/XmlNode.h"
#include "render/CouponRenderer.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Small hand-built formats rendered against coupons in a real encrypted
// database, for the renderer's tests.
namespace RenderKit {

using namespace Qt::Literals::StringLiterals;

// A placement element with its 16 children in the data set's order.
inline XmlNode placement(const QString &element, const QString &id, int numberOfRows = 1,
                         const QString &row = u"5"_s)
{
    // Tests reach these children by index, so the order is part of the contract: children[8] is
    // NUMBER_OF_ROWS, and truncating to eight children removes it and everything after it.
    static const char *const names[16] = {"X_TOP_LEFT",
                                          "Y_TOP_LEFT",
                                          "X_BOTTOM_RIGHT",
                                          "Y_BOTTOM_RIGHT",
                                          "FONT",
                                          "SIZE",
                                          "ALIGN",
                                          "EMPHASIS",
                                          "NUMBER_OF_ROWS",
                                          "HERITAGE_HEIGHT",
                                          "HERITAGE_WIDTH",
                                          "HERITAGE_COLUMN_START",
                                          "HERITAGE_COLUMN_END",
                                          "NEWBURY_ROW_START",
                                          "NEWBURY_ROW_END",
                                          "NEWBURY_FONT_CODE"};
    // Index-aligned with names: `row` goes to Y_TOP_LEFT (index 1) and `numberOfRows` to
    // NUMBER_OF_ROWS (index 8), so the default count 1 becomes the text "1".
    const QString texts[16] = {u"10"_s, row,           u"90"_s,
                               u"20"_s, u"font.ttf"_s, u"10"_s,
                               u"L"_s,  u"0"_s,        QString::number(numberOfRows),
                               u"S"_s,  u"S"_s,        u"2"_s,
                               u"30"_s, u"B"_s,        u"C"_s,
                               u"l"_s};
    XmlNode node;
    node.name = element;
    node.attributes = {{u"ID"_s, id}, {u"OCCURANCE"_s, u"1"_s}};
    for (int i = 0; i < 16; ++i) {
        XmlNode child;
        child.name = QString::fromLatin1(names[i]);
        child.text = texts[i];
        node.children.push_back(child);
    }
    return node;
}

inline XmlNode field(const QString &id, int numberOfRows = 1)
{
    return placement(u"FIELD"_s, id, numberOfRows);
}

inline XmlNode literal(const QString &id)
{
    return placement(u"LITERAL"_s, id);
}

inline XmlNode format(const QString &formatID, const std::vector<XmlNode> &literals,
                      const std::vector<XmlNode> &fields)
{
    XmlNode node;
    node.name = u"FORMAT"_s;
    node.attributes = {{u"ID"_s, formatID}};
    XmlNode notes;
    notes.name = u"NOTES"_s;
    notes.text = u"Hand-built"_s;
    XmlNode literalList;
    literalList.name = u"FORMAT_LITERALS"_s;
    literalList.children = literals;
    XmlNode fieldList;
    fieldList.name = u"FORMAT_FIELDS"_s;
    fieldList.children = fields;
    // Children 1 and 2 are the literal and field groups; a test swaps them to check that document
    // order decides which group prints first.
    node.children = {notes, literalList, fieldList};
    return node;
}

// The print rows (without CR LF) of print data; the stripe after the last row is dropped.
inline QStringList rowsOf(const QString &printData)
{
    // The print data is rows joined by CR LF with the stripe as the last piece, so
    // "ANYTIME\r\n1A1A" splits into ANYTIME and 1A1A and leaves only ANYTIME. split always returns
    // at least one piece, so removeLast is never called on an empty list.
    QStringList rows = printData.split(u"\r\n"_s);
    rows.removeLast();
    return rows;
}

inline QString stripeOf(const QString &printData)
{
    // Empty when the print data ends in CR LF, as it does when there is no stripe.
    return printData.split(u"\r\n"_s).constLast();
}

// An application object with an empty data set, a database and captured
// log lines and message boxes.
struct Bench {
    // Declared before db, so it is built first and destroyed last; the database is released before
    // the directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<BramholtDb> db;
    App app;
    CapturingLogSink log;
    RecordingNotifier notifier;

    Bench()
    {
        // Null when creation fails; the tests check this once with QVERIFY.
        db = CouponFixtures::createDatabase(dir.filePath(u"render.SQLITE3"_s));
        app.Formats = std::make_unique<CaseInsensitiveMap<XmlNode>>();
        app.Literals = std::make_unique<CaseInsensitiveMap<QString>>();
        app.CCSTXVersion = u"06-00"_s;
        app.Debug = true;
    }

    // One new coupon row, alone in its record set.
    RecordSet coupon(const QVariantMap &columns)
    {
        // The serial is shared by every Bench in the process, so Ids T1, T2 and so on never repeat
        // within a run, and the explicit Id replaces the fresh default.
        static int serial = 0;
        const QString id = u"T"_s + QString::number(++serial);
        QVariantMap row = columns;
        row.insert(u"Id"_s, id);
        if (!CouponFixtures::insertCoupon(*db, row))
            qFatal("cannot insert a coupon: %s", qPrintable(db->errorMessage()));
        return *CouponFixtures::selectCoupons(*db, {id});
    }

    // Several new rows in one record set, in the given order.
    RecordSet coupons(const QList<QVariantMap> &rows)
    {
        QStringList ids;
        for (const QVariantMap &columns : rows) {
            const RecordSet one = coupon(columns);
            ids << one.field(u"Id"_s);
        }
        // Re-selects all the new Ids in one query so the rows share a single record set.
        return *CouponFixtures::selectCoupons(*db, ids);
    }

    void addFormat(const QString &formatID, const std::vector<XmlNode> &literals,
                   const std::vector<XmlNode> &fields)
    {
        app.Formats->insert(formatID, format(formatID, literals, fields));
    }

    CouponRenderer::Rendering render(const QString &formatID, RecordSet *rows, RecordSet *related = nullptr,
                                     const QString &bookingRef = QString())
    {
        return CouponRenderer::render(app, formatID, rows, related, bookingRef);
    }

    // The rows that one field placement gives in `formatID`.
    QStringList fieldRows(const QString &formatID, const XmlNode &placement, RecordSet *rows,
                          RecordSet *related = nullptr, const QString &bookingRef = QString())
    {
        addFormat(formatID, {}, {placement});
        const CouponRenderer::Rendering r = render(formatID, rows, related, bookingRef);
        if (!r.ok)
            qWarning("rendering failed: %s", qPrintable(r.error));
        // The "<failed>" sentinel makes a failed render miss every expectation, including the
        // empty list of the "no rows" cases.
        return r.ok ? rowsOf(r.printData) : QStringList{u"<failed>"_s};
    }
};

} // namespace RenderKit
