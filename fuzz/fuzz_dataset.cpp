// The data-set reader on any document, and what the program makes of what it
// read: each supported format's PECTAB definition, then a representative
// coupon of that format rendered by it (the test ticket for P02).
//
// The rows of a rendered ticket line up with its PECTAB's lines only for data
// sets that keep the shipped one's properties (literal placements printable,
// one row for each mapped field), which a fuzzed document need not; so this
// target looks for what the sanitizers see, hangs and runaway memory.
#include "FuzzKit.h"

#include "CouponFixtures.h"
#include "definitions/DataSetReader.h"
#include "definitions/PectabLoader.h"
#include "render/CouponRenderer.h"

#include <QHash>

namespace {

struct Coupons {
    QHash<QString, CouponFixtures::Representative> byFormat;
};

// The representative coupons, stored once and committed.
Coupons &coupons()
{
    static Coupons *made = [] {
        auto *c = new Coupons;
        BramholtDb &db = FuzzKit::database();
        for (const QString &formatID : CouponFixtures::formatIDs()) {
            if (formatID == QLatin1String("P02"))
                continue;
            std::optional<CouponFixtures::Representative> r =
                CouponFixtures::insertRepresentative(db, formatID);
            FuzzKit::check(r.has_value(), "cannot store a representative coupon", formatID);
            c->byFormat.insert(formatID, *r);
        }
        FuzzKit::check(db.commit(), "cannot commit the representative coupons", db.errorMessage());
        return c;
    }();
    return *made;
}

void renderFormat(App &app, const QString &formatID, const XmlNode &format)
{
    PectabLoader::definitionsOf(app, formatID, format);
    if (formatID == QLatin1String("P02")) {
        CouponRenderer::render(app, formatID, nullptr, nullptr, QStringLiteral("TEST"));
    } else {
        CouponFixtures::Representative r = coupons().byFormat.value(formatID);
        r.couponRows->moveFirst();
        if (r.relatedCoupons)
            r.relatedCoupons->moveFirst();
        CouponRenderer::render(app, formatID, r.coupons(), r.related(), r.bookingRef);
        // Rendering X11 marks its rows printed; no input keeps that.
        FuzzKit::database().rollback();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzKit::start();
    App &app = FuzzKit::app();
    app.FormatNames = CouponFixtures::formatIDs();
    app.Literals = std::make_unique<CaseInsensitiveMap<QString>>();
    app.Formats = std::make_unique<CaseInsensitiveMap<XmlNode>>();
    coupons();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzKit::clearRecords();
    App &app = FuzzKit::app();
    DataSetReader::Content content;
    QString error;
    const QByteArray xml(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool read = DataSetReader::read(xml, app.FormatNames, &content, &error);
    FuzzKit::check(read || !error.isEmpty(), "a failed read gave no reason");
    if (!read)
        return 0; // the program stops at start-up: nothing is built from it

    app.CCSTXEnvironment = content.environment;
    app.CCSTXVersion = content.version;
    app.CCSTXLiveFrom = content.liveFrom;
    *app.Literals = std::move(content.literals);
    *app.Formats = std::move(content.formats);
    app.IgnoreFields.clear();
    for (const QString &formatID : std::as_const(app.FormatNames)) {
        if (const XmlNode *format = app.Formats->find(formatID))
            renderFormat(app, formatID, *format);
    }
    return 0;
}
