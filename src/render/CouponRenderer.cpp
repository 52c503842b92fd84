// Placeholder until the renderer lands.
#include "render/CouponRenderer.h"

bool CouponRenderer::printCoupon(App &, const QString &, RecordSet *, RecordSet *, const QString &)
{
    return false;
}
