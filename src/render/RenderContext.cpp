#include "render/RenderContext.h"

#include "core/App.h"
#include "core/RecordSet.h"
#include "core/StringUtils.h"
#include "definitions/XmlNode.h"

#include <algorithm>

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr qsizetype kNumberOfRowsChild = 8; // NUMBER_OF_ROWS, read by position

// C0, DEL and the C1 controls (128-159), which ISO-8859-1 would pass to the
// printer as bytes of their own.
bool isControl(QChar c)
{
    const char16_t code = c.unicode();
    return code < 32 || (code >= 127 && code <= 159);
}

// Below the combining marks every character is already in NFC.
bool mayNeedComposing(QChar c)
{
    return c.unicode() >= 0x300;
}

} // namespace

RenderContext::RenderContext(App &app, const QString &formatID, RecordSet *couponRows,
                             RecordSet *relatedCoupons, const QString &bookingRef)
    : app(app), formatID(formatID), bookingRef(bookingRef), couponRows(couponRows),
      relatedCoupons(relatedCoupons)
{
    ticketText.reserve(1024);
}

void RenderContext::setPlacement(const XmlNode &node, const QString &placementId)
{
    placement = &node;
    id = placementId;
}

namespace {

// A printer ticket has at most 53 rows; a larger count can only be a fault of
// the data set, and must not run away with memory.
int rowCountOf(const QString &text)
{
    constexpr double kMostRows = 53;
    return int(qBound(0.0, StringUtils::Val(text), kMostRows));
}

} // namespace

int RenderContext::numberOfRows() const
{
    const XmlNode *child = placement ? placement->child(kNumberOfRowsChild) : nullptr;
    return child ? rowCountOf(child->text) : 0;
}

int RenderContext::requiredNumberOfRows()
{
    const XmlNode *child = placement ? placement->child(kNumberOfRowsChild) : nullptr;
    if (!child || child->text.isEmpty()) {
        fail("placement "_L1 + id + " has no row count"_L1);
        return 0;
    }
    return rowCountOf(child->text);
}

QString RenderContext::read(RecordSet *rows, const char *setName, const QString &name)
{
    if (failed())
        return QString();
    if (!rows) {
        fail("field "_L1 + id + " needs "_L1 + QLatin1StringView(setName) + ", which is absent"_L1);
        return QString();
    }
    QString value = rows->field(name);
    // Only an empty value can hide a missing column; checking just those keeps
    // one column search per read.
    if (value.isEmpty() && !rows->hasColumn(name)) {
        fail("field "_L1 + id + " reads column "_L1 + name + ", which "_L1 + QLatin1StringView(setName) +
             " lacks"_L1);
        return QString();
    }
    return printable(value);
}

QString RenderContext::column(const QString &name)
{
    return read(couponRows, "couponRows", name);
}

QString RenderContext::relatedColumn(const QString &name)
{
    return read(relatedCoupons, "relatedCoupons", name);
}

QString RenderContext::bookingReference() const
{
    return printable(bookingRef);
}

RecordSet *RenderContext::requireCouponRows()
{
    if (!couponRows)
        fail("field "_L1 + id + " needs couponRows, which is absent"_L1);
    return couponRows;
}

void RenderContext::appendRow(const QString &text)
{
    ticketText += text;
    ticketText += App::CRLF();
}

void RenderContext::appendBlankRows(int count)
{
    for (int i = 0; i < count; ++i)
        ticketText += App::CRLF();
}

void RenderContext::append(const QString &text)
{
    ticketText += text;
}

void RenderContext::fail(const QString &reason)
{
    if (failure.isEmpty())
        failure = reason;
}

QString RenderContext::printable(const QString &value)
{
    // A decomposed "e" and diaeresis has no ISO-8859-1 byte; composed it is 235.
    QString cleaned = std::any_of(value.cbegin(), value.cend(), mayNeedComposing)
                          ? value.normalized(QString::NormalizationForm_C)
                          : value;
    if (std::none_of(cleaned.cbegin(), cleaned.cend(), isControl))
        return cleaned;
    for (QChar &c : cleaned) {
        if (isControl(c))
            c = u' ';
    }
    return cleaned;
}
