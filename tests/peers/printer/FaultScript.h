#pragma once

#include "peers/printer/PrinterEmulator.h"

#include <QList>
#include <QString>

#include <optional>

// The text form of scripted faults, one a line, for the standalone emulator:
//   <command> <fault> [arguments]   # comment
// <command> is a block command letter or [ENQ], [BEL], [EM].
namespace FaultScript {

struct Entry {
    QString command;
    PrinterEmulator::Fault fault;
};

// The fault of one line; nullopt for a blank or comment line (`error` empty)
// and for a bad line (`error` says why).
std::optional<Entry> parseLine(const QString &line, QString *error);
// Every fault of a file, in order. False with "line N: reason".
bool load(const QString &path, QList<Entry> *entries, QString *error);
// The syntax for --help.
QString syntax();

} // namespace FaultScript
