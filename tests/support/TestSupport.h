#pragma once

#include "core/UiHost.h"
#include "platform/LogSink.h"
#include "platform/Notifier.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Records the message boxes the program shows and answers questions from a script.
class RecordingNotifier final : public Notifier {
public:
    RecordingNotifier() { Notifier::install(this); }
    ~RecordingNotifier() override { Notifier::install(nullptr); }
    void showMessage(const QString &text) override
    {
        messages << text;
        if (whileShown)
            whileShown(text);
    }
    bool askYesNo(const QString &text) override
    {
        messages << text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    QStringList messages;
    QList<bool> answers;
    // Runs while a message is up, as a user could act before dismissing it.
    std::function<void(const QString &)> whileShown;
};

// Captures log lines instead of writing them to syslog.
class CapturingLogSink final : public LogSink {
public:
    CapturingLogSink() { LogSink::install(this); }
    ~CapturingLogSink() override { LogSink::install(nullptr); }
    void write(const QString &line) override { lines << line; }
    QStringList lines;
};

// Records what the core asked of the windows, one entry per call, in order:
// "main", "ensure-main", "colour:00CC00", "status:Ready.", "controls:off", "keyboard:on",
// "height:150", "row:2" and so on.
class RecordingUiHost final : public UiHost {
public:
    RecordingUiHost() { UiHost::install(this); }
    ~RecordingUiHost() override { UiHost::install(nullptr); }
    void showMainWindow() override { calls << QStringLiteral("main"); }
    void ensureMainWindow() override { calls << QStringLiteral("ensure-main"); }
    void showAboutWindow() override { calls << QStringLiteral("about"); }
    void showOptionsWindow() override { calls << QStringLiteral("options"); }
    void showPrintHistoryWindow() override { calls << QStringLiteral("history"); }
    void setAutoQuit(bool on) override
    {
        calls << (on ? QStringLiteral("autoquit") : QStringLiteral("noautoquit"));
    }
    void setStatusColour(quint32 rgb) override
    {
        statusColour = rgb;
        calls << QStringLiteral("colour:") + QString::number(rgb, 16).rightJustified(6, u'0').toUpper();
    }
    void setStatusText(const QString &text) override
    {
        statusText = text;
        calls << QStringLiteral("status:") + text;
    }
    QString referenceText() const override { return reference; }
    void setRequestControlsEnabled(bool enabled) override
    {
        controlsEnabled = enabled;
        calls << (enabled ? QStringLiteral("controls:on") : QStringLiteral("controls:off"));
    }
    void setRequestControlsHeld(bool held) override
    {
        controlsHeld = held;
        calls << (held ? QStringLiteral("controls:held") : QStringLiteral("controls:let go"));
    }
    void setKeyboardVisible(bool visible) override
    {
        calls << (visible ? QStringLiteral("keyboard:on") : QStringLiteral("keyboard:off"));
    }
    void setMainWindowHeight(int height) override { calls << QStringLiteral("height:%1").arg(height); }
    void selectSerialPortRow(int row) override { calls << QStringLiteral("row:%1").arg(row); }
    struct Offer {
        QString version, notesURL, downloadURL;
        qint64 length = 0;
        QString md5, appName;
    };
    void offerUpdate(const QString &version, const QString &notesURL, const QString &downloadURL,
                     qint64 length, const QString &md5, const QString &appName) override
    {
        offers.append({version, notesURL, downloadURL, length, md5, appName});
        calls << QStringLiteral("offer:") + version;
    }

    // The calls whose entries start with `prefix` (such as "status:"), in order.
    QStringList only(const QString &prefix) const
    {
        QStringList out;
        for (const QString &call : calls)
            if (call.startsWith(prefix))
                out << call;
        return out;
    }

    QStringList calls;
    QList<Offer> offers;
    QString reference;
    QString statusText;
    quint32 statusColour = 0;
    bool controlsEnabled = true;
    bool controlsHeld = false;
};

struct sqlite3;
struct sqlite3_stmt;

namespace TestSupport {

// A second connection to an encrypted database stopped in the middle of
// reading `table` (which must hold a row): while it lives no other connection
// can commit, so a COMMIT fails with SQLite's busy code.
class ReaderHoldingLock {
public:
    ReaderHoldingLock(const QString &path, const QString &key, const char *table = "Params");
    ~ReaderHoldingLock();
    ReaderHoldingLock(const ReaderHoldingLock &) = delete;
    ReaderHoldingLock &operator=(const ReaderHoldingLock &) = delete;
    bool reading = false;

private:
    sqlite3 *handle = nullptr;
    sqlite3_stmt *stmt = nullptr;
};

// Writes a complete Bramholt.conf into `folder` with `databaseKey`.
void writeConfig(const QString &folder, const QString &databaseKey = QStringLiteral("Test-Key.012345678"),
                 const QStringList &serialPorts = {});

} // namespace TestSupport
