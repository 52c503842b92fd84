/*
 * Builds a throwaway installation for one test and takes it down again. The constructor first
 * clears the settlement singleton's jobs and points the app folder at the temporary directory. It
 * then installs the settings, creates the encrypted database with its schema, and copies the same
 * values into App. The destructor undoes these steps in roughly reverse order, so the next kit
 * starts from nothing. `rows` and `count` read the database back as plain text for comparisons.
 */
#include "ServiceKit.h"

#include "core/Schema.h"
#include "platform/AppFolder.h"
#include "platform/Config.h"
#include "service/PrintRunSeam.h"
#include "service/ReportSettlement.h"
#include "service/ServiceClient.h"

ServiceKit::ServiceKit(const QString &serviceUrl, const QString &caFile)
{
    // ReportSettlement is one instance for the whole process, so jobs left in flight by an earlier
    // kit must not carry over into this one.
    ReportSettlement::instance().forgetJobs();
    // Set before the database is created, so the relative database file name is made while the
    // temporary directory is the app folder.
    AppFolder::set(dir.path());
    Config config;
    config.DatabaseKey = QString::fromLatin1(kDatabaseKey);
    config.QuorvaneURL = serviceUrl;
    config.QuorvaneURLDev = serviceUrl;
    config.LiveGatewayKey = QString::fromLatin1(kLiveGatewayKey);
    config.TestGatewayKey = QString::fromLatin1(kTestGatewayKey);
    config.UpdateFeedURL = serviceUrl + QStringLiteral("/feed.xml");
    config.CACertificates = caFile;
    Config::current() = config;

    app.BramholtDb = std::make_unique<::BramholtDb>(QString::fromLatin1(Schema::kDatabaseFileName));
    app.BramholtDb->setEncryptionKey(config.DatabaseKey);
    // qFatal ends the test process, so no test ever runs on a half-built installation.
    if (!app.BramholtDb->createWithSchema())
        qFatal("ServiceKit: cannot create the database: %s", qPrintable(app.BramholtDb->errorMessage()));
    app.ApiKey = QString::fromLatin1(kApiKey);
    app.QuorvaneURL = config.QuorvaneURL;
    app.QuorvaneURLDev = config.QuorvaneURLDev;
    app.CCSTXEnvironment = QStringLiteral("Live");
    app.CCSTXLiveFrom = QStringLiteral("2012-09-21");
    app.Debug = true;
}

ServiceKit::~ServiceKit()
{
    // The client is dropped first, while the database, folder and settings it was made under still
    // stand.
    client.reset();
    PrintRunSeam::install({});
    // Every job still in flight is abandoned, so the singleton holds none once this kit is gone.
    ReportSettlement::instance().abandon(ReportSettlement::instance().jobsInFlight());
    app.BramholtDb->close();
    AppFolder::set(QString());
    Config::current() = Config();
}

ServiceClient &ServiceKit::makeClient()
{
    client = std::make_unique<ServiceClient>();
    return *client;
}

QStringList ServiceKit::rows(const QString &sql)
{
    QStringList out;
    std::optional<RecordSet> set = app.BramholtDb->select(sql);
    if (!set)
        return {QStringLiteral("error: ") + app.BramholtDb->errorMessage()};
    // Each row becomes one string, its fields in column order joined by "|"; for example, a row
    // with Job_ID 1 and status NEW gives "1|NEW".
    for (; !set->eof(); set->moveNext()) {
        QStringList fields;
        for (const QString &column : set->columns())
            fields << set->field(column);
        out << fields.join(u'|');
    }
    return out;
}

int ServiceKit::count(const QString &table)
{
    const QStringList n = rows(QStringLiteral("SELECT count(*) FROM ") + table);
    // A count query yields exactly one row; any other number of rows returns -1.
    return n.size() == 1 ? n.first().toInt() : -1;
}
