/*
 * Parses bramholt-setup's command line into SetupOptions and carries out the set-up of an
 * installation folder. runSetup sets a 077 umask and runs runSetupWithMask. That function creates
 * the folder and settles the database key from --database-key, the conf's DatabaseKey or a random
 * key for a database still to be made. It then writes Bramholt.conf through a draft that is
 * renamed into place, creates the database with its schema when none was opened, and sets the
 * ApiKey, SoftwareMode and SerialPort Params rows in one transaction. The conf is written before a
 * new database is created, so the key is stored before anything is encrypted with it.
 * programFolderWarning checks separately whether the program in the folder would read this set-up.
 */
#include "Setup.h"

#include "core/BramholtDb.h"
#include "core/Schema.h"
#include "platform/Config.h"
#include "platform/FilePlacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>
#include <QUrl>

#include <sys/stat.h>

namespace {

const QString kUsage = QStringLiteral(
    "Usage: bramholt-setup [options]\n"
    "Prepares a Bramholt installation folder: writes Bramholt.conf (mode 0600), creates the\n"
    "encrypted database Bramholt.SQLITE3 when it is missing and sets its ApiKey, SoftwareMode\n"
    "and SerialPort settings. Running it again with the same options changes nothing.\n"
    "\n"
    "  --folder DIR              installation folder, the one that holds the program bramholt\n"
    "                            (default: the folder of this tool)\n"
    "  --database-key KEY        key of the existing database, when Bramholt.conf is missing or\n"
    "                            lacks it (18 letters, digits or !%*+-.:=?@^_~); a new database\n"
    "                            gets a random key\n"
    "  --api-key KEY             API key presented to the ticketing service\n"
    "  --mode desktop|kiosk      software mode (default for a new database: desktop)\n"
    "  --serial-port N           index of the printer's serial port (default: 0)\n"
    "  --quorvane-url URL        live ticketing service, https origin\n"
    "  --quorvane-url-dev URL    test ticketing service, https origin\n"
    "  --live-gateway-key KEY    gateway key of the live service (40 letters or digits);\n"
    "                            until it is set the service refuses the program's requests\n"
    "  --test-gateway-key KEY    gateway key of the test service (40 letters or digits)\n"
    "  --update-feed-url URL     software-update feed, https address\n"
    "  --serial-ports PATH[,PATH...]  device paths offered after the system's serial ports\n"
    "  --ca-certificates FILE    PEM file of CAs trusted besides the system's\n"
    "  --help                    this text\n"
    "\n"
    "Example:\n"
    "  bramholt-setup --folder /opt/bramholt/bin --api-key MY-API-KEY --mode kiosk --serial-port 0\n"
    "\n"
    "Exit codes:\n"
    "  0  the folder is set up\n"
    "  1  the set-up was refused or failed (the message says why)\n"
    "  2  the arguments are wrong\n");

// These defaults are written only when the conf lacks the key or holds it empty and no option
// gives a value.
const QString kDefaultQuorvaneURL = QStringLiteral("https://api.quorvane.co.uk");
const QString kDefaultQuorvaneURLDev = QStringLiteral("https://api-test.quorvane.co.uk");
const QString kDefaultUpdateFeedURL = QStringLiteral("https://updates.bramholt.co.uk/bramholt/Bramholt.xml");

// Every character here is also accepted by isDatabaseKey, so a generated key can later be passed
// back with --database-key.
const QString kKeyAlphabet =
    QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!%*+-.:=?@^_~");

QString randomDatabaseKey()
{
    // Letters, digits and punctuation that need no quoting in the INI file.
    QString text;
    // The loop makes 18 draws from the system generator, which matches the exact length that
    // isDatabaseKey requires.
    for (int i = 0; i < 18; ++i)
        text += kKeyAlphabet.at(QRandomGenerator::system()->bounded(int(kKeyAlphabet.size())));
    return text;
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
    // Unlike isOrigin, this check allows a path and a query, which a feed address such as the
    // default needs, but it still refuses user info.
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty();
}

using Check = bool (*)(const QString &);

bool isApiKey(const QString &text)
{
    // The pattern is static so it is compiled once. The anchors make the whole value match, not
    // just a part of it.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~+/=-]{1,256}$"));
    return pattern.match(text).hasMatch();
}

bool isGatewayKey(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{40}$"));
    return pattern.match(text).hasMatch();
}

bool isDatabaseKey(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9!%*+.:=?@^_~-]{18}$"));
    return pattern.match(text).hasMatch();
}

