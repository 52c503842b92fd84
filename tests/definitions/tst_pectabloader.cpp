/*
 * Drives the app's PECTAB load, dummy load and erase against a printer emulator and checks what
 * reached it: the frames received, the slots stored, the fields set aside, the log and the
 * notices. One emulator and one App serve every test. initTestCase starts the emulator and opens
 * the driver on its device, and init resets the emulator and restores the format list before each
 * test. failNth scripts answers per command letter, and loggedVerdicts picks the verdict lines out
 * of the log.
 */
#include "core/App.h"
#include "peers/printer/PrinterEmulator.h"
#include "printer/Newbury.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Fifteen formats, in the order the load sends them; fullLoad expects one frame and one stored
// slot for each.
const QStringList kFormats = {"P02", "X01", "X02", "X03", "X04", "X05", "X06", "X07",
                              "X08", "X09", "X10", "X11", "B2",  "G",   "K1"};

// A status answer with the given code, acknowledged or refused according to `nak`.
PrinterEmulator::Fault answer(const QByteArray &code, bool nak)
{
    PrinterEmulator::Fault fault;
    fault.kind = PrinterEmulator::Fault::Kind::Status;
    fault.code = code;
    fault.nak = nak;
    return fault;
}

// Makes the command at `failAt` (counted from 0) of `letter` fail with [NAK] 07.
void failNth(PrinterEmulator &printer, const QString &letter, int failAt)
{
    // Commands before `failAt` get an acknowledged 00, so with failAt 3 the first three pass and
    // the fourth is refused.
    for (int i = 0; i < failAt; ++i)
        printer.scriptFault(letter, answer("00", false));
    printer.scriptFault(letter, answer("07", true));
}

// Keeps matching lines in log order, so comparing the result also checks the order of the
// verdicts.
QStringList loggedVerdicts(const QStringList &lines, const QString &word)
{
    QStringList verdicts;
    for (const QString &line : lines) {
        if (line.contains(word))
            verdicts << line;
    }
    return verdicts;
}

} // namespace

class TestPectabLoader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void fullLoad();
    void loadStopsAtTheFirstFailure();
    void dummyLoadSendsEveryFormat_data();
    void dummyLoadSendsEveryFormat();
    void erase_data();
    void erase();
    void noFormatNames();
    void missingFormatCountsAsFailed();

private:
    PrinterEmulator printer;
    App app;
};

void TestPectabLoader::initTestCase()
{
    QString error;
    QVERIFY2(printer.start(&error), qPrintable(error));
    app.FormatNames = kFormats;
    app.ParseXML();
    // Every command here is answered: a wide time-out only keeps a loaded
    // machine from looking like a silent printer.
    Newbury::setTimeOut(60s);
    Newbury::Initialise(printer.devicePath());
}

void TestPectabLoader::init()
{
    printer.reset();
    app.IgnoreFields.clear();
    // Restored because noFormatNames and missingFormatCountsAsFailed replace the list.
    app.FormatNames = kFormats;
}

void TestPectabLoader::cleanupTestCase()
{
    printer.stop();
}

void TestPectabLoader::fullLoad()
{
    CapturingLogSink log;
    app.Debug = true;
    QVERIFY(app.LoadPECTABS());
    app.Debug = false;

    const QList<QByteArray> frames = printer.received();
    QCOMPARE(frames.size(), 15);
    const QHash<QString, QByteArray> slots = printer.pectabSlots();
    QCOMPARE(slots.size(), 15);
    for (qsizetype i = 0; i < kFormats.size(); ++i) {
        const QString slot = App::FormatToPECTAB(kFormats.at(i));
        const QByteArray &frame = frames.at(i);
        // Bytes 3 to 6 of each frame are P, a flag that is 0 for the first format and 1 after it,
        // and the two-character slot.
        QCOMPARE(frame.mid(3, 4), QByteArray("P") + (i == 0 ? "0" : "1") + slot.toLatin1());
        QVERIFY(slots.contains(slot));
    }
    QCOMPARE(slots.value(QStringLiteral("A1")),
             QByteArray("B0100n\r\nh0100n\r\nh0500n\r\nq0500n\r\nB4200n\r\nq4200n\r\nG0100n\r\nJ0100n\r\n"
                        "M0100n\r\nP0100n\r\nS0100n\r\nV0100n\r\nY0100n\r\n\\0100n\r\n"));
    // Each stored line is eight bytes, such as "B0100n" and CR LF, so this is thirty lines.
    QCOMPARE(slots.value(QStringLiteral("K1")).size(), 30 * 8); // format X10
    QCOMPARE(slots.value(QStringLiteral("O1")).size(), 28 * 8); // format K1
    QCOMPARE(app.IgnoreFields.size(), 44);

    QCOMPARE(log.lines.first(), QStringLiteral("Loading PECTABS..."));
    QCOMPARE(log.lines.at(1), QStringLiteral("Loading Format: P02"));
    QStringList expected;
    for (const QString &format : kFormats)
        expected << format + QStringLiteral(" Loaded? True");
    QCOMPARE(loggedVerdicts(log.lines, QStringLiteral(" Loaded? ")), expected);
}

