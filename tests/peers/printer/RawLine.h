#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The driver's side of the emulator's line for tests, opened as plain POSIX so
// every byte is seen as sent.
class RawLine {
public:
    explicit RawLine(const QString &path) : fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY)) {}
    ~RawLine()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawLine(const RawLine &) = delete;
    RawLine &operator=(const RawLine &) = delete;

    bool isOpen() const { return fd >= 0; }
    void write(const QByteArray &bytes) const
    {
        QCOMPARE(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    }

    // Stops at `count` bytes, after the byte `stop`, or when `timeoutMs` has passed.
    QByteArray read(qsizetype count, int timeoutMs, int stop = -1) const
    {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < count && !(stop >= 0 && got.endsWith(char(stop)))) {
            const qint64 left = timeoutMs - timer.elapsed();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                break;
            char buffer[512];
            const ssize_t n =
                ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, count - got.size())));
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }
    QByteArray readFor(int ms) const { return read(1 << 20, ms); }
    // Reads until what came ends with `end`, or `timeoutMs` has passed.
    QByteArray readUntil(const QByteArray &end, int timeoutMs) const
    {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (!got.endsWith(end)) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0)
                break;
            got += read(1 << 16, int(std::min<qint64>(left, 20)));
        }
        return got;
    }
    // Bytes that have reached this side of the line and wait to be read.
    int waiting() const
    {
        int count = 0;
        return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
    }

private:
    int fd;
};

// A block frame: [SOH], `body`, [EOT] and the check byte.
inline QByteArray blockFrame(const QByteArray &body)
{
    QByteArray f = '\x01' + body + '\x04';
    quint8 check = 0;
    for (char c : f)
        if (c != '$')
            check ^= quint8(c);
    return f + char(check);
}

// Writes a fault file's `text` to `path`; false when it cannot.
inline bool writeFaultFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Starts the emulator program and returns the device path it names on its
// first line; empty when it names none within `timeoutMs`.
inline QString startEmulatorProgram(QProcess &program, const QString &executable,
                                    const QStringList &arguments, int timeoutMs = 60000)
{
    program.start(executable, arguments);
    if (!program.waitForStarted(timeoutMs))
        return {};
    while (!program.canReadLine() && program.waitForReadyRead(timeoutMs)) {
    }
    const QString path = QString::fromLocal8Bit(program.readLine()).trimmed();
    return path.startsWith(QStringLiteral("/dev/pts/")) ? path : QString();
}
