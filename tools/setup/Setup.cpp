#include "Setup.h"

#include "core/BramholtDb.h"
#include "core/Schema.h"
#include "platform/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <sys/stat.h>

namespace {

const QString kUsage = QStringLiteral(
    "Usage: bramholt-setup [options]\n"
    "Prepares a Bramholt installation folder: writes Bramholt.conf (mode 0600), creates the\n"
    "encrypted database Bramholt.SQLITE3 when it is missing and sets its ApiKey, SoftwareMode\n"
    "and SerialPort settings. Running it again with the same options changes nothing.\n"
    "\n"
    "  --folder DIR              installation folder (default: the folder of this tool)\n"
    "  --api-key KEY             API key presented to the ticketing service\n"
    "  --mode desktop|kiosk      software mode (default for a new database: desktop)\n"
    "  --serial-port N           index of the printer's serial port (default: 0)\n"
    "  --quorvane-url URL        live ticketing service, https origin\n"
    "  --quorvane-url-dev URL    test ticketing service, https origin\n"
    "  --live-gateway-key KEY    gateway key of the live service (40 letters or digits)\n"
    "  --test-gateway-key KEY    gateway key of the test service (40 letters or digits)\n"
    "  --update-feed-url URL     software-update feed, https address\n"
    "  --serial-ports PATH[,PATH...]  device paths offered after the system's serial ports\n"
    "  --ca-certificates FILE    PEM file of CAs trusted besides the system's\n"
    "  --help                    this text\n");

const QString kDefaultQuorvaneURL = QStringLiteral("https://api.quorvane.co.uk");
const QString kDefaultQuorvaneURLDev = QStringLiteral("https://api-test.quorvane.co.uk");
const QString kDefaultUpdateFeedURL = QStringLiteral("https://updates.bramholt.co.uk/bramholt/Bramholt.xml");

QString randomText(int length, const QString &alphabet)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += alphabet.at(QRandomGenerator::system()->bounded(int(alphabet.size())));
    return text;
}

QString randomDatabaseKey()
{
    // Letters, digits and punctuation that need no quoting in the INI file.
    return randomText(
        18, QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!%*+-.:=?@^_~"));
}

QString randomGatewayKey()
{
    return randomText(40, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
}

bool isOrigin(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.path().isEmpty() &&
           !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
}

bool isHttpsAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty();
}

using Check = bool (*)(const QString &);

bool isApiKey(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~+/=-]{1,256}$"));
    return pattern.match(text).hasMatch();
}

bool isGatewayKey(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{40}$"));
    return pattern.match(text).hasMatch();
}

bool isPortIndex(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,4}$"));
    return pattern.match(text).hasMatch();
}

struct Option {
    const char *name;
    std::optional<QString> SetupOptions::*target;
    Check check;
    const char *expected;
};

const Option kOptions[] = {
    {"--api-key", &SetupOptions::apiKey, isApiKey, "letters, digits and ._~+/=- (1 to 256 characters)"},
    {"--serial-port", &SetupOptions::serialPort, isPortIndex, "a port index: a whole number from 0"},
    {"--quorvane-url", &SetupOptions::quorvaneURL, isOrigin, "an https origin such as https://host"},
    {"--quorvane-url-dev", &SetupOptions::quorvaneURLDev, isOrigin, "an https origin such as https://host"},
    {"--live-gateway-key", &SetupOptions::liveGatewayKey, isGatewayKey, "40 letters or digits"},
    {"--test-gateway-key", &SetupOptions::testGatewayKey, isGatewayKey, "40 letters or digits"},
    {"--update-feed-url", &SetupOptions::updateFeedURL, isHttpsAddress, "an https address"},
};

bool parseSpecial(const QString &name, const QString &value, SetupOptions *options, QString *error)
{
    if (name == u"--folder") {
        options->folder = QDir(value).absolutePath();
        return true;
    }
    if (name == u"--mode") {
        if (value.compare(u"desktop", Qt::CaseInsensitive) == 0)
            options->mode = QStringLiteral("DESKTOP");
        else if (value.compare(u"kiosk", Qt::CaseInsensitive) == 0)
            options->mode = QStringLiteral("KIOSK");
        else
            return *error = QStringLiteral("--mode must be desktop or kiosk, not '%1'").arg(value), false;
        return true;
    }
    if (name == u"--serial-ports") {
        QStringList paths = value.split(u',', Qt::SkipEmptyParts);
        for (QString &path : paths) {
            path = path.trimmed();
            if (!QFileInfo(path).isAbsolute())
                return *error =
                           QStringLiteral("--serial-ports takes absolute device paths, not '%1'").arg(path),
                       false;
        }
        options->serialPorts = paths;
        return true;
    }
    if (name == u"--ca-certificates") {
        const QFileInfo file(value);
        if (!file.isFile() || !file.isReadable())
            return *error = QStringLiteral("--ca-certificates names no readable file: '%1'").arg(value),
                   false;
        options->caCertificates = file.absoluteFilePath();
        return true;
    }
    *error = QStringLiteral("unknown option '%1' (see --help)").arg(name);
    return false;
}