void TestPectabLoader::loadStopsAtTheFirstFailure()
{
    RecordingNotifier notifier;
    failNth(printer, QStringLiteral("P"), 3);
    QVERIFY(!app.LoadPECTABS());
    // Four frames: three accepted formats and the refused fourth, after which nothing more is
    // sent; only the accepted three are stored.
    QCOMPARE(printer.received().size(), 4);
    QCOMPARE(printer.pectabSlots().keys().size(), 3);
    QCOMPARE(app.IgnoreFields.size(), 6); // P02, X01, X02 and X03 were built
    QCOMPARE(notifier.messages, QStringList(QStringLiteral("The requested PECTAB is invalid.")));
}

void TestPectabLoader::dummyLoadSendsEveryFormat_data()
{
    QTest::addColumn<int>("failAt");
    QTest::addColumn<bool>("result");
    QTest::newRow("X03 fails") << 3 << true;
    QTest::newRow("K1 fails") << 14 << false;
}

void TestPectabLoader::dummyLoadSendsEveryFormat()
{
    QFETCH(int, failAt);
    QFETCH(bool, result);
    RecordingNotifier notifier;
    failNth(printer, QStringLiteral("P"), failAt);
    // The dummy load goes on past a refusal and gives the last format's result: a refusal at X03
    // still gives true, one at K1 false.
    QCOMPARE(app.LoadDummyPECTABS(), result);
    QCOMPARE(printer.received().size(), 15);
    QCOMPARE(app.IgnoreFields.size(), 44);
}

void TestPectabLoader::erase_data()
{
    QTest::addColumn<int>("failAt"); // -1: none
    QTest::addColumn<bool>("result");
    QTest::newRow("all erased") << -1 << true;
    QTest::newRow("A1 fails") << 0 << false;
    QTest::newRow("O1 fails") << 14 << false;
}

void TestPectabLoader::erase()
{
    QFETCH(int, failAt);
    QFETCH(bool, result);
    RecordingNotifier notifier;
    CapturingLogSink log;
    app.Debug = true;
    if (failAt >= 0)
        failNth(printer, QStringLiteral("E"), failAt);
    QCOMPARE(app.ErasePECTABS(), result);
    app.Debug = false;

    const QList<QByteArray> frames = printer.received();
    QCOMPARE(frames.size(), 15);
    QStringList verdicts;
    // Erase sends E and a slot for each of A1 to O1 in turn and carries on past a refused one; a
    // refusal at the first or the last slot makes the call false.
    for (int i = 0; i < 15; ++i) {
        const QString slot = QChar(u'A' + i) + QStringLiteral("1");
        QCOMPARE(frames.at(i).mid(3, 3), "E" + slot.toLatin1());
        verdicts << slot + QStringLiteral(" Erased? ") + (i == failAt ? "False" : "True");
    }
    QCOMPARE(loggedVerdicts(log.lines, QStringLiteral(" Erased? ")), verdicts);
    QCOMPARE(log.lines.first(), QStringLiteral("Erasing PECTABS..."));
    QVERIFY(log.lines.contains(QStringLiteral("Erasing PECTAB: A1")));
}

void TestPectabLoader::noFormatNames()
{
    CapturingLogSink log;
    app.Debug = true;
    app.FormatNames.clear();
    // With no formats, both loads give false, log only their heading and send nothing.
    QVERIFY(!app.LoadPECTABS());
    QVERIFY(!app.LoadDummyPECTABS());
    app.Debug = false;
    QCOMPARE(log.lines, QStringList({"Loading PECTABS...", "Loading PECTABS..."}));
    QVERIFY(printer.received().isEmpty());
}

void TestPectabLoader::missingFormatCountsAsFailed()
{
    CapturingLogSink log;
    app.Debug = true;
    app.FormatNames = {"P02", "Z99", "X01"};
    QVERIFY(!app.LoadPECTABS());
    // Only P02 was sent: Z99 counts as a failure without a frame, and the load stops there before
    // X01.
    QCOMPARE(printer.received().size(), 1);
    QVERIFY(log.lines.contains(QStringLiteral("Z99 Loaded? False")));
    app.FormatNames = {"P02", "X01", "Z99"};
    QVERIFY(!app.LoadDummyPECTABS()); // the last format decides
    app.Debug = false;
    // Received frames are not reset between the calls, so 3 is the first call's one plus P02 and
    // X01; Z99 again sends nothing.
    QCOMPARE(printer.received().size(), 3);
}

QTEST_GUILESS_MAIN(TestPectabLoader)
#include "tst_pectabloader.moc"
