/*
 * The default sink writes each line to syslog and opens the connection only on its first write.
 * install() swaps in another sink, and null restores this one.
 */
#include "platform/LogSink.h"

#include <syslog.h>

namespace {

class SyslogSink final : public LogSink {
public:
    void write(const QString &line) override
    {
        // openlog runs once per process and only if the default sink is ever written to.
        if (!opened) {
            openlog("Bramholt", LOG_PID, LOG_USER);
            opened = true;
        }
        // The line is data, never a format string.
        syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
    }

private:
    bool opened = false;
};

SyslogSink syslogSink;
LogSink *current = &syslogSink;

} // namespace

LogSink &LogSink::instance()
{
    return *current;
}

void LogSink::install(LogSink *sink)
{
    current = sink ? sink : &syslogSink;
}