bool isPortIndex(const QString &text)
{
    // One to four digits allows indexes 0 to 9999. A value with leading zeros, such as "007",
    // passes and is stored exactly as typed.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,4}$"));
    return pattern.match(text).hasMatch();
}

// One validated option: `target` is a member pointer, so parseSetupArguments stores the checked
// value into the matching SetupOptions field through `->*`.
struct Option {
    const char *name;
    std::optional<QString> SetupOptions::*target;
    Check check;
    const char *expected;
};

const Option kOptions[] = {
    {"--database-key", &SetupOptions::databaseKey, isDatabaseKey, "18 letters, digits or !%*+-.:=?@^_~"},
    {"--api-key", &SetupOptions::apiKey, isApiKey, "letters, digits and ._~+/=- (1 to 256 characters)"},
    {"--serial-port", &SetupOptions::serialPort, isPortIndex, "a port index: a whole number from 0"},
    {"--quorvane-url", &SetupOptions::quorvaneURL, isOrigin, "an https origin such as https://host"},
    {"--quorvane-url-dev", &SetupOptions::quorvaneURLDev, isOrigin, "an https origin such as https://host"},
    {"--live-gateway-key", &SetupOptions::liveGatewayKey, isGatewayKey, "40 letters or digits"},
    {"--test-gateway-key", &SetupOptions::testGatewayKey, isGatewayKey, "40 letters or digits"},
    {"--update-feed-url", &SetupOptions::updateFeedURL, isHttpsAddress, "an https address"},
};

// These options take a value but need more than a yes/no check, such as case folding, list parsing
// or a file test, so parseSpecial handles them. An option name must appear in this list or in
// kOptions to be accepted.
const char *const kSpecialOptions[] = {"--folder", "--mode", "--serial-ports", "--ca-certificates"};

bool isKnownOption(const QString &name)
{
    const auto named = [&](const char *known) { return name == QLatin1String(known); };
    return std::any_of(std::begin(kOptions), std::end(kOptions),
                       [&](const Option &o) { return named(o.name); }) ||
           std::any_of(std::begin(kSpecialOptions), std::end(kSpecialOptions), named);
}

// This function is called only with a name from kSpecialOptions, so any name that is not one of
// the first three is handled as --ca-certificates.
bool parseSpecial(const QString &name, const QString &value, SetupOptions *options, QString *error)
{
    if (name == u"--folder") {
        // A relative folder is resolved against the current directory, not against the tool's
        // folder.
        options->folder = QDir(value).absolutePath();
        return true;
    }
    if (name == u"--mode") {
        // The mode is matched without regard to case and stored in upper case, so "Kiosk" becomes
        // "KIOSK", the form written to the Params table.
        if (value.compare(u"desktop", Qt::CaseInsensitive) == 0)
            options->mode = QStringLiteral("DESKTOP");
        else if (value.compare(u"kiosk", Qt::CaseInsensitive) == 0)
            options->mode = QStringLiteral("KIOSK");
        else
            return *error = QStringLiteral("--mode must be desktop or kiosk, not '%1'").arg(value), false;
        return true;
    }
    if (name == u"--serial-ports") {
        QStringList paths;
        QString reason;
        if (!Config::parseSerialPorts(value, &paths, &reason))
            return *error = QStringLiteral("--serial-ports takes absolute device paths: %1").arg(reason),
                   false;
        options->serialPorts = paths;
        return true;
    }
    // --ca-certificates
    const QFileInfo file(value);
    // The file is checked at parse time and stored as an absolute path, so the conf does not
    // depend on the directory the program is run from.
    if (!file.isFile() || !file.isReadable())
        return *error = QStringLiteral("--ca-certificates names no readable file: '%1'").arg(value), false;
    options->caCertificates = file.absoluteFilePath();
    return true;
}

