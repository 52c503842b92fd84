/*
 * Runs the program's start-up and shutdown, and forwards the ticket, PECTAB, coupon and date
 * requests to their helper modules. Event_Open runs its steps in a fixed order: configuration,
 * updater, database with its instance lock, settings, then the embedded format definitions. A step
 * that fails shows a message and calls Quit::request(0). Event_Open checks for that after each
 * step and stops, so no later step runs on a half-started program. The one App is held in the
 * static self pointer that instance() returns.
 */
#include "core/App.h"

#include "core/Schema.h"
#include "core/UiHost.h"
#include "definitions/DataSetReader.h"
#include "definitions/FormatTables.h"
#include "definitions/PectabBuilder.h"
#include "definitions/PectabLoader.h"
#include "platform/AppFolder.h"
#include "platform/Clock.h"
#include "platform/Config.h"
#include "platform/LogSink.h"
#include "platform/Notifier.h"
#include "platform/Quit.h"
#include "platform/SerialPortDirectory.h"
#include "render/CouponRenderer.h"
#include "render/DateTexts.h"
#include "update/UpdaterEngine.h"

#include <QLockFile>

// Set by the constructor and cleared by the destructor of that same object, so exists() tells
// whether an App is alive.
App *App::self = nullptr;

App::App()
    : LongVersion(QStringLiteral("Bramholt ") + ShortVersion +
                  QStringLiteral(" Copyright (c) Bramholt Ltd. All rights reserved."))
{
    // A second App would overwrite the pointer the first one relies on; debug builds stop here.
    Q_ASSERT(!self);
    self = this;
}

App::~App()
{
    // Only the registered object clears the pointer, so destroying some other App leaves
    // instance() pointing at the live one.
    if (self == this)
        self = nullptr;
}

App &App::instance()
{
    // Calling instance() before construction or after destruction is a programming error, and only
    // debug builds catch it.
    Q_ASSERT(self);
    return *self;
}

bool App::exists()
{
    return self != nullptr;
}

std::vector<std::pair<QString, std::function<bool()>>> App::menuHandlers()
{
    // Each lambda captures this, so the returned handlers must not outlive this App. Every handler
    // returns true.
    return {
        {QStringLiteral("HelpAbout"), [this] { return _HelpAbout_Action(); }},
        {QStringLiteral("FileOptions"), [this] { return _FileOptions_Action(); }},
        {QStringLiteral("HelpPrintHistory"), [this] { return _HelpPrintHistory_Action(); }},
        {QStringLiteral("HelpCheckForUpdates"), [this] { return _HelpCheckForUpdates_Action(); }},
    };
}

// Start-up. Every step that can fail asks to quit; start-up then ends at once
// and main() returns the exit code.
void App::Event_Open()
{
    Log(QStringLiteral("Bramholt is starting."));
    // ParseXML loads definitions for exactly these format names, so the list must be filled before
    // it runs.
    FormatNames = {QStringLiteral("P02"), QStringLiteral("X01"), QStringLiteral("X02"), QStringLiteral("X03"),
                   QStringLiteral("X04"), QStringLiteral("X05"), QStringLiteral("X06"), QStringLiteral("X07"),
                   QStringLiteral("X08"), QStringLiteral("X09"), QStringLiteral("X10"), QStringLiteral("X11"),
                   QStringLiteral("B2"),  QStringLiteral("G"),   QStringLiteral("K1")};
    // The configuration comes first because it holds the database key and the feed address that
    // the next steps read from Config::current().
    if (!loadConfiguration())
        return;
    UpdaterEngine::Init(Config::current().UpdateFeedURL, QStringLiteral("Bramholt"));
    // openDatabase also takes the instance lock. When it returns false, a message has already been
    // shown and quitting has been requested.
    if (!openDatabase())
        return;
    Log(QStringLiteral("Set app to auto quit when all windows are closed."));
    if (UiHost *ui = UiHost::instance())
        ui->setAutoQuit(true);
    // Runs only with the database open, since every setting is read from its Params table.
    readSettings();
    ParseXML();
    // ParseXML reports failure only through a quit request, so this check is what keeps the main
    // window from showing after a failed read.
    if (Quit::requested())
        return;
    Log(QStringLiteral("Showing the main window..."));
    if (UiHost *ui = UiHost::instance())
        ui->showMainWindow();
}

