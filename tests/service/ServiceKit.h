#pragma once

#include "core/App.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class ServiceClient;

// One installation for the service client's tests: a folder with an encrypted
// database holding the schema, the settings in force, App's properties as the
// opening leaves them, and recorders for the boxes, the log and the main
// window. `client` is made on request, as the main window would.
struct ServiceKit {
    static constexpr const char *kDatabaseKey = "Kit-Key.0123456789";
    static constexpr const char *kApiKey = "Api-Key.0f9e8d7c";
    static constexpr const char *kLiveGatewayKey = "LiveGatewayKey0123456789abcdefABCDEFghij";
    static constexpr const char *kTestGatewayKey = "TestGatewayKey0123456789abcdefABCDEFghij";

    // `serviceUrl` serves both configurations; `caFile` is CACertificates.
    explicit ServiceKit(const QString &serviceUrl = QStringLiteral("https://127.0.0.1:1"),
                        const QString &caFile = QString());
    ~ServiceKit();
    ServiceKit(const ServiceKit &) = delete;
    ServiceKit &operator=(const ServiceKit &) = delete;

    ServiceClient &makeClient();
    BramholtDb &db() { return *app.BramholtDb; }

    // Rows of `sql`, each row's fields joined by "|" (NULL reads as "": select
    // typeof() to tell them apart); "error: ..." when the query fails.
    QStringList rows(const QString &sql);
    int count(const QString &table);

    QTemporaryDir dir;
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    App app;
    std::unique_ptr<ServiceClient> client;
};
