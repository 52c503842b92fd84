#pragma once

#include <QString>

class App;
struct XmlNode;

// Loads the supported formats into the printer's PECTAB slots, or erases the
// slots, one printer command per slot.
namespace PectabLoader {

enum Mode {
    StopAtFirstFailure, // the normal load
    SendAll,            // the load before an erase: every format, whatever each result
};

// The PECTAB definition of one format: its literal placements' lines, then its
// field placements', as the FORMAT element orders them. Appends the placements
// it passes over to the application's IgnoreFields.
QString definitionsOf(App &app, const QString &formatID, const XmlNode &format);

bool load(App &app, Mode mode);
// Tries all fifteen slots; false when any of them failed.
bool erase(App &app);

} // namespace PectabLoader
