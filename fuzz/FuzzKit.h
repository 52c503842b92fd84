#pragma once

#include "core/App.h"
#include "support/TestSupport.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// What the fuzz targets share: one Qt application object, the program's App
// with recorders in place of message boxes, the log and the windows, and an
// encrypted database in a temporary folder. Everything is made once per
// process; records are cleared before each input so a long run stays small.
namespace FuzzKit {

// The application object, the App (debugging on, so log texts are built too)
// and the recorders. Idempotent.
void start();
App &app();
RecordingNotifier &notifier();
CapturingLogSink &log();
RecordingUiHost &ui();

// App's database: a new encrypted file with the schema, in a memory-backed
// folder where there is one (every commit syncs), made on first use.
BramholtDb &database();

// Clears the recorders; call at the start of each input.
void clearRecords();

// A broken invariant: prints `what` and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char *what, const QString &detail = QString());
inline void check(bool holds, const char *what, const QString &detail = QString())
{
    if (!holds)
        fail(what, detail);
}

// One number of a query's first row; fails the run when the query does.
qint64 count(const QString &sql);

} // namespace FuzzKit