// On an open failure `ok` is false and the result is empty, which lets callers tell an unreadable
// file apart from an empty one.
QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// One note is added for each gateway key that is still empty after the conf was written.
void noteEmptyGatewayKeys(const QSettings &ini, QStringList *notes)
{
    const struct {
        const char *key;
        const char *option;
        const char *service;
    } gateways[] = {{"LiveGatewayKey", "--live-gateway-key", "live"},
                    {"TestGatewayKey", "--test-gateway-key", "test"}};
    for (const auto &gateway : gateways) {
        if (ini.value(QLatin1String(gateway.key)).toString().isEmpty())
            *notes << QStringLiteral(
                          "%1 is empty: the %2 service will refuse Bramholt's requests until it is "
                          "set with %3 KEY")
                          .arg(QLatin1String(gateway.key), QLatin1String(gateway.service),
                               QLatin1String(gateway.option));
    }
}

// Sets the conf's values in a draft beside it and renames the draft into
// place, so the conf is never half-written; an unchanged conf is left alone.
bool writeConfig(const SetupOptions &options, const QString &path, const QString &databaseKey, QString *error,
                 QStringList *notes)
{
    // `ok` stays true when there is no conf to read, so the draft then starts out empty.
    bool ok = true;
    const bool existed = QFileInfo::exists(path);
    const QByteArray before = existed ? readAll(path, &ok) : QByteArray();
    // The draft is created beside the conf and starts as a byte copy of it, so keys this tool does
    // not manage are carried over.
    QTemporaryFile draft(path + QStringLiteral(".XXXXXX"));
    if (!ok || !draft.open() || draft.write(before) != before.size() || !draft.flush())
        return *error = QStringLiteral("cannot write %1").arg(path), false;
    // The draft is closed so that QSettings can open it by name and rewrite it.
    draft.close();
    {
        QSettings ini(draft.fileName(), QSettings::IniFormat);
        // QSettings writes straight into the draft instead of using its own temporary file,
        // because the final move already replaces the conf in one step.
        ini.setAtomicSyncRequired(false);
        // A given value always wins. Otherwise an existing non-empty value is kept, and otherwise
        // the fallback is used. For example, QuorvaneURL present but empty with no option becomes
        // kDefaultQuorvaneURL. Nothing is written when the key exists and already holds the wanted
        // value.
        auto set = [&](const QString &key, const std::optional<QString> &given, const QString &fallback) {
            const QString existing = ini.value(key).toString();
            const QString wanted =
                given ? *given : (ini.contains(key) && !existing.isEmpty() ? existing : fallback);
            if (!ini.contains(key) || wanted != existing)
                ini.setValue(key, wanted);
        };
        set(QStringLiteral("DatabaseKey"), databaseKey, QString());
        set(QStringLiteral("QuorvaneURL"), options.quorvaneURL, kDefaultQuorvaneURL);
        set(QStringLiteral("QuorvaneURLDev"), options.quorvaneURLDev, kDefaultQuorvaneURLDev);
        // No gateway key is invented: an empty one stays empty until it is given.
        set(QStringLiteral("LiveGatewayKey"), options.liveGatewayKey, QString());
        set(QStringLiteral("TestGatewayKey"), options.testGatewayKey, QString());
        set(QStringLiteral("UpdateFeedURL"), options.updateFeedURL, kDefaultUpdateFeedURL);
        // SerialPorts is touched only when --serial-ports was given; otherwise any existing entry
        // stays as it is and a missing one is not added.
        if (options.serialPorts)
            set(QStringLiteral("SerialPorts"), options.serialPorts->join(u','), QString());
        set(QStringLiteral("CACertificates"), options.caCertificates, QString());
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return *error = QStringLiteral("cannot write %1").arg(path), false;
        // The notes are read from the draft, so they reflect the values that will be in place.
        if (notes)
            noteEmptyGatewayKeys(ini, notes);
    }
    // When the rewritten draft matches the old conf byte for byte, the conf is left untouched, and
    // the draft is deleted when `draft` goes out of scope.
    if (existed && readAll(draft.fileName(), &ok) == before && ok)
        return true;
    // On failure auto-removal is still on, so the draft is deleted and the old conf stays as it
    // was.
    if (!FilePlacement::moveIntoPlace(draft.fileName(), path, FilePlacement::Existing::Replace, error))
        return false;
    // After the move the draft's name no longer exists, so this stops the destructor from trying
    // to remove it.
    draft.setAutoRemove(false);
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
        // A missing row with no given value and a null fallback stays missing. This is how ApiKey,
        // whose fallback is QString(), gets a row only when --api-key is given.
        if (!given && fallback.isNull())
            return true;
        return db.execute(QStringLiteral("INSERT INTO Params (Key, Value) VALUES (?, ?)"),
                          {key, given ? *given : fallback});
    }
    // An existing row without a given value is kept even when it differs from the fallback, so a
    // SoftwareMode of KIOSK survives a rerun without --mode. An update changes every row with this
    // key.
    if (!given || rows->field(QStringLiteral("Value")) == *given)
        return true;
    return db.execute(QStringLiteral("UPDATE Params SET Value = ? WHERE Key = ?"), {*given, key});
}

