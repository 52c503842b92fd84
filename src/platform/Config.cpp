/*
 * Reads Bramholt.conf as INI. The raw file is screened first with unreadableReason, so an
 * oversized, non-UTF-8 or malformed file is refused before QSettings sees it. Required keys are
 * then copied into the fields in table order and SerialPorts is parsed. load stops at the first
 * failing item, so the fields set before it keep their new values. current() gives one shared
 * instance.
 */
#include "platform/Config.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

namespace {

// A comma-separated value reads back as a list; one path alone as a string.
bool serialPortsOf(const QSettings &ini, QStringList *ports, QString *reason)
{
    // QSettings reads a comma-separated value such as "a,b" back as a two-item list; joining it
    // restores one text for parseSerialPorts.
    const QVariant value = ini.value(QStringLiteral("SerialPorts"));
    const QString text =
        value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
    return Config::parseSerialPorts(text, ports, reason);
}

} // namespace

QString Config::fileName()
{
    return QStringLiteral("Bramholt.conf");
}

bool Config::load(const QString &path, QString *error)
{
    // Checked first so that a missing file gets its own message instead of a read error.
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("Bramholt cannot start: its configuration file (%1) is missing. "
                                "Please run bramholt-setup or contact support.")
                     .arg(path);
        return false;
    }
    const QString reason = unreadableReason(path);
    QSettings ini(path, QSettings::IniFormat);
    // Both checks must pass; the file's own reason is preferred over the generic INI wording.
    if (!reason.isEmpty() || ini.status() != QSettings::NoError) {
        *error = QStringLiteral("Bramholt cannot start: its configuration file (%1) cannot be read: %2.")
                     .arg(path, reason.isEmpty() ? QStringLiteral("it is not an INI file") : reason);
        return false;
    }
    struct Required {
        const char *key;
        QString *target;
        bool mayBeEmpty;
    };
    const Required required[] = {
        {"DatabaseKey", &DatabaseKey, false},       {"QuorvaneURL", &QuorvaneURL, false},
        {"QuorvaneURLDev", &QuorvaneURLDev, false}, {"LiveGatewayKey", &LiveGatewayKey, true},
        {"TestGatewayKey", &TestGatewayKey, true},  {"UpdateFeedURL", &UpdateFeedURL, false},
    };
    for (const Required &item : required) {
        const QString value = ini.value(QLatin1String(item.key)).toString();
        // For a key that may be empty only its presence counts, so "LiveGatewayKey=" passes while
        // an absent key fails; for the other keys an empty value and an absent key both fail.
        if (item.mayBeEmpty ? !ini.contains(QLatin1String(item.key)) : value.isEmpty()) {
            *error = QStringLiteral("Bramholt cannot start: the setting %1 is missing from its "
                                    "configuration file (%2). Please run bramholt-setup or contact support.")
                         .arg(QLatin1String(item.key), path);
            return false;
        }
        *item.target = value;
    }
    QString portsReason;
    if (!serialPortsOf(ini, &SerialPorts, &portsReason)) {
        *error =
            QStringLiteral("Bramholt cannot start: the setting SerialPorts in its configuration file (%1) "
                           "is wrong: %2. Please run bramholt-setup or contact support.")
                .arg(path, portsReason);
        return false;
    }
    // Optional: an absent key leaves it empty.
    CACertificates = ini.value(QStringLiteral("CACertificates")).toString();
    return true;
}

bool Config::readSerialPorts(const QString &path, QStringList *ports, QString *reason)
{
    *reason = unreadableReason(path);
    const QSettings ini(path, QSettings::IniFormat);
    // The QSettings status is used only when the file check found nothing, so the more specific
    // reason wins.
    if (reason->isEmpty() && ini.status() != QSettings::NoError)
        *reason = QStringLiteral("it is not an INI file");
    if (!reason->isEmpty())
        return false;
    return serialPortsOf(ini, ports, reason);
}

bool Config::parseSerialPorts(const QString &text, QStringList *ports, QString *reason)
{
    QStringList paths;
    // Empty text yields an empty list and true. " /dev/ttyS0 ,, /dev/ttyUSB0" yields the two
    // trimmed paths. `ports` is assigned only after every entry has passed, so a failure leaves it
    // unchanged.
    for (const QString &entry : text.split(u',')) {
        const QString path = entry.trimmed();
        if (path.isEmpty())
            continue;
        if (!QFileInfo(path).isAbsolute()) {
            *reason = QStringLiteral("'%1' is not an absolute device path").arg(path);
            return false;
        }
        paths << path;
    }
    *ports = paths;
    return true;
}

QString Config::unreadableReason(const QString &path)
{
    // A settings file is a few hundred bytes; anything far larger is not one.
    constexpr qint64 kLargest = 1 << 20;
    QFile file(path);
    // Covers a missing path, a folder and a file that cannot be opened, all with one reason.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be opened");
    if (file.size() > kLargest)
        return QStringLiteral("it is too large for a settings file");
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(file.readAll());
    // Invalid UTF-8 sequences and NUL characters both mark the file as not being text.
    if (utf8.hasError() || text.contains(QChar(0)))
        return QStringLiteral("it is not UTF-8 text");
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        const bool comment = line.startsWith(u';') || line.startsWith(u'#');
        const bool section = line.startsWith(u'[') && line.endsWith(u']');
        // indexOf returns -1 when there is no '=' and 0 for an empty key, so both "name" and
        // "=value" are rejected. The carriage return of a CRLF ending is removed by trimmed(), and
        // the reported line number counts from 1.
        if (!line.isEmpty() && !comment && !section && line.indexOf(u'=') <= 0)
            return QStringLiteral("line %1 is neither a [section] nor a key=value setting").arg(i + 1);
    }
    return QString();
}

Config &Config::current()
{
    // A function-local static, built on the first call and shared by every caller after it.
    static Config config;
    return config;
}