bool writeConfig(const SetupOptions &options, QString *error)
{
    const QString path = QDir(options.folder).absoluteFilePath(Config::fileName());
    QSettings ini(path, QSettings::IniFormat);
    auto set = [&](const QString &key, const std::optional<QString> &given, const QString &fallback) {
        const QString existing = ini.value(key).toString();
        const QString wanted = given ? *given : (existing.isEmpty() ? fallback : existing);
        if (wanted != existing)
            ini.setValue(key, wanted);
    };
    // The database key is never replaced: the database can only be opened with it.
    set(QStringLiteral("DatabaseKey"), std::nullopt, randomDatabaseKey());
    set(QStringLiteral("QuorvaneURL"), options.quorvaneURL, kDefaultQuorvaneURL);
    set(QStringLiteral("QuorvaneURLDev"), options.quorvaneURLDev, kDefaultQuorvaneURLDev);
    set(QStringLiteral("LiveGatewayKey"), options.liveGatewayKey, randomGatewayKey());
    set(QStringLiteral("TestGatewayKey"), options.testGatewayKey, randomGatewayKey());
    set(QStringLiteral("UpdateFeedURL"), options.updateFeedURL, kDefaultUpdateFeedURL);
    if (options.serialPorts)
        set(QStringLiteral("SerialPorts"), options.serialPorts->join(u','), QString());
    set(QStringLiteral("CACertificates"), options.caCertificates, QString());
    ini.sync();
    if (ini.status() != QSettings::NoError)
        return *error = QStringLiteral("cannot write %1").arg(path), false;
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return *error = QStringLiteral("cannot restrict the permissions of %1").arg(path), false;
    return true;
}

bool openOrCreate(BramholtDb &db, QString *error)
{
    if (db.fileHasContent()) {
        if (!db.connect())
            return *error = QStringLiteral("cannot open %1: %2").arg(db.fullPath(), db.errorMessage()), false;
        return true;
    }
    if (!db.createWithSchema())
        return *error = QStringLiteral("cannot create %1: %2").arg(db.fullPath(), db.errorMessage()), false;
    return true;
}

// Sets one Params row: updated when it differs, inserted when missing.
bool setParam(BramholtDb &db, const QString &key, const std::optional<QString> &given,
              const QString &fallback)
{
    const auto rows = db.select(QStringLiteral("SELECT Value FROM Params WHERE Key = ? ORDER BY ID"), {key});
    if (!rows)
        return false;
    if (rows->recordCount() == 0) {
        if (!given && fallback.isNull())
            return true;
        return db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES (?, ?)"),
                          {key, given ? *given : fallback});
    }
    if (!given || rows->field(QStringLiteral("Value")) == *given)
        return true;
    return db.execute(QStringLiteral("UPDATE Params SET Value = ? WHERE Key = ?"), {*given, key});
}

} // namespace

static bool runSetupWithMask(const SetupOptions &options, QString *error);

QString setupUsage()
{
    return kUsage;
}

bool parseSetupArguments(const QStringList &arguments, const QString &defaultFolder, SetupOptions *options,
                         bool *help, QString *error)
{
    options->folder = defaultFolder;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &name = arguments.at(i);
        if (name == u"--help" || name == u"-h") {
            *help = true;
            return true;
        }
        if (i + 1 >= arguments.size())
            return *error = QStringLiteral("%1 needs a value (see --help)").arg(name), false;
        const QString value = arguments.at(++i);
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [&](const Option &o) { return name == QLatin1String(o.name); });
        if (option == std::end(kOptions)) {
            if (!parseSpecial(name, value, options, error))
                return false;
            continue;
        }
        if (!option->check(value))
            return *error = QStringLiteral("%1 must be %2").arg(name, QLatin1String(option->expected)), false;
        options->*(option->target) = value;
    }
    return true;
}

bool runSetup(const SetupOptions &options, QString *error)
{
    // Everything written here is for this account only: the settings file
    // holds the database key from the moment it exists.
    const mode_t previousMask = umask(077);
    const bool ok = runSetupWithMask(options, error);
    umask(previousMask);
    return ok;
}

static bool runSetupWithMask(const SetupOptions &options, QString *error)
{
    const QFileInfo folder(options.folder);
    if (folder.exists() && !folder.isDir())
        return *error = QStringLiteral("%1 is not a folder").arg(options.folder), false;
    if (!QDir().mkpath(options.folder))
        return *error = QStringLiteral("cannot create the folder %1").arg(options.folder), false;
    if (!writeConfig(options, error))
        return false;

    Config config;
    if (!config.load(QDir(options.folder).absoluteFilePath(Config::fileName()), error))
        return false;
    BramholtDb db(QDir(options.folder).absoluteFilePath(QString::fromLatin1(Schema::kDatabaseFileName)));
    db.setEncryptionKey(config.DatabaseKey);
    if (!openOrCreate(db, error))
        return false;
    const bool ok = setParam(db, QStringLiteral("ApiKey"), options.apiKey, QString()) &&
                    setParam(db, QStringLiteral("SoftwareMode"), options.mode, QStringLiteral("DESKTOP")) &&
                    setParam(db, QStringLiteral("SerialPort"), options.serialPort, QStringLiteral("0")) &&
                    db.commit();
    if (!ok)
        return *error = QStringLiteral("cannot write the settings: %1").arg(db.errorMessage()), false;
    return true;
}