// The folder and the absolute paths of its conf and database.
struct Installation {
    QString folder;
    QString confPath;
    QString databasePath;
};

// The key that opens the database, proved on the existing file, or a new
// one for a database still to be made. False, with nothing changed, when an
// existing database cannot be opened with the key at hand.
bool settleDatabaseKey(const SetupOptions &options, const Installation &place, BramholtDb &db, QString *key,
                       QString *error)
{
    QString fromConf;
    if (QFileInfo::exists(place.confPath)) {
        // A conf that exists but cannot be read stops the set-up here, before anything has been
        // written.
        const QString reason = Config::unreadableReason(place.confPath);
        if (!reason.isEmpty())
            return *error = QStringLiteral("cannot read %1: %2; it was left unchanged")
                                .arg(place.confPath, reason),
                   false;
        fromConf =
            QSettings(place.confPath, QSettings::IniFormat).value(QStringLiteral("DatabaseKey")).toString();
    }
    *key = options.databaseKey.value_or(fromConf);
    // When the database file has no content, the key is used to create a new database later. The
    // database is not connected here, which tells runSetupWithMask to create it.
    if (!db.fileHasContent()) {
        if (key->isEmpty())
            *key = randomDatabaseKey();
        return true;
    }
    // An existing database with no key at hand is refused rather than replaced.
    if (key->isEmpty())
        return *error = QStringLiteral("%1 exists but %2 holds no DatabaseKey, which is needed to open it; "
                                       "give it with --database-key KEY. Nothing was changed.")
                            .arg(place.databasePath, place.confPath),
               false;
    const QString source = options.databaseKey ? QStringLiteral("the key given with --database-key")
                                               : QStringLiteral("the DatabaseKey in ") + place.confPath;
    // Connecting proves that the key opens the file. The connection stays open, so
    // runSetupWithMask skips creation.
    db.setEncryptionKey(*key);
    if (!db.connect())
        return *error = QStringLiteral("%1 does not open %2: %3. Nothing was changed.")
                            .arg(source, place.databasePath, db.errorMessage()),
               false;
    if (!db.hasSchemaTables())
        return *error = QStringLiteral("%1 lacks its tables Params, Jobs and Coupons; it was left as it is")
                            .arg(place.databasePath),
               false;
    return true;
}

