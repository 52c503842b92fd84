/*
 * Runs one fetch end to end across separate processes. A stub HTTPS server is started with a
 * bookings file, and the set-up program then writes configuration into a temporary application
 * folder that points at the URL the stub printed. The application is then opened in-process with
 * recording test doubles, and the client's print action fetches and stores the coupons. The order
 * is required: the stub must print its URL before set-up runs, and set-up must finish before the
 * application opens the folder. After the stub is stopped, its request record is read to check the
 * first request.
 */
#include "core/App.h"
#include "platform/AppFolder.h"
#include "platform/Quit.h"
#include "service/PrintRunSeam.h"
#include "service/ServiceClient.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The programs as an installer and an operator use them: the stub run on its
// own, the set-up tool pointing Bramholt.conf at it, and a fetch through the
// client after the application's real start-up.
class TestServiceStandalone : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fetchFromTheStubProgram();
};

void TestServiceStandalone::initTestCase()
{
    // Redirects QStandardPaths to test-only locations so the run never touches the user's real
    // settings or data folders.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("BramholtTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_servicestandalone"));
}

void TestServiceStandalone::fetchFromTheStubProgram()
{
    // Wide for a loaded machine; each wait ends as soon as its condition holds.
    constexpr int deadlineMs = 60000;
    QTemporaryDir dir;
    const QString bookings = dir.filePath(QStringLiteral("bookings.json"));
    QFile file(bookings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two coupons under one reference, and only the first has a magstripe; the query below orders
    // by Id, so the row checked through field() is expected to be coupon 7.
    file.write(R"([{"reference": "DEMO000001", "coupons": [
        {"id": "7", "type": "FARE", "ccstFormat": "X10", "orderNumber": 1, "magstripe": "0110"},
        {"id": "8", "type": "SUPPLEMENT", "ccstFormat": "X02", "orderNumber": 2}]}])");
    file.close();
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));

    QProcess stub;
    stub.start(QStringLiteral(QUORVANE_STUB_PROGRAM),
               {QStringLiteral("--certs"), dir.filePath(QStringLiteral("certs")),
                QStringLiteral("--bookings"), bookings, QStringLiteral("--record"), record});
    QVERIFY(stub.waitForStarted(deadlineMs));
    // Stops waiting once a line arrives or the stub has exited; after an exit readLine gives an
    // empty string, and the URL check then fails.
    QVERIFY(
        QTest::qWaitFor([&] { return stub.canReadLine() || stub.state() != QProcess::Running; }, deadlineMs));
    const QString url = QString::fromUtf8(stub.readLine()).trimmed();
    // The stub's first output line must be a loopback HTTPS URL; the text actually read is shown
    // if it is not.
    QVERIFY2(url.startsWith(u"https://127.0.0.1:"), qPrintable(url));

    const QString folder = dir.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(folder));
    QProcess setup;
    setup.start(QStringLiteral(BRAMHOLT_SETUP_PROGRAM),
                {QStringLiteral("--folder"), folder, QStringLiteral("--quorvane-url"), url,
                 QStringLiteral("--ca-certificates"), dir.filePath(QStringLiteral("certs/ca.pem")),
                 QStringLiteral("--api-key"), QStringLiteral("Demo-Printer-Key")});
    QVERIFY(setup.waitForFinished(deadlineMs));
    // On failure, the set-up program's stderr becomes the test message.
    QVERIFY2(setup.exitCode() == 0, setup.readAllStandardError().constData());

    {
        // Clears any earlier quit request so the check after Event_Open reflects only this
        // start-up.
        Quit::reset();
        AppFolder::set(folder);
        RecordingNotifier notifier;
        // Answers yes to the single confirmation prompt that the print action raises.
        notifier.answers = {true};
        CapturingLogSink log;
        RecordingUiHost ui;
        MemoryPreferenceStore preferences; // a first launch: no update check
        App app;
        app.Event_Open();
        QVERIFY(!Quit::requested());
        QCOMPARE(app.ApiKey, QStringLiteral("Demo-Printer-Key"));
        int runs = 0;
        // Replaces the print run with a counter so nothing is really printed; an empty function is
        // installed again once the client is gone.
        PrintRunSeam::install([&] { ++runs; });
        {
            // The client is scoped so it is destroyed before the seam is cleared and the results
            // are checked.
            ServiceClient client;
            ui.reference = QStringLiteral("DEMO000001");
            client.PrintButton_Action();
            // Controls being enabled again marks the end of the print action.
            QVERIFY(QTest::qWaitFor([&] { return ui.controlsEnabled; }, deadlineMs));
        }
        PrintRunSeam::install({});
        QCOMPARE(notifier.messages,
                 QStringList{"Are you sure you want to print the coupons for this reference?"});
        QCOMPARE(runs, 1);
        QCOMPARE(ui.statusText, QStringLiteral("Printing..."));
        std::optional<RecordSet> coupons = app.BramholtDb->select(QStringLiteral(
            "SELECT j.QVR_Reference, j.Job_Status, c.Id, c.Print_Status, c.Magstripe FROM Jobs j "
            "JOIN Coupons c ON c.Job_ID = j.Job_ID ORDER BY c.Id"));
        QVERIFY(coupons);
        QCOMPARE(coupons->recordCount(), 2);
        QCOMPARE(coupons->field(QStringLiteral("QVR_Reference")), QStringLiteral("DEMO000001"));
        // The stored job and coupons stay in their unprinted states because the counted run does
        // no printing.
        QCOMPARE(coupons->field(QStringLiteral("Job_Status")), QStringLiteral("NEW"));
        QCOMPARE(coupons->field(QStringLiteral("Print_Status")), QStringLiteral("TO_BE_PRINTED"));
        QCOMPARE(coupons->field(QStringLiteral("Magstripe")), QStringLiteral("0110"));
        app.Event_Close();
        // Clears the folder so later code does not reuse this temporary one.
        AppFolder::set(QString());
    }

    ::kill(pid_t(stub.processId()), SIGTERM);
    // NormalExit means the stub handled SIGTERM and exited itself rather than being killed by the
    // signal.
    QVERIFY(stub.waitForFinished(deadlineMs));
    QCOMPARE(stub.exitStatus(), QProcess::NormalExit);
    QFile lines(record);
    QVERIFY(lines.open(QIODevice::ReadOnly));
    // The record holds one JSON request per line, and only the first line is checked.
    const QList<QByteArray> requests = lines.readAll().split('\n');
    QVERIFY(!requests.isEmpty());
    const QJsonObject get = QJsonDocument::fromJson(requests.first()).object();
    QCOMPARE(get.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    QCOMPARE(get.value(QStringLiteral("path")).toString(), QStringLiteral("/coupons/DEMO000001"));
}

QTEST_GUILESS_MAIN(TestServiceStandalone)
#include "tst_servicestandalone.moc"
