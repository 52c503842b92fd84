#pragma once

#include <QString>

// Destination of the program's log lines. Production writes to syslog at the
// notice level with the ident "Bramholt"; tests install a capturing sink.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const QString &line) = 0;

    static LogSink &instance();
    static void install(LogSink *sink); // nullptr restores syslog
};
