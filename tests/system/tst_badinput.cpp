/*
 * Drives the whole program against bad bookings from the service stub, one data row per kind of
 * fault. Each row starts a fresh rig, then types and prints its reference. It then compares the
 * printer's record, the reports the stub took, the database's job and coupon rows and the
 * notifier's messages against that row's expectations. Every row has its own peers and
 * installation folder, so no row sees another's tickets or records.
 */
#include "SystemRig.h"

#include "ui/MainWindow.h"

#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Bytes a printed row must not hold: the C0 controls 0 to 31, DEL at 127 and the C1 range 128 to
// 159 of ISO-8859-1. The byte is read as unsigned so that values above 127 are not taken as
// negative.
bool isControl(char c)
{
    const auto byte = quint8(c);
    return byte < 32 || (byte >= 127 && byte <= 159);
}

} // namespace

// What bad input from the service gets, through the whole program: blanks
// for control characters, failed coupons with the renderer's message and a
// PARTIAL report, the unusable-reply message, and nothing half stored.
class TestBadInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void badInput_data();
    void badInput();
};

void TestBadInput::initTestCase()
{
    // Test mode points QStandardPaths at test folders, so the runs read and write none of the
    // user's own standard locations.
    QStandardPaths::setTestModeEnabled(true);
}

void TestBadInput::badInput_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("tickets");
    QTest::addColumn<QString>("reportType"); // empty: no report
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("message"); // the last message box, or empty for none after the question

    QTest::newRow("control characters in a name")
        << "CTRLCHARS1" << QStringList{"B1:C1010100"} << "OK" << QStringList()
        << QStringList{"8100101=PRINTED"} << QString();
    QTest::newRow("stripe that is not bits")
        << "BADSTRIPE1" << QStringList{"E1:C2020100"} << "PARTIAL" << QStringList{"8200202", "8200203"}
        << QStringList{"8200201=PRINTED", "8200202=FAILED", "8200203=FAILED"}
        << "Bramholt is unable to print this ticket (Format: G). Please contact support.";
    QTest::newRow("format the data set lacks")
        << "BADFORMAT1" << QStringList{"B1:C3030100"} << "PARTIAL" << QStringList{"8300302", "8300303"}
        << QStringList{"8300301=PRINTED", "8300302=FAILED", "8300303=FAILED"}
        << "Bramholt is unable to print this ticket (Format: X99). Please contact support.";
    QTest::newRow("reply without its reply element")
        << "NOREPLYEL1" << QStringList() << QString() << QStringList() << QStringList()
        << ProgramTexts::kUnusableReply;
    QTest::newRow("error reply without its text")
        << "NOERRTEXT1" << QStringList() << QString() << QStringList() << QStringList()
        << ProgramTexts::kUnusableReply;
    // The second insert breaks the key: the whole booking goes, and the
    // service hears that none of it printed.
    QTest::newRow("one coupon twice")
        << "DUPLICATE1" << QStringList() << "PARTIAL" << QStringList{"8400401", "8400401"} << QStringList()
        << "Database Error";
}

void TestBadInput::badInput()
{
    QFETCH(QString, reference);
    QFETCH(QStringList, tickets);
    QFETCH(QString, reportType);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, statuses);
    QFETCH(QString, message);

    // A rig per row gives each row its own temporary folder, emulator and stub, so every record
    // compared below holds only this row's print.
    SystemRig rig;
    QVERIFY2(rig.startAll(QStringLiteral(BRAMHOLT_SYSTEM_BOOKINGS)), qPrintable(rig.error));
    bool controlsBack = false;
    // runProgram hands back the program's exit code: 0 when the drive closed the window,
    // kRunOverrun when the run had to be ended.
    QCOMPARE(rig.runProgram([&](MainWindow &window) {
        QVERIFY(rig.enterAndPrint(window, reference));
        controlsBack = window.ReferenceField()->isEnabled();
        window.close();
    }),
             0);
    // A QVERIFY failing inside the lambda only returns from the lambda, so its failure has to be
    // checked here, after the run.
    QVERIFY(!QTest::currentTestFailed());
    // The reference field must be usable again after every outcome, failed prints and unusable
    // replies included.
    QVERIFY(controlsBack);

    // Rows that print nothing pass a count of 0, so only rows that expect tickets really wait.
    QVERIFY(rig.waitForTickets(int(tickets.size()), 120s));
    const QList<RecordedTicket> printed = rig.tickets();
    QCOMPARE(SystemRig::describe(printed), tickets);
    // Every byte of every printed row goes through isControl; a failure shows the offending row in
    // hex.
    for (const RecordedTicket &ticket : printed)
        for (const QByteArray &row : ticket.rows)
            QVERIFY2(std::none_of(row.begin(), row.end(), isControl), row.toHex(' ').constData());
    // The name's control characters come out as blanks, so the row keeps its letters with a space
    // where each control was.
    if (reference == u"CTRLCHARS1")
        QVERIFY(printed.constFirst().rows.contains("Read ing X Y 2J"));

    const QStringList reports = rig.reportBodies();
    // An empty report type means the stub must have taken no report at all.
    QCOMPARE(reports.size(), reportType.isEmpty() ? 0 : 1);
    if (!reportType.isEmpty()) {
        QCOMPARE(SystemRig::readReport(reports.constFirst()).type, reportType);
        QCOMPARE(SystemRig::readReport(reports.constFirst()).failed, failed);
    }
    QCOMPARE(rig.couponStatuses(), statuses);
    // A job row is expected only where coupon rows are: rows that store nothing expect neither, so
    // a failed insert leaves no half-stored booking.
    QCOMPARE(rig.jobs(), statuses.isEmpty() ? QStringList() : QStringList{reference + "=COMPLETED"});
    const QStringList &messages = rig.notifier.messages;
    // An empty message column means only the start message and the print question were shown;
    // otherwise the last box must begin with the expected text, and every message is shown on
    // failure.
    if (message.isEmpty())
        QCOMPARE(messages.size(), 2);
    else
        QVERIFY2(messages.size() > 2 && messages.constLast().startsWith(message),
                 qPrintable(messages.join(u'\n')));
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