bool App::loadConfiguration()
{
    // Loaded into a local copy: Config::current() and the fields below change only when the whole
    // file loaded, so a failure leaves the previous settings in place.
    Config config;
    QString error;
    if (!config.load(AppFolder::filePath(Config::fileName()), &error)) {
        Notifier::instance().showMessage(error);
        // Exit code 0 is used for this failure, as for every other start-up failure here; the
        // error has already been shown.
        Quit::request(0);
        return false;
    }
    Config::current() = config;
    // openDatabase and CreateDatabaseFile hand this key to the database, so it must be set before
    // either of them runs.
    BramholtDbEncryptionKey = config.DatabaseKey;
    QuorvaneURL = config.QuorvaneURL;
    QuorvaneURLDev = config.QuorvaneURLDev;
    SerialPortDirectory::setExtraPorts(config.SerialPorts);
    return true;
}

bool App::openDatabase()
{
    const QString fileName = QString::fromLatin1(Schema::kDatabaseFileName);
    Log(QStringLiteral("Seting the database file to... ") + fileName);
    // Made before the lock because the lock file's name is derived from the database's full path.
    BramholtDb = std::make_unique<::BramholtDb>(fileName);
    // The lock is taken before the file is opened or created, so a second copy stops without
    // touching the database.
    if (!takeInstanceLock())
        return false;
    Log(QStringLiteral("Connecting to the database..."));
    // A file of no bytes is what an interrupted first start leaves: it holds nothing.
    if (BramholtDb->fileHasContent()) {
        Log(QStringLiteral("The database file already exists so let's open it."));
        // The key must be set before connect(), because connect() reads a page and that read is
        // where a wrong key fails.
        BramholtDb->setEncryptionKey(BramholtDbEncryptionKey);
        if (!BramholtDb->connect()) {
            DisplayDatabaseError(false);
            Quit::request(0);
            return false;
        }
        // A file that opens and reads but lacks the three tables is not filled in;
        // refuseIncompleteDatabase reports it and requests quitting.
        if (!BramholtDb->hasSchemaTables()) {
            refuseIncompleteDatabase();
            return false;
        }
    } else {
        Log(QStringLiteral("The database file doesn't exist so let's create one..."));
        // CreateDatabaseFile returns nothing, so a failure there shows only as a quit request.
        CreateDatabaseFile();
        if (Quit::requested())
            return false;
    }
    return true;
}

std::optional<QString> App::firstValue(const QString &query)
{
    // A failed query gives no value; otherwise the Value column of the RecordSet's current row is
    // returned.
    std::optional<RecordSet> rows = BramholtDb->select(query);
    if (!rows)
        return std::nullopt;
    return rows->field(QStringLiteral("Value"));
}

void App::readSettings()
{
    Log(QStringLiteral("Fetching the API key..."));
    // A failed query and an empty value are treated alike: both end in the placeholder text
    // Invalid.
    const QString apiKey =
        firstValue(QStringLiteral("SELECT p.Value FROM Params p WHERE p.Key = 'ApiKey'")).value_or(QString());
    if (apiKey.isEmpty()) {
        Log(QStringLiteral("API key is invalid..."));
        ApiKey = QStringLiteral("Invalid");
    } else {
        ApiKey = apiKey;
    }

    Log(QStringLiteral("Fetching the Software Mode..."));
    // Same rule as for the key: a failed query or an empty value falls back to Desktop.
    const QString mode =
        firstValue(QStringLiteral("SELECT p.Value FROM Params p WHERE p.Key = 'SoftwareMode'"))
            .value_or(QString());
    if (mode.isEmpty()) {
        Log(QStringLiteral("None specified so defaulting to Desktop..."));
        SoftwareMode = QStringLiteral("Desktop");
    } else {
        SoftwareMode = mode;
    }

    // Unlike the two settings above, a failed query leaves SerialPort at whatever it held before,
    // while an empty value found in the table is still taken.
    if (const auto port = firstValue(QStringLiteral("SELECT * FROM Params p WHERE p.Key = 'SerialPort'")))
        SerialPort = *port;
}

void App::Event_Close()
{
    Log(QStringLiteral("Bramholt is closing."));
    // close() discards any uncommitted change and releases the instance lock, so another copy can
    // start afterwards.
    if (BramholtDb)
        BramholtDb->close();
}

