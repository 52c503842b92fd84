#pragma once

#include <QString>

// The user-visible texts of the software update, looked up on every use for
// the user's current language under the key made of `owner` and `name`; the
// English text stands when there is no translation.
namespace Localised {

QString text(const char *owner, const char *name, const QString &english);

} // namespace Localised
