#include "CouponFixtures.h"
#include "PrintRunKit.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "peers/service/QuorvaneStub.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::Literals::StringLiterals;

namespace {

// The booking every case prints: its commits, in order, are the store, the
// first job's STARTED, f1 and g1 printed, the marking after z fails to
// render (z and k1 FAILED), and the settlement of the acknowledged report.
const QStringList kBooking = {u"f1 FARE X01 T1 - 1"_s, u"g1 MAND_SEAT G S1 T1 2"_s,
                              u"z MAND_SEAT Z99 S2 T1 3"_s, u"k1 SUPPLEMENT K1 K1 T1 4"_s};
constexpr int kCommits = 6;

QStringList failedIdsOf(const QByteArray &report)
{
    QStringList failed;
    QXmlStreamReader xml(report);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == "CouponPrintFailure"_L1)
            failed << xml.attributes().value("couponId"_L1).toString();
    }
    failed.sort();
    return failed;
}

} // namespace

// A process prints and reports a booking and is killed just before or just
// after each of its commits, or between its report's post and the reply;
// then a fresh process runs the opening. Whatever the point, the database is
// sound, no coupon is printed twice, every coupon is PRINTED or FAILED and
// every job is COMPLETED with a last report listing exactly its FAILED ones.
//
// The cases run side by side (each with its own folder and printers, one
// stub for all); each row then checks what its case left behind.
class TestCrashPoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void crashPoints_data();
    void crashPoints();

private:
    struct Case {
        QString when; // "before", "after", "post" or "none"
        int commit = 0;
        QString reference;
        QTemporaryDir folder;
        // A printer of its own for each process: one killed holding the port
        // leaves the line in exclusive use.
        PrinterEmulator firstPrinter;
        PrinterEmulator secondPrinter;
        QProcess printing;
        QProcess opening;
        bool done = false;
        QString trouble;
    };

    void addCase(const QString &when, int commit);
    void startPrinting(Case &c);
    void startOpening(Case &c);
    bool connectPrinter(Case &c, PrinterEmulator &printer);
    void startChild(QProcess &child, const QStringList &arguments);
    void startNext();

    std::unique_ptr<PrintRunKit> kit;
    std::unique_ptr<QuorvaneStub> stub;
    // One empty encrypted database, copied for each case: making one costs
    // two key derivations on the thread that serves every case's printers.
    QTemporaryDir templateFolder;
    QString templateDatabase;
    std::vector<std::unique_ptr<Case>> cases;
    std::size_t started = 0;
    int running = 0;
};

void TestCrashPoints::initTestCase()
{
    kit = std::make_unique<PrintRunKit>();
    stub = std::make_unique<QuorvaneStub>();
    QString error;
    QVERIFY2(stub->start(&error), qPrintable(error));
    templateDatabase = templateFolder.filePath(u"Bramholt.SQLITE3"_s);
    QVERIFY2(CouponFixtures::createDatabase(templateDatabase, &error), qPrintable(error));
    for (int commit = 1; commit <= kCommits; ++commit) {
        addCase(u"before"_s, commit);
        addCase(u"after"_s, commit);
    }
    addCase(u"post"_s, 0);
    addCase(u"none"_s, 0);
    // The report's reply waits while its process is killed.
    connect(stub.get(), &QuorvaneStub::requestHeld, this, [this](int index) {
        const QString path = stub->records().at(index).path;
        for (const auto &c : cases) {
            if (path.contains(c->reference))
                c->printing.kill();
        }
        stub->release(index);
    });
    // Each child spends seconds of its own CPU (key derivation, data set,
    // certificates) while this process serves every case's printers and the
    // stub; more cases at once only share the same cores.
    constexpr int sideBySide = 3;
    for (int i = 0; i < sideBySide; ++i)
        startNext();
    // Wide for a loaded machine, yet inside Qt Test's limit for the function.
    QVERIFY(QTest::qWaitFor([this] { return running == 0 && started == cases.size(); }, 1'200'000));
}

void TestCrashPoints::cleanupTestCase()
{
    cases.clear();
    stub.reset();
    kit.reset();
}

void TestCrashPoints::addCase(const QString &when, int commit)
{
    auto c = std::make_unique<Case>();
    c->when = when;
    c->commit = commit;
    c->reference = u"CRASH%1"_s.arg(cases.size() + 1, 5, 10, QChar(u'0'));
    QuorvaneStub::Booking booking{c->reference, {}};
    for (const QVariantMap &row : kit->couponRows(0, kBooking))
        booking.coupons << QuorvaneStub::Coupon{PrintRunKit::serviceAttributes(row),
                                                row.value(u"Magstripe"_s).toString()};
    stub->addBooking(booking);
    if (when == "post"_L1) {
        QuorvaneStub::Fault held = QuorvaneStub::Fault::make(QuorvaneStub::Fault::Kind::Normal, "POST",
                                                             u"*/"_s + c->reference + u"/printReport"_s);
        held.hold = true;
        stub->scriptFault(held);
    }
    cases.push_back(std::move(c));
}

void TestCrashPoints::startNext()
{
    if (started == cases.size())
        return;
    ++running;
    startPrinting(*cases.at(started++));
}

