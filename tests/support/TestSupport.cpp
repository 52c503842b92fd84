#include "support/TestSupport.h"

#include <QDir>
#include <QSettings>

void TestSupport::writeConfig(const QString &folder, const QString &databaseKey,
                              const QStringList &serialPorts)
{
    QSettings ini(QDir(folder).absoluteFilePath(QStringLiteral("Bramholt.conf")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("DatabaseKey"), databaseKey);
    ini.setValue(QStringLiteral("QuorvaneURL"), QStringLiteral("https://127.0.0.1:1"));
    ini.setValue(QStringLiteral("QuorvaneURLDev"), QStringLiteral("https://127.0.0.1:2"));
    ini.setValue(QStringLiteral("LiveGatewayKey"), QStringLiteral("L").repeated(40));
    ini.setValue(QStringLiteral("TestGatewayKey"), QStringLiteral("T").repeated(40));
    ini.setValue(QStringLiteral("UpdateFeedURL"),
                 QStringLiteral("https://127.0.0.1:3/bramholt/Bramholt.xml"));
    if (!serialPorts.isEmpty())
        ini.setValue(QStringLiteral("SerialPorts"), serialPorts.join(u','));
    ini.sync();
}
