#pragma once

#include <QString>
#include <QVariant>

// The computer's network configuration as a tree of values: maps (QVariantMap),
// texts, booleans and numbers, reached by key at the top or by a path of keys
// ("/NetworkServices/A"). The software update reads its HTTP proxy from here
// and never writes it. NetworkConfiguration.json names one, for example:
//   {"CurrentSet": "/Sets/S1",
//    "Sets": {"S1": {"Network": {"Service": {"A": {"__LINK__": "/NetworkServices/A"}}}}},
//    "NetworkServices": {"A": {"Proxies": {"HTTPEnable": 1, "HTTPPort": 3128,
//                                          "HTTPProxy": "proxy.example"}}}}
class NetworkConfigStore {
public:
    // Key texts of the configuration.
    static constexpr QLatin1StringView kCurrentSet{"CurrentSet"};
    static constexpr QLatin1StringView kLink{"__LINK__"};
    static constexpr QLatin1StringView kProxies{"Proxies"};
    static constexpr QLatin1StringView kHTTPEnable{"HTTPEnable"};
    static constexpr QLatin1StringView kHTTPPort{"HTTPPort"};
    static constexpr QLatin1StringView kHTTPProxy{"HTTPProxy"};

    virtual ~NetworkConfigStore() = default;
    // Reads the configuration afresh; false when there is none to read.
    virtual bool open(const QString &client) = 0;
    // The top-level value of `key`, or an invalid QVariant.
    virtual QVariant value(const QString &key) const = 0;
    // The map stored at `path`, or an invalid QVariant when the path does not
    // lead to a map.
    virtual QVariant pathValue(const QString &path) const = 0;

    static NetworkConfigStore &instance();
    // nullptr restores the production store: NetworkConfiguration.json in the
    // application folder. Without that file there is no store and no proxy;
    // no environment variable is read.
    static void install(NetworkConfigStore *store);

    // The map at `path` inside `root`, for stores that hold their tree as one map.
    static QVariant mapAtPath(const QVariantMap &root, const QString &path);
};
