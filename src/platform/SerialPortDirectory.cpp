#include "platform/SerialPortDirectory.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace {
QStringList extra;
bool includeSystem = true;
} // namespace

QStringList SerialPortDirectory::ports()
{
    QStringList result;
    if (includeSystem) {
        const auto available = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : available)
            result << info.systemLocation();
        std::sort(result.begin(), result.end());
    }
    return result + extra;
}

QString SerialPortDirectory::portAt(qsizetype index)
{
    const QStringList all = ports();
    return index >= 0 && index < all.size() ? all.at(index) : QString();
}

void SerialPortDirectory::setExtraPorts(const QStringList &paths)
{
    extra = paths;
}

void SerialPortDirectory::setIncludeSystemPorts(bool include)
{
    includeSystem = include;
}