void TestCrashPoints::startPrinting(Case &c)
{
    if (!QFile::copy(templateDatabase, c.folder.filePath(u"Bramholt.SQLITE3"_s)) ||
        !connectPrinter(c, c.firstPrinter)) {
        c.trouble = u"the case could not be set up"_s;
        c.done = true;
        --running;
        startNext();
        return;
    }
    connect(&c.printing, &QProcess::finished, this, [this, &c] { startOpening(c); });
    const QString killAt = c.when == "post"_L1 ? u"none"_s : c.when;
    startChild(c.printing, {c.folder.path(), u"print"_s, c.reference, killAt, QString::number(c.commit)});
}

void TestCrashPoints::startOpening(Case &c)
{
    if (!connectPrinter(c, c.secondPrinter))
        c.trouble = u"the second printer could not be connected"_s;
    connect(&c.opening, &QProcess::finished, this, [this, &c] {
        c.done = true;
        --running;
        startNext();
    });
    startChild(c.opening, {c.folder.path(), u"open"_s});
}

bool TestCrashPoints::connectPrinter(Case &c, PrinterEmulator &printer)
{
    if (!printer.start())
        return false;
    const QString folder = c.folder.path();
    TestSupport::writeConfig(folder, QLatin1String(CouponFixtures::kDatabaseKey), {printer.devicePath()});
    QSettings ini(QDir(folder).filePath(u"Bramholt.conf"_s), QSettings::IniFormat);
    ini.setValue(u"QuorvaneURL"_s, stub->url().toString());
    ini.setValue(u"CACertificates"_s, stub->caPath());
    ini.sync();
    return ini.status() == QSettings::NoError;
}

void TestCrashPoints::startChild(QProcess &child, const QStringList &arguments)
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + u"/printrun-crash-child"_s, arguments);
}

void TestCrashPoints::crashPoints_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = *cases.at(i);
        if (c.when == "post"_L1)
            QTest::newRow("between the report's post and its reply") << int(i);
        else if (c.when == "none"_L1)
            QTest::newRow("no crash") << int(i);
        else
            QTest::addRow("%s commit %d", qPrintable(c.when), c.commit) << int(i);
    }
}

void TestCrashPoints::crashPoints()
{
    QFETCH(int, index);
    Case &c = *cases.at(std::size_t(index));
    QVERIFY(c.done);
    QVERIFY2(c.trouble.isEmpty(), qPrintable(c.trouble));
    const bool killed = c.when != "none"_L1;
    QCOMPARE(c.printing.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
    if (!killed)
        QCOMPARE(c.printing.exitCode(), 0);
    QCOMPARE(c.opening.exitStatus(), QProcess::NormalExit);
    QCOMPARE(c.opening.exitCode(), 0);

    BramholtDb db(c.folder.filePath(u"Bramholt.SQLITE3"_s));
    db.setEncryptionKey(QLatin1String(CouponFixtures::kDatabaseKey));
    QVERIFY(db.connect());
    const std::optional<RecordSet> integrity = db.select(u"PRAGMA integrity_check"_s);
    QVERIFY(integrity);
    QCOMPARE(integrity->field(u"integrity_check"_s), u"ok"_s);

    const QStringList printed = kit->idsOf(c.firstPrinter.tickets() + c.secondPrinter.tickets());
    QCOMPARE(QSet<QString>(printed.cbegin(), printed.cend()).size(), printed.size());
    QStringList failed;
    std::optional<RecordSet> coupons = db.select(u"SELECT Id, Print_Status FROM Coupons ORDER BY rowid"_s);
    QVERIFY(coupons);
    for (; !coupons->eof(); coupons->moveNext()) {
        const QString id = coupons->field(u"Id"_s);
        const QString status = coupons->field(u"Print_Status"_s);
        QVERIFY2(status == "PRINTED"_L1 || status == "FAILED"_L1, qPrintable(id + u' ' + status));
        if (status == "PRINTED"_L1)
            QVERIFY2(printed.count(id) == 1, qPrintable(id));
        else
            failed << id;
    }
    failed.sort();
    // Killed before the booking was stored: no job, nothing printed.
    const bool stored = !(c.when == "before"_L1 && c.commit == 1);
    std::optional<RecordSet> jobs = db.select(u"SELECT QVR_Reference, Job_Status FROM Jobs"_s);
    QVERIFY(jobs);
    QCOMPARE(jobs->recordCount(), stored ? 1 : 0);
    if (!stored) {
        QVERIFY(printed.isEmpty());
        return;
    }
    QCOMPARE(jobs->field(u"Job_Status"_s), u"COMPLETED"_s);
    QByteArray lastReport;
    const QList<QuorvaneStub::Record> records = stub->records();
    for (const QuorvaneStub::Record &record : records) {
        if (record.method == "POST" && record.path.contains(c.reference) && record.status == 200)
            lastReport = record.body;
    }
    QVERIFY(!lastReport.isEmpty());
    QCOMPARE(failedIdsOf(lastReport), failed);
}

QTEST_GUILESS_MAIN(TestCrashPoints)
#include "tst_crashpoints.moc"
