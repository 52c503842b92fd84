#pragma once

#include "core/App.h"
#include "core/Schema.h"
#include "peers/service/QuorvaneStub.h"
#include "platform/AppFolder.h"
#include "platform/Config.h"
#include "service/CouponReset.h"
#include "service/PrintRunSeam.h"
#include "service/ReportSettlement.h"
#include "service/ServiceClient.h"
#include "service/ServiceConnection.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

// A desk that talks to the service stub over real TLS: its own folder and
// encrypted database, the settings of an installation (recognisable secrets,
// the stub's address and CA), debugging on, the service client, and records
// of every log line, message box and window call. The print run is a
// recorder: printing is not what these tests look at. Made once per test
// program (the stub's certificates and the encrypted database are slow to
// make); reset() readies it for the next test.
class ServiceDesk {
public:
    static inline const QString kDatabaseKey = QStringLiteral("Db'Key;--\"0123456");
    static inline const QString kLiveGatewayKey = QStringLiteral("LiveGatewaySecret-0123456789abcdefghijkl");
    static inline const QString kTestGatewayKey = QStringLiteral("TestGatewaySecret-0123456789abcdefghijkl");

    ServiceDesk()
    {
        AppFolder::set(dir.path());
        app.Debug = true;
        app.ApiKey = QStringLiteral("PRINTER-7");
        app.CCSTXEnvironment = QStringLiteral("Live");
        app.CCSTXLiveFrom = QStringLiteral("2012-09-21");
        app.BramholtDb = std::make_unique<BramholtDb>(QString::fromLatin1(Schema::kDatabaseFileName));
        app.BramholtDb->setEncryptionKey(kDatabaseKey);
        if (!app.BramholtDb->createWithSchema())
            qFatal("The desk's database could not be made: %s", qPrintable(app.BramholtDb->errorMessage()));
        QString error;
        if (!stub.start(&error))
            qFatal("The service stub did not start: %s", qPrintable(error));
        PrintRunSeam::install([this] { ++printRuns; });
        reset();
    }

    // The installation's settings again, no job, no fault, nothing recorded.
    void reset()
    {
        Config &config = Config::current();
        config = Config();
        config.DatabaseKey = kDatabaseKey;
        config.QuorvaneURL = stub.url().toString();
        config.QuorvaneURLDev = stub.url().toString();
        config.LiveGatewayKey = kLiveGatewayKey;
        config.TestGatewayKey = kTestGatewayKey;
        config.UpdateFeedURL = stub.url().toString() + QStringLiteral("/bramholt/Bramholt.xml");
        config.CACertificates = stub.caPath();
        stub.clearFaults();
        stub.setUntrustedCertificate(false);
        firstRecord = stub.records().size();
        handshakesRefused = stub.refusedHandshakes();
        const bool forgotten = db().rollback() && db().execute(QStringLiteral("DELETE FROM Coupons")) &&
                               db().execute(QStringLiteral("DELETE FROM Jobs")) && db().commit();
        if (!forgotten)
            qFatal("The desk's jobs could not be forgotten: %s", qPrintable(db().errorMessage()));
        notifier.messages.clear();
        notifier.answers.clear();
        log.lines.clear();
        ui.calls.clear();
        ui.controlsEnabled = true;
        printRuns = 0;
        if (!client)
            renewClient();
    }

    // A new service client: no connection kept from an earlier test, so the
    // next request meets the server's certificate afresh.
    void renewClient()
    {
        client.reset();
        client = std::make_unique<ServiceClient>();
    }

    // The requests that reached the stub since the last reset.
    QList<QuorvaneStub::Record> records() const { return stub.records().mid(firstRecord); }
    int refusedHandshakes() const { return stub.refusedHandshakes() - handshakesRefused; }

    ~ServiceDesk()
    {
        PrintRunSeam::install({});
        client.reset();
        stub.stop();
        Config::current() = Config();
        AppFolder::set(QString());
    }

    BramholtDb &db() { return *app.BramholtDb; }

    // The Print button pressed with `reference` typed and confirmed; returns
    // when the fetch has had its outcome.
    bool fetch(const QString &reference)
    {
        ui.reference = reference;
        notifier.answers = {true};
        QSignalSpy replies(client->MainWindowFetchSocket(), &ServiceConnection::pageReceived);
        QSignalSpy failures(client->MainWindowFetchSocket(), &ServiceConnection::error);
        client->PrintButton_Action();
        return QTest::qWaitFor([&] { return replies.count() + failures.count() > 0; }, 120000);
    }

    // A job stored NEW, for the report tests.
    qint64 addJob(const QString &reference)
    {
        const bool stored =
            db().insertRecord(QStringLiteral("Jobs"),
                              {QStringLiteral("QVR_Reference"), QStringLiteral("Job_Status"),
                               QStringLiteral("PrintDateTime")},
                              {reference, QStringLiteral("NEW"), QStringLiteral("1-1-2024 9:00")}) &&
            db().commit();
        if (!stored)
            qFatal("A job could not be stored: %s", qPrintable(db().errorMessage()));
        return db()
            .select(QStringLiteral("SELECT MAX(Job_ID) AS n FROM Jobs"))
            ->field(QStringLiteral("n"))
            .toLongLong();
    }

    // The print run's report for `jobId`; returns when its answer is applied.
    bool report(qint64 jobId, const QString &reference, const QStringList &failures = {})
    {
        client->sendJobReport(ReportSender::PrintRun, jobId, reference, failures);
        return QTest::qWaitFor([&] { return !ReportSettlement::instance().inFlight(jobId); }, 120000);
    }

    // The options window's coupon reset for `reference`; returns when its
    // answer's message has been shown.
    bool resetCoupons(const QString &reference)
    {
        CouponReset reset;
        QSignalSpy finished(&reset, &CouponReset::finished);
        return reset.start(reference) && finished.wait(120000);
    }

    QString jobStatus(qint64 jobId)
    {
        return db()
            .select(QStringLiteral("SELECT Job_Status FROM Jobs WHERE Job_ID = ?"), {jobId})
            ->field(QStringLiteral("Job_Status"));
    }

    // Everything the program showed or logged: log lines, message boxes, window calls.
    QStringList everythingShown() const { return log.lines + notifier.messages + ui.calls; }

    QTemporaryDir dir;
    RecordingNotifier notifier;
    CapturingLogSink log;
    RecordingUiHost ui;
    App app;
    QuorvaneStub stub;
    std::unique_ptr<ServiceClient> client;
    int printRuns = 0;

private:
    qsizetype firstRecord = 0;
    int handshakesRefused = 0;
};
