#pragma once

#include <QString>

// Puts a finished file in place under its final name in one step, so readers
// see the old file or the whole new one, never a part. `from` must lie in the
// same folder as `to`.
namespace FilePlacement {

enum class Existing {
    Keep,         // fail when `to` exists
    ReplaceEmpty, // replace only a regular file of no bytes
    Replace,      // replace whatever file is there
};

// Flushes `from` to disk, renames it to `to` and flushes the folder, so the
// new name survives a power cut. False with a sentence in `error`.
bool moveIntoPlace(const QString &from, const QString &to, Existing existing, QString *error);

} // namespace FilePlacement
