/*
 * Looks up `name` in context `owner`. translate returns the key itself when no translation exists,
 * so an equal result selects the English text.
 */
#include "platform/Localised.h"

#include <QCoreApplication>

QString Localised::text(const char *owner, const char *name, const QString &english)
{
    const QString translated = QCoreApplication::translate(owner, name);
    return translated == QLatin1String(name) ? english : translated;
}