bool App::_HelpAbout_Action()
{
    // Without a UI host the action does nothing but still reports itself handled.
    if (UiHost *ui = UiHost::instance())
        ui->showAboutWindow();
    return true;
}

bool App::_FileOptions_Action()
{
    if (UiHost *ui = UiHost::instance())
        ui->showOptionsWindow();
    return true;
}

bool App::_HelpPrintHistory_Action()
{
    if (UiHost *ui = UiHost::instance())
        ui->showPrintHistoryWindow();
    return true;
}

bool App::_HelpCheckForUpdates_Action()
{
    UpdaterEngine::CheckForUpdates();
    return true;
}

// Two copies on one database could both print the same job. The first start
// holds a lock file beside the database until the database closes; a lock
// whose process has died is taken over.
bool App::takeInstanceLock()
{
    // The lock file sits beside the database, so two copies meet on the same lock only when they
    // use the same database file.
    auto lock = std::make_unique<QLockFile>(BramholtDb->fullPath() + QStringLiteral(".lock"));
    // Only a dead owner makes a lock stale, never its age: a copy runs for days.
    lock->setStaleLockTime(0);
    // tryLock(0) does not wait: a lock held by a live process fails at once.
    if (lock->tryLock(0)) {
        // Ownership passes to the database, which keeps the lock until close() and so for the
        // whole session.
        BramholtDb->holdLock(std::move(lock));
        return true;
    }
    // Only LockFailedError means another live copy holds the lock; any other error lets start-up
    // continue.
    if (lock->error() != QLockFile::LockFailedError) {
        // A folder that refuses the lock file refuses the database's writes
        // too, and the database reports that in its own words.
        return true;
    }
    Notifier::instance().showMessage(
        QStringLiteral("Bramholt is already running on this computer. Only one copy can use its database "
                       "at a time, so this one will close."));
    // The lock object is destroyed on return without having locked, so the other copy's lock stays
    // in place.
    Quit::request(0);
    return false;
}

// A new file gets the whole schema or does not appear at all, so a failure
// here leaves nothing that the next start could take for a sound database.
void App::CreateDatabaseFile()
{
    // createWithSchema refuses an empty key, so the key is set here even though openDatabase's
    // other branch sets it too.
    BramholtDb->setEncryptionKey(BramholtDbEncryptionKey);
    // On failure createWithSchema leaves nothing at the database's path, so the next start sees no
    // content and tries creating again.
    if (!BramholtDb->createWithSchema()) {
        Notifier::instance().showMessage(
            QStringLiteral("Database Error\n\nThere was an error when creating the database."));
        Log(databaseErrorText());
        Quit::request(0);
    }
}

// A file that opens but lacks the tables is someone's data or a damaged
// store: it is reported and left alone, never replaced.
void App::refuseIncompleteDatabase()
{
    // hasError separates a query that failed, which has its own code and message, from tables that
    // are simply absent.
    if (BramholtDb->hasError()) {
        DisplayDatabaseError(false);
    } else {
        Notifier::instance().showMessage(
            QStringLiteral("Bramholt cannot start: its database (%1) lacks its tables Params, Jobs and "
                           "Coupons. The file was left as it is. Please contact support.")
                .arg(BramholtDb->fullPath()));
    }
    Quit::request(0);
}

QString App::databaseErrorText() const
{
    // Without a database the text reads "Database Error 0: " with an empty message.
    const int code = BramholtDb ? BramholtDb->errorCode() : 0;
    const QString message = BramholtDb ? BramholtDb->errorMessage() : QString();
    return QStringLiteral("Database Error ") + QString::number(code) + QStringLiteral(": ") + message;
}

void App::DisplayDatabaseError(bool rollback)
{
    const int code = BramholtDb ? BramholtDb->errorCode() : 0;
    // Code 8 gets a message naming the folder to make writable; every other code shows the plain
    // error text.
    if (code == 8) {
        Notifier::instance().showMessage(
            QStringLiteral("Bramholt is unable to write to its database at (") + BramholtDb->fullPath() +
            QStringLiteral(
                "). Please contact your IT department and ask them to make this folder writable."));
    } else {
        Notifier::instance().showMessage(databaseErrorText());
    }
    // Logged in both branches, so the code reaches the log even when the user saw the longer
    // wording.
    Log(databaseErrorText());
    // The rollback discards the whole pending transaction, not just the failing statement.
    if (rollback && BramholtDb)
        BramholtDb->rollback();
}

