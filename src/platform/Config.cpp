#include "platform/Config.h"

#include <QFileInfo>
#include <QSettings>

QString Config::fileName()
{
    return QStringLiteral("Bramholt.conf");
}

bool Config::load(const QString &path, QString *error)
{
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("Bramholt cannot start: its configuration file (%1) is missing. "
                                "Please run bramholt-setup or contact support.")
                     .arg(path);
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error =
            QStringLiteral("Bramholt cannot start: its configuration file (%1) cannot be read.").arg(path);
        return false;
    }
    struct Required {
        const char *key;
        QString *target;
    };
    const Required required[] = {
        {"DatabaseKey", &DatabaseKey},       {"QuorvaneURL", &QuorvaneURL},
        {"QuorvaneURLDev", &QuorvaneURLDev}, {"LiveGatewayKey", &LiveGatewayKey},
        {"TestGatewayKey", &TestGatewayKey}, {"UpdateFeedURL", &UpdateFeedURL},
    };
    for (const Required &item : required) {
        const QString value = ini.value(QLatin1String(item.key)).toString();
        if (value.isEmpty()) {
            *error = QStringLiteral("Bramholt cannot start: the setting %1 is missing from its "
                                    "configuration file (%2). Please run bramholt-setup or contact support.")
                         .arg(QLatin1String(item.key), path);
            return false;
        }
        *item.target = value;
    }
    const QVariant ports = ini.value(QStringLiteral("SerialPorts"));
    SerialPorts = ports.typeId() == QMetaType::QStringList ? ports.toStringList()
                                                           : ports.toString().split(u',', Qt::SkipEmptyParts);
    for (QString &port : SerialPorts)
        port = port.trimmed();
    CACertificates = ini.value(QStringLiteral("CACertificates")).toString();
    return true;
}

Config &Config::current()
{
    static Config config;
    return config;
}
