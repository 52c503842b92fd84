/*
 * Sends each format named in the application's FormatNames to the printer as one PECTAB
 * definition, built from that format's FORMAT_LITERALS and FORMAT_FIELDS children. It also erases
 * the fifteen slots A1 to O1. Every format and slot is logged together with its outcome.
 */
#include "definitions/PectabLoader.h"

#include "core/App.h"
#include "printer/Newbury.h"

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

QString PectabLoader::definitionsOf(App &app, const QString &formatID, const XmlNode &format)
{
    QString definitions;
    // Children keep the FORMAT element's order, and children with any other name add nothing.
    for (const XmlNode &child : format.children) {
        if (child.is(u"FORMAT_LITERALS") || child.is(u"FORMAT_FIELDS"))
            definitions += app.CreateDefinitions(formatID, child);
    }
    return definitions;
}

bool PectabLoader::load(App &app, Mode mode)
{
    app.Log(QStringLiteral("Loading PECTABS..."));
    // With an empty FormatNames the loop never runs and load returns false.
    bool result = false;
    for (const QString &formatID : std::as_const(app.FormatNames)) {
        app.Log(QStringLiteral("Loading Format: ") + formatID);
        const XmlNode *format = app.Formats ? app.Formats->find(formatID) : nullptr;
        const QString pectab = App::FormatToPECTAB(formatID);
        // The slot name splits into letter and number, so "X10" gives "K1", which becomes letter
        // "K" and number "1"; a name of any other length counts as a failure.
        if (!format || pectab.size() != 2) {
            // A build without this format cannot load it: count it as failed.
            app.Log(QStringLiteral("Format ") + formatID + QStringLiteral(" is missing from the data set."));
            result = false;
        } else {
            // False only for "P02" in any letter case; every other format passes true.
            const bool formatFlag = formatID.compare(u"P02", Qt::CaseInsensitive) != 0;
            result = Newbury::PECTAB(pectab.left(1), pectab.right(1), definitionsOf(app, formatID, *format),
                                     formatFlag);
        }
        app.Log(formatID + QStringLiteral(" Loaded? ") + yesNo(result));
        // In SendAll mode a failure does not stop the loop, and the next format overwrites
        // `result`, so the return value reflects only the last format tried.
        if (!result && mode == StopAtFirstFailure)
            break;
    }
    return result;
}

bool PectabLoader::erase(App &app)
{
    app.Log(QStringLiteral("Erasing PECTABS..."));
    bool allErased = true;
    // 'A' to 'O' are fifteen consecutive letters, the same letters the pectabs table maps to.
    for (char letter = 'A'; letter <= 'O'; ++letter) {
        const QString slotLetter(QChar::fromLatin1(letter));
        const QString slot = slotLetter + QStringLiteral("1");
        app.Log(QStringLiteral("Erasing PECTAB: ") + slot);
        const bool erased = Newbury::Erase(slotLetter, QStringLiteral("1"));
        app.Log(slot + QStringLiteral(" Erased? ") + yesNo(erased));
        // Erase has already run before this line, so one failed slot does not skip the slots after
        // it.
        allErased = allErased && erased;
    }
    return allErased;
}
