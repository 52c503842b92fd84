#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The serial ports the printer may be on: the system's ports in natural order
// of their names (ttyS2 before ttyS10), then the extra device paths of the
// configuration in their own order (pseudo-terminals such as the printer
// emulator are reached this way). The SerialPort setting indexes it.
namespace SerialPortDirectory {

// Device paths or port names, in index order.
QStringList ports();
// Replaces the extra paths (normally the configuration's SerialPorts).
void setExtraPorts(const QStringList &paths);
// Tests leave the system's ports out so that an index names their emulator.
void setIncludeSystemPorts(bool include);
// Tests stand in for the system's ports, in any order; empty restores them.
void setSystemPortSource(std::function<QStringList()> source);

} // namespace SerialPortDirectory