// This is the whole set-up; runSetup calls it with the restrictive umask already in place.
bool runSetupWithMask(const SetupOptions &options, QString *error, QStringList *notes)
{
    const QFileInfo folder(options.folder);
    // A path that exists but is a file is refused before mkpath runs.
    if (folder.exists() && !folder.isDir())
        return *error = QStringLiteral("%1 is not a folder").arg(options.folder), false;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(options.folder))
        return *error = QStringLiteral("cannot create the folder %1").arg(options.folder), false;
    const QDir dir(options.folder);
    const Installation place{options.folder, dir.absoluteFilePath(Config::fileName()),
                             dir.absoluteFilePath(QString::fromLatin1(Schema::kDatabaseFileName))};

    BramholtDb db(place.databasePath);
    QString key;
    if (!settleDatabaseKey(options, place, db, &key, error))
        return false;
    // An existing database is open by now, so the conf gets a proved key; a
    // new one is made after the conf, so its key is never lost.
    if (!writeConfig(options, place.confPath, key, error, notes))
        return false;
    // The database is not connected only when settleDatabaseKey found no existing content, so only
    // a new database is created here.
    if (!db.isConnected()) {
        db.setEncryptionKey(key);
        if (!db.createWithSchema())
            return *error = QStringLiteral("cannot create %1: %2").arg(place.databasePath, db.errorMessage()),
                   false;
    }
    // All three rows are written inside one transaction. The `&&` chain stops at the first row
    // that fails, so the lambda returns false.
    const bool written = db.inOwnTransaction([&] {
        return setParam(db, QStringLiteral("ApiKey"), options.apiKey, QString()) &&
               setParam(db, QStringLiteral("SoftwareMode"), options.mode, QStringLiteral("DESKTOP")) &&
               setParam(db, QStringLiteral("SerialPort"), options.serialPort, QStringLiteral("0"));
    });
    if (!written)
        return *error = QStringLiteral("cannot write the settings: %1").arg(db.errorMessage()), false;
    return true;
}

} // namespace

QString setupUsage()
{
    return kUsage;
}

// Each recognised option consumes the next argument as its value, whatever that value is. A
// repeated option overwrites its earlier value. --help returns at once, but an error in an
// argument before it is still reported.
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
        if (!isKnownOption(name))
            return *error = QStringLiteral("unknown argument: %1").arg(name), false;
        // An option given as the last argument has no value to take.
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
        // The value is stored exactly as typed, because the check does not normalise it.
        options->*(option->target) = value;
    }
    return true;
}

QString programFolderWarning(const QString &folder)
{
    const QString shown = QDir(folder).absolutePath();
    const QFileInfo program(QDir(folder).absoluteFilePath(QStringLiteral("bramholt")));
    // A missing or non-executable bramholt means no program would start from this folder and read
    // its conf.
    if (!program.isFile() || !program.isExecutable())
        return QStringLiteral(
                   "%1 holds no bramholt program, so no Bramholt will read this set-up: Bramholt "
                   "reads Bramholt.conf and its database in the folder that holds the program (such "
                   "as /opt/bramholt/bin). Put bramholt in %1, or set up the program's folder with "
                   "--folder.")
            .arg(shown);
    // The program finds its folder through its own resolved path, so a link
    // sends it to the folder of the link's target.
    const QString target = QFileInfo(program.canonicalFilePath()).absolutePath();
    // Both sides are resolved paths. If bramholt links to /srv/b/bramholt while the folder is
    // /opt/x, the target is /srv/b and the warning names it. A folder that is itself a link to the
    // program's real folder gives no warning.
    if (target != QFileInfo(folder).canonicalFilePath())
        return QStringLiteral("%1/bramholt is a link to %2/bramholt, so Bramholt reads Bramholt.conf and its "
                              "database in %2, not in %1. Set up %2 with --folder.")
            .arg(shown, target);
    return QString();
}

bool runSetup(const SetupOptions &options, QString *error, QStringList *notes)
{
    // Everything written here is for this account only: the settings file
    // holds the database key from the moment it exists.
    const mode_t previousMask = umask(077);
    const bool ok = runSetupWithMask(options, error, notes);
    umask(previousMask);
    return ok;
}
