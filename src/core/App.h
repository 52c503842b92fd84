#pragma once

#include "core/BramholtDb.h"
#include "core/CaseInsensitiveMap.h"
#include "core/Version.h"
#include "definitions/XmlNode.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class RecordSet;

// The single application object: settings, the database connection, the
// supported format list and the ticket definitions tables live here. It is
// made in main() before the event loop and reached through App::instance().
class App {
public:
    App();
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    static App &instance();
    static bool exists();

    // Properties, in their declared order.
    std::unique_ptr<::BramholtDb> BramholtDb;
    QString ApiKey;
    QString SoftwareMode;
    QString QuorvaneURLDev;
    QString PrinterVersion = QStringLiteral("5");
    QString BramholtDbEncryptionKey; // from Bramholt.conf, never from the code
    QString SerialPort;
    bool StartUpErasePECTABS = false;
    bool StartUpLoadPECTABS = true;
    bool Debug = false;
    double TimeOut = 1e7;
    QString QuorvaneURL;
    QString CCSTXEnvironment;
    QString CCSTXLiveFrom;
    std::unique_ptr<CaseInsensitiveMap<XmlNode>> Formats;
    std::unique_ptr<CaseInsensitiveMap<QString>> Literals;
    QStringList IgnoreFields;
    QStringList PrintFailures;
    QString CCSTXVersion;
    QStringList FormatNames;

    // Version data.
    static constexpr int MajorVersion = BuildVersion::kMajor;
    static constexpr int MinorVersion = BuildVersion::kMinor;
    static constexpr int BugVersion = BuildVersion::kPatch;
    static constexpr int StageCode = 0;
    static constexpr int NonReleaseVersion = 0;
    QString ShortVersion = QLatin1String(BuildVersion::kText);
    QString LongVersion;
    QString PackageInfo;

    // Events and menu handlers.
    void Event_Open();
    void Event_Close();
    bool _HelpAbout_Action();
    bool _FileOptions_Action();
    bool _HelpPrintHistory_Action();
    bool _HelpCheckForUpdates_Action();
    // The menu item names and their handlers, in binding order.
    std::vector<std::pair<QString, std::function<bool()>>> menuHandlers();

    // Local database.
    void CreateDatabaseFile();
    void DisplayDatabaseError(bool rollback);

    // Ticket definitions and PECTABs.
    void ParseXML();
    QString CreateDefinitions(const QString &formatID, const XmlNode &node);
    static QString ToNewburyRow(const QString &row);
    static QString FormatToPECTAB(const QString &formatID);
    static QString FieldToCouponField(const QString &fieldID);
    static QString GetClassDescription(const QString &classCode);
    bool LoadPECTABS();
    bool LoadDummyPECTABS();
    bool ErasePECTABS();

    // Coupon renderer.
    bool PrintCoupon(const QString &formatID, RecordSet *couponRows, RecordSet *relatedCoupons,
                     const QString &bookingRef, const QString &fareNumber, const QString &fareCount);
    QString GetDateTimePrinted(const QString &advance, bool longForm);
    // No value when `dateTime` is not a date and time.
    std::optional<QString> GetTimeDatePrinted(const QString &advance, bool longForm, const QString &dateTime);
    // No value for a negative day.
    std::optional<QString> GetDateOrdinal(const QString &dateText);

    // Logging and text helpers.
    void Log(const QString &message);
    static QString CRLF();
    static QString GetHex(const QString &bits);

private:
    bool openDatabase();
    bool takeInstanceLock();
    void refuseIncompleteDatabase();
    QString databaseErrorText() const;
    bool loadConfiguration();
    void readSettings();
    std::optional<QString> firstValue(const QString &query);

    static App *self;
};
