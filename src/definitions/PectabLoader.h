#pragma once

class App;

// Loads the supported formats into the printer's PECTAB slots, or erases the
// slots, one printer command per slot.
namespace PectabLoader {

enum Mode {
    StopAtFirstFailure, // the normal load
    SendAll,            // the load before an erase: every format, whatever each result
};

bool load(App &app, Mode mode);
// Tries all fifteen slots; false when any of them failed.
bool erase(App &app);

} // namespace PectabLoader
