#pragma once

#include "platform/ExternalUpdater.h"
#include "platform/FileLauncher.h"
#include "platform/HostResolver.h"
#include "platform/NetworkConfigStore.h"
#include "platform/PreferenceStore.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

// Preferences in memory; a test may put any type of value in `values`.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    MemoryPreferenceStore() { PreferenceStore::install(this); }
    ~MemoryPreferenceStore() override { PreferenceStore::install(nullptr); }
    QVariant value(const QString &key) const override { return values.value(key); }
    void setString(const QString &key, const QString &text) override
    {
        values.insert(key, text);
        writes << key + QStringLiteral("=") + text;
    }
    QVariantMap values;
    QStringList writes; // "key=text", in order
};

// Host names and their addresses; any other name does not resolve.
class TableHostResolver final : public HostResolver {
public:
    explicit TableHostResolver(QHash<QString, QString> table = {}) : table(std::move(table))
    {
        HostResolver::install(this);
    }
    ~TableHostResolver() override { HostResolver::install(nullptr); }
    QString resolve(const QString &host) override
    {
        asked << host;
        return table.value(host);
    }
    QHash<QString, QString> table;
    QStringList asked;
};

// The network configuration as one tree in memory; `opens` false stands for a
// configuration that cannot be opened.
class MemoryNetworkConfigStore final : public NetworkConfigStore {
public:
    MemoryNetworkConfigStore() { NetworkConfigStore::install(this); }
    ~MemoryNetworkConfigStore() override { NetworkConfigStore::install(nullptr); }
    bool open(const QString &) override { return opens; }
    QVariant value(const QString &key) const override { return root.value(key); }
    QVariant pathValue(const QString &path) const override { return mapAtPath(root, path); }
    QVariantMap root;
    bool opens = true;
};

// Keeps what would have been opened (the path and the file's bytes at that
// moment) and answers at once with a scripted code. It opens nothing.
class RecordingFileLauncher final : public FileLauncher {
public:
    RecordingFileLauncher() { FileLauncher::install(this); }
    ~RecordingFileLauncher() override { FileLauncher::install(nullptr); }
    void launch(const QString &path, Opened opened) override
    {
        paths << path;
        QFile file(path);
        bytes << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        opened(code);
    }
    QStringList paths;
    QList<QByteArray> bytes;
    int code = 0;
};

// An update framework that records what was asked of it.
class FakeExternalUpdater final : public ExternalUpdater {
public:
    FakeExternalUpdater(bool automatic, QStringList *calls) : automatic(automatic), calls(calls) {}
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void checkForUpdatesInBackground() override { *calls << QStringLiteral("background"); }
    void checkForUpdates() override { *calls << QStringLiteral("interactive"); }

private:
    bool automatic;
    QStringList *calls;
};

class FakeExternalUpdaterLoader final : public ExternalUpdaterLoader {
public:
    FakeExternalUpdaterLoader() { ExternalUpdaterLoader::install(this); }
    ~FakeExternalUpdaterLoader() override { ExternalUpdaterLoader::install(nullptr); }
    bool load(const QString &bundlePath) override
    {
        calls << QStringLiteral("load:") + bundlePath;
        return loads;
    }
    std::unique_ptr<ExternalUpdater> createUpdater() override
    {
        calls << QStringLiteral("create");
        return std::make_unique<FakeExternalUpdater>(automatic, &calls);
    }
    bool loads = true;
    bool automatic = true;
    QStringList calls;
};