void App::ParseXML()
{
    // Both maps are made anew on each call, so what an earlier call loaded is gone even if this
    // read fails.
    Literals = std::make_unique<CaseInsensitiveMap<QString>>();
    Formats = std::make_unique<CaseInsensitiveMap<XmlNode>>();
    DataSetReader::Content content;
    QString error;
    const bool ok = DataSetReader::readEmbedded(FormatNames, &content, &error);
    // The content is stored whether or not the read succeeded, so a failure still keeps whatever
    // the reader filled in before quitting is requested.
    CCSTXEnvironment = content.environment;
    CCSTXVersion = content.version;
    CCSTXLiveFrom = content.liveFrom;
    *Literals = std::move(content.literals);
    *Formats = std::move(content.formats);
    if (!ok) {
        Notifier::instance().showMessage(QStringLiteral("Error: ") + error);
        Quit::request(0);
    }
}

QString App::CreateDefinitions(const QString &formatID, const XmlNode &node)
{
    return PectabBuilder::createDefinitions(formatID, node, IgnoreFields);
}

QString App::ToNewburyRow(const QString &row)
{
    return PectabBuilder::toNewburyRow(row);
}

QString App::FormatToPECTAB(const QString &formatID)
{
    return FormatTables::formatToPECTAB(formatID);
}

QString App::FieldToCouponField(const QString &fieldID)
{
    return FormatTables::fieldToCouponField(fieldID);
}

QString App::GetClassDescription(const QString &classCode)
{
    return FormatTables::classDescription(classCode);
}

bool App::LoadPECTABS()
{
    // Differs from LoadDummyPECTABS only in the mode passed: StopAtFirstFailure here, SendAll
    // there.
    return PectabLoader::load(*this, PectabLoader::StopAtFirstFailure);
}

bool App::LoadDummyPECTABS()
{
    return PectabLoader::load(*this, PectabLoader::SendAll);
}

bool App::ErasePECTABS()
{
    return PectabLoader::erase(*this);
}

bool App::PrintCoupon(const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                      const QString &bookingRef, const QString &fareNumber, const QString &fareCount)
{
    // fareNumber and fareCount are accepted but never passed to the renderer.
    Q_UNUSED(fareNumber)
    Q_UNUSED(fareCount)
    return CouponRenderer::printCoupon(*this, formatID, couponRows, relatedCoupons, bookingRef);
}

QString App::GetDateTimePrinted(const QString &advance, bool longForm)
{
    // The printed time comes from Clock::now() at each call, so two calls can give different
    // texts.
    return DateTexts::dateTimePrinted(Clock::now(), advance, longForm);
}

std::optional<QString> App::GetTimeDatePrinted(const QString &advance, bool longForm, const QString &dateTime)
{
    return DateTexts::timeDatePrinted(advance, longForm, dateTime);
}

std::optional<QString> App::GetDateOrdinal(const QString &dateText)
{
    return DateTexts::dateOrdinal(dateText);
}

void App::Log(const QString &message)
{
    // With Debug false, as it is by default, every message is dropped.
    if (Debug)
        LogSink::instance().write(message);
}

QString App::CRLF()
{
    return QStringLiteral("\r\n");
}

QString App::GetHex(const QString &bits)
{
    // Example: "10100011" gives the groups "1010" and "0011", so the result is "A3". Four binary
    // digits never exceed F, so each valid group yields exactly one digit. An empty input gives an
    // empty result.
    QString result;
    result.reserve(bits.size() / 4 + 1);
    // Position counts from 1 and the loop runs while it is below the length, so
    // a final group of exactly one digit is not converted.
    for (qsizetype position = 1; position < bits.size(); position += 4) {
        const QString group = bits.mid(position - 1, 4);
        bool ok = false;
        const uint value = group.toUInt(&ok, 2);
        // A group with any character other than 0 or 1 fails the base-2 parse and becomes "0"; for
        // example, "12" gives "0".
        result += QString::number(ok ? value : 0u, 16).toUpper();
    }
    return result;
}
