#pragma once

#include <QString>
#include <QStringList>

// The serial ports the printer may be on: the system's ports sorted by name,
// then the extra device paths of the configuration (pseudo-terminals such as
// the printer emulator are reached this way). The SerialPort setting indexes it.
namespace SerialPortDirectory {

// Device paths or port names, in index order.
QStringList ports();
// The entry at `index`, or empty when there is none.
QString portAt(qsizetype index);
// Replaces the extra paths (normally the configuration's SerialPorts).
void setExtraPorts(const QStringList &paths);
// Tests leave the system's ports out so that an index names their emulator.
void setIncludeSystemPorts(bool include);

} // namespace SerialPortDirectory
