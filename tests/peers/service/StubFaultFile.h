#pragma once

#include "peers/service/QuorvaneStub.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The text form of scripted faults: one JSON object a line, blank lines and
// lines starting with '#' skipped, for example
//   {"method": "GET", "path": "/coupons/ABCDE12345", "fault": "status", "status": 500}
namespace StubFaultFile {

// The fault of one line; nullopt for a blank or comment line (`error` empty)
// and for a bad line (`error` says why). A hold is refused unless
// `holdAllowed`: only a stub that takes commands can release it.
std::optional<QuorvaneStub::Fault> parseLine(QByteArrayView line, QString *error, bool holdAllowed = false);
// Every fault of a text, in order. False with "line N: reason".
bool parse(const QByteArray &text, QList<QuorvaneStub::Fault> *faults, QString *error,
           bool holdAllowed = false);
// The syntax for --help.
QString syntax();
// The name a fault is written with ("status", "drop" ...); a fault of kind Normal is
// "hold", "delay" or "" by what it does.
QString name(const QuorvaneStub::Fault &fault);
// A redirect's location form by its word ("absolute", "relative", "http", "empty", "missing").
QString locationWord(QuorvaneStub::Fault::Location location);
std::optional<QuorvaneStub::Fault::Location> locationFromWord(const QString &word);

} // namespace StubFaultFile
