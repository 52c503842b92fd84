#pragma once

#include "core/UiHost.h"
#include "platform/LogSink.h"
#include "platform/Notifier.h"

#include <QStringList>
#include <QTemporaryDir>

// Records the message boxes the program shows and answers questions from a script.
class RecordingNotifier final : public Notifier {
public:
    RecordingNotifier() { Notifier::install(this); }
    ~RecordingNotifier() override { Notifier::install(nullptr); }
    void showMessage(const QString &text) override { messages << text; }
    bool askYesNo(const QString &text) override
    {
        messages << text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    QStringList messages;
    QList<bool> answers;
};

// Captures log lines instead of writing them to syslog.
class CapturingLogSink final : public LogSink {
public:
    CapturingLogSink() { LogSink::install(this); }
    ~CapturingLogSink() override { LogSink::install(nullptr); }
    void write(const QString &line) override { lines << line; }
    QStringList lines;
};

// Records what the core asked of the windows.
class RecordingUiHost final : public UiHost {
public:
    RecordingUiHost() { UiHost::install(this); }
    ~RecordingUiHost() override { UiHost::install(nullptr); }
    void showMainWindow() override { calls << QStringLiteral("main"); }
    void showAboutWindow() override { calls << QStringLiteral("about"); }
    void showOptionsWindow() override { calls << QStringLiteral("options"); }
    void showPrintHistoryWindow() override { calls << QStringLiteral("history"); }
    void setAutoQuit(bool on) override
    {
        calls << (on ? QStringLiteral("autoquit") : QStringLiteral("noautoquit"));
    }
    QStringList calls;
};

namespace TestSupport {

// Writes a complete Bramholt.conf into `folder` with `databaseKey`.
void writeConfig(const QString &folder, const QString &databaseKey = QStringLiteral("Test-Key.012345678"),
                 const QStringList &serialPorts = {});

} // namespace TestSupport
