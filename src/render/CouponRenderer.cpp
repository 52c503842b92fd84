/*
 * Renders a coupon into print data and sends it to a printer. render looks up the format in
 * app.Formats and walks its children in document order. FORMAT_LITERALS placements take their rows
 * from app.Literals, and FORMAT_FIELDS placements go through FieldRules, or the fallback when no
 * rule applies. All steps share one RenderContext: the first step that fails it stops the walk,
 * and its error becomes the Rendering's error. printCoupon renders first and sends to the printer
 * only a complete rendering, addressed by the format's PECTAB.
 */
#include "render/CouponRenderer.h"

#include "core/App.h"
#include "core/RecordSet.h"
#include "definitions/XmlNode.h"
#include "platform/Notifier.h"
#include "printer/Newbury.h"
#include "render/FieldRules.h"
#include "render/RenderContext.h"

namespace {

using namespace Qt::Literals::StringLiterals;

bool isTestTicket(const QString &formatID)
{
    // The comparison ignores case, so "p02" also counts as the test ticket and gets no magnetic
    // stripe.
    return formatID.compare("P02"_L1, Qt::CaseInsensitive) == 0;
}

void renderLiterals(RenderContext &c, const XmlNode &placements)
{
    const auto &literals = c.app.Literals;
    for (const XmlNode &placement : placements.children) {
        const QString id = placement.attribute(u"ID"_s);
        // Placement ID 00038 is never looked up among the literals: it always gives one blank row.
        if (id == "00038"_L1) {
            c.appendBlankRows(1);
            continue;
        }
        // With no literals loaded, every placement counts as missing and fails the rendering.
        const QString *text = literals ? literals->find(id) : nullptr;
        if (!text) {
            c.fail("literal "_L1 + id + " is not in the data set"_L1);
            return;
        }
        c.appendRow(*text);
    }
}

// A field without a rule prints its coupon column as one row, or, without a
// column, as many blank rows as its placement has.
void renderFallback(RenderContext &c)
{
    // An empty column name means the placement has no mapping to a coupon column.
    const QString column = App::FieldToCouponField(c.placementId());
    if (!column.isEmpty()) {
        c.appendRow(c.column(column));
        return;
    }
    c.app.Log("No coupon field mapping found for field value: "_L1 + c.placementId());
    c.appendBlankRows(c.numberOfRows());
}

// An entry is the format ID followed by the placement ID; compared in place,
// without building the key, since every field of every ticket asks.
bool isIgnored(const App &app, const QString &formatID, const QString &id)
{
    // For format "K1" and placement "00012" the length is 7. The entry "k100012" matches, since
    // case is ignored, while "K10001" is skipped on its length alone.
    const qsizetype length = formatID.size() + id.size();
    for (const QString &entry : app.IgnoreFields) {
        if (entry.size() == length &&
            QStringView(entry).left(formatID.size()).compare(formatID, Qt::CaseInsensitive) == 0 &&
            QStringView(entry).mid(formatID.size()).compare(id, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void renderFields(RenderContext &c, const XmlNode &placements)
{
    for (const XmlNode &placement : placements.children) {
        const QString id = placement.attribute(u"ID"_s);
        // The log line comes before the ignore check, so ignored fields are logged too.
        if (c.app.Debug)
            c.app.Log("Building Field -> "_L1 + id);
        if (isIgnored(c.app, c.formatID, id))
            continue;
        // Set first, so that both the rules and the fallback read this placement.
        c.setPlacement(placement, id);
        if (!FieldRules::apply(c))
            renderFallback(c);
        if (c.failed())
            return;
    }
}

// Only 0 and 1 are stripe bits: GetHex would turn anything else into a
// stripe that encodes something other than the ticket.
void renderMagstripe(RenderContext &c)
{
    // The stripe has no placement in the format: an empty node stands in, with "Magstripe" as its
    // ID.
    static const XmlNode noPlacement;
    c.setPlacement(noPlacement, u"Magstripe"_s);
    const QString bits = c.column(u"Magstripe"_s);
    // Reading the column can fail the context; the check keeps that error from being overwritten.
    if (c.failed())
        return;
    // "0110" passes, while "01a0" fails on 'a' and appends nothing.
    for (QChar bit : bits) {
        if (bit != u'0' && bit != u'1') {
            c.fail(u"Magstripe holds characters other than 0 and 1"_s);
            return;
        }
    }
    c.append(App::GetHex(bits));
}

} // namespace

CouponRenderer::Rendering CouponRenderer::render(App &app, const QString &formatID, RecordSet *couponRows,
                                                 RecordSet *relatedCoupons, const QString &bookingRef)
{
    Rendering result;
    // With no formats loaded, every format is treated as missing.
    const XmlNode *format = app.Formats ? app.Formats->find(formatID) : nullptr;
    if (!format) {
        result.error = "format "_L1 + formatID + " is not in the data set"_L1;
        return result;
    }
    if (app.Debug)
        app.Log("PECTAB ID: "_L1 + App::FormatToPECTAB(formatID));

    RenderContext context(app, formatID, couponRows, relatedCoupons, bookingRef);
    // Children that are neither literals nor fields are passed over.
    for (const XmlNode &child : format->children) {
        if (child.is(u"FORMAT_LITERALS"))
            renderLiterals(context, child);
        else if (child.is(u"FORMAT_FIELDS"))
            renderFields(context, child);
        if (context.failed())
            break;
    }
    // The stripe is appended last, after every row, and only when no placement has failed.
    if (!context.failed() && !isTestTicket(formatID))
        renderMagstripe(context);

    result.ok = !context.failed();
    if (result.ok)
        result.printData = std::move(context.printData());
    else
        result.error = context.error();
    return result;
}

bool CouponRenderer::printCoupon(App &app, const QString &formatID, RecordSet *couponRows,
                                 RecordSet *relatedCoupons, const QString &bookingRef)
{
    return printCoupon(app, formatID, couponRows, relatedCoupons, bookingRef, Newbury::Print);
}

bool CouponRenderer::printCoupon(App &app, const QString &formatID, RecordSet *couponRows,
                                 RecordSet *relatedCoupons, const QString &bookingRef,
                                 const PrintFunction &print)
{
    const Rendering rendering = render(app, formatID, couponRows, relatedCoupons, bookingRef);
    if (!rendering.ok) {
        app.Log("Unable to render the coupon: "_L1 + rendering.error);
        Notifier::instance().showMessage("Bramholt is unable to print this ticket (Format: "_L1 + formatID +
                                         "). Please contact support."_L1);
        return false;
    }
    // The printer is given the PECTAB that FormatToPECTAB derives from the format, not the format
    // ID itself.
    return print(App::FormatToPECTAB(formatID), rendering.printData);
}
