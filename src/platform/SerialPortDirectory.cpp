/*
 * Builds the list that the SerialPort setting indexes: the system's ports (or a test's source),
 * sorted by compareNaturally, followed by the extra paths in their given order. The three setters
 * only change module state, which ports() reads afresh on every call, so any change shows at the
 * next listing.
 */
#include "platform/SerialPortDirectory.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace {

QStringList extra;
bool includeSystem = true;
std::function<QStringList()> systemSource;

// A test source replaces QSerialPortInfo entirely; its order does not matter, since ports() sorts
// the result.
QStringList systemPorts()
{
    if (systemSource)
        return systemSource();
    QStringList result;
    const auto available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : available)
        result << info.systemLocation();
    return result;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Finds the end of the run starting at `from`, either all digits or all non-digits; `from` must be
// inside the text, e.g. "ttyS10" from 4 gives 6.
qsizetype runEnd(QStringView text, qsizetype from)
{
    const bool digits = isDigit(text[from]);
    while (from < text.size() && isDigit(text[from]) == digits)
        ++from;
    return from;
}

// Digit runs compare by their value, everything else character by character,
// so that the index of a port does not move when ttyS10 appears beside ttyS2.
int compareNaturally(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const qsizetype iEnd = runEnd(a, i);
        const qsizetype jEnd = runEnd(b, j);
        QStringView left = a.sliced(i, iEnd - i);
        QStringView right = b.sliced(j, jEnd - j);
        // Drops leading zeros but keeps one digit, then the shorter run is the smaller number: "2"
        // against "10" gives -1.
        if (isDigit(left[0]) && isDigit(right[0])) {
            while (left.size() > 1 && left[0] == u'0')
                left = left.sliced(1);
            while (right.size() > 1 && right[0] == u'0')
                right = right.sliced(1);
            if (left.size() != right.size())
                return left.size() < right.size() ? -1 : 1;
        }
        if (const int order = left.compare(right); order != 0)
            return order;
        i = iEnd;
        j = jEnd;
    }
    // When one name is a prefix of the other, the one with characters left sorts after.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal by value ("ttyS02" and "ttyS2"): the plain order keeps the sort strict.
    return a.compare(b);
}

} // namespace

QStringList SerialPortDirectory::ports()
{
    QStringList result;
    if (includeSystem) {
        result = systemPorts();
        std::sort(result.begin(), result.end(),
                  [](const QString &a, const QString &b) { return compareNaturally(a, b) < 0; });
    }
    return result + extra;
}

void SerialPortDirectory::setExtraPorts(const QStringList &paths)
{
    extra = paths;
}

void SerialPortDirectory::setIncludeSystemPorts(bool include)
{
    includeSystem = include;
}

void SerialPortDirectory::setSystemPortSource(std::function<QStringList()> source)
{
    systemSource = std::move(source);
}
