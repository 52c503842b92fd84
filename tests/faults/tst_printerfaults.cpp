#include "FaultKit.h"

#include "ui/MainWindow.h"

#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

using namespace FaultKit;

namespace {

// What a faulted command comes to: refused (not printed), printed with no
// answer the driver could read (so it counts as not printed), or printed.
enum Result { Refused, Unanswered, Printed };

// One pass of a print run and a booking whose fault falls in it: the coupons,
// the tickets a clean run prints (each as the coupons it carries, by number
// from 1), and which of those tickets the fault hits. The booking's coupons
// around that ticket show what is printed before it and given up after it.
struct Pass {
    const char *name;
    BookingPlan booking;
    QList<QList<int>> prints;
    int faulted;
};

CouponPlan fare(const char *format, int ticket)
{
    return {QLatin1String(format), QStringLiteral("FARE"), ticket, 0};
}

CouponPlan seat(const char *format, int ticket, int accompanying)
{
    return {QLatin1String(format), QStringLiteral("MAND_SEAT"), ticket, accompanying};
}

CouponPlan supplement(int ticket, int accompanying)
{
    return {QStringLiteral("K1"), QStringLiteral("SUPPLEMENT"), ticket, accompanying};
}

const QList<Pass> &passes()
{
    static const QList<Pass> all{
        {"fare",
         {QStringLiteral("FAREPASS01"), {fare("X01", 1101), fare("X04", 1102), seat("G", 1103, 1102)}},
         {{1}, {2}, {3}},
         1},
        {"companion",
         {QStringLiteral("COMPANION1"), {fare("X04", 1201), seat("G", 1202, 1201), supplement(1203, 1201)}},
         {{1}, {2}, {3}},
         1},
        {"X10 fare",
         {QStringLiteral("X10FARE001"),
          {fare("X01", 1301), fare("X10", 1302), seat("X11", 1303, 1302), seat("X11", 1304, 1302),
           supplement(1305, 1302)}},
         {{1}, {2}, {3, 4}, {5}},
         1},
        {"X11 pair",
         {QStringLiteral("X11PAIRS01"),
          {fare("X10", 1401), seat("X11", 1402, 1401), seat("X11", 1403, 1401), seat("X11", 1404, 1401),
           seat("X11", 1405, 1401), supplement(1406, 1401)}},
         {{1}, {2, 3}, {4, 5}, {6}},
         2},
        {"seat",
         {QStringLiteral("SEATPASS01"),
          {fare("X01", 1501), seat("G", 1502, 1599), seat("G", 1503, 1599), supplement(1504, 1599)}},
         {{1}, {2}, {3}, {4}},
         2},
        {"supplement",
         {QStringLiteral("SUPPLEMENT"),
          {fare("X01", 1601), supplement(1602, 1699), supplement(1603, 1699), supplement(1604, 1699)}},
         {{1}, {2}, {3}, {4}},
         2},
    };
    return all;
}

QList<BookingPlan> bookings()
{
    QList<BookingPlan> plans;
    for (const Pass &pass : passes())
        plans << pass.booking;
    return plans;
}

// The fault line for the faulted ticket of pass `p` (from 0).
QByteArray passFault(qsizetype p, const QString &fault)
{
    const Pass &pass = passes().at(p);
    const int first = pass.prints.at(pass.faulted).constFirst();
    return QStringLiteral("D %1 stripe=%2\n").arg(fault, stripe(int(p) + 1, first)).toLatin1();
}

// What the booking of pass `p` comes to when its faulted ticket meets `result`.
Outcome expected(qsizetype p, Result result, const QString &message)
{
    const Pass &pass = passes().at(p);
    const int booking = int(p) + 1;
    const qsizetype printedTickets =
        result == Printed ? pass.prints.size() : pass.faulted + (result == Unanswered ? 1 : 0);
    QSet<int> marked;
    for (qsizetype t = 0; t < (result == Printed ? pass.prints.size() : pass.faulted); ++t)
        for (int n : pass.prints.at(t))
            marked.insert(n);

    Outcome o;
    for (qsizetype t = 0; t < printedTickets; ++t) {
        const int first = pass.prints.at(t).constFirst();
        o.tickets << slotOf(pass.booking.coupons.at(first - 1).format) + u':' + stripe(booking, first);
    }
    QStringList failed;
    for (int n = 1; n <= pass.booking.coupons.size(); ++n) {
        const bool printed = marked.contains(n);
        o.coupons << couponId(booking, n) +
                         (printed ? QStringLiteral("=PRINTED") : QStringLiteral("=FAILED"));
        if (!printed)
            failed << couponId(booking, n);
    }
    o.job = QStringLiteral("COMPLETED");
    o.reports = {acceptedReport(failed)};
    if (!message.isEmpty())
        o.messages = {message};
    o.statusLine = QStringLiteral("Ready.");
    return o;
}

QStringList everywhere(const QString &text)
{
    return QStringList(qsizetype(passes().size()) + 1, text);
}

} // namespace

// Every printer fault at the PECTAB load and at every pass of a print run,
// through the whole program: the driver's message, the tickets the printer
// printed, the coupons and job in the database, the report the service took,
// and the controls given back. A coupon the printer printed without an answer
// the driver could read is FAILED and reported so: the program cannot know it
// printed, and it must never print it again.
class TestPrinterFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void printerFaults_data();
    void printerFaults();
};

void TestPrinterFaults::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestPrinterFaults::printerFaults_data()
{
    // One entry for the PECTAB load, then one for each pass, in order.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("internal hopper empty") << everywhere("status 38 nak") << int(Refused)
                                           << everywhere("There are no tickets left in the internal hopper.");
    QTest::newRow("external hopper empty") << everywhere("status 48 nak") << int(Refused)
                                           << everywhere("There are no tickets left in the external hopper.");
    QTest::newRow("ticket jam") << everywhere("status 05 nak") << int(Refused)
                                << everywhere("A ticket jam has been detected.");
    QTest::newRow("internal hopper low") << everywhere("status 30 ack") << int(Printed)
                                         << everywhere("The ticket level in the internal hopper is low.");
    QTest::newRow("external hopper low") << everywhere("status 40 ack") << int(Printed)
                                         << everywhere("The ticket level in the external hopper is low.");
    QTest::newRow("refusals by code")
        << QStringList{"status 07 nak", "status 01 nak", "status 09 nak", "status 16 nak",
                       "status 60 nak", "status 67 nak", "status 95 nak"}
        << int(Refused)
        << QStringList{"The requested PECTAB is invalid.",
                       "Magnetic stripe write or versify failure.",
                       "No ticket was found.",
                       "The magnetic data on the ticket was reversed.",
                       "A CRC error has occurred.",
                       "A cover open error has occurred.",
                       "An unknown command has been supplied."};
    QTest::newRow("refusals with 40 characters of data")
        << QStringList{"long-status 02 nak", "long-status 03 nak", "long-status 08 nak", "long-status 10 nak",
                       "long-status 62 nak", "long-status 65 nak", "long-status 69 nak"}
        << int(Refused)
        << QStringList{"The requested PECTAB was not found.",
                       "The data format was incorrect.",
                       "Picking the ticked failed.",
                       "The ticket length was invalid.",
                       "A time-out error has occurred.",
                       "A general, unspecified error has occurred.",
                       "A fault has been detected with the specified device."};
    QTest::newRow("refusal with a code no table holds")
        << everywhere("status 77 nak") << int(Refused)
        << everywhere("The printer reported an unknown status code: 77.");
    QTest::newRow("checksum failure")
        << everywhere("checksum") << int(Refused) << everywhere("The printer reported a checksum failure.");
    QTest::newRow("answer in pieces") << everywhere("split 3 5") << int(Printed) << everywhere(QString());
    QTest::newRow("silence") << everywhere("silence") << int(Unanswered) << everywhere(kTimeOutMessage);
    // Its answer comes once the wait is over, and the next command meets it first.
    QTest::newRow("answer after the time-out")
        << everywhere(QStringLiteral("late %1").arg(kPrinterTimeOut.count() * 8 / 5 / 1000))
        << int(Unanswered) << everywhere(kTimeOutMessage);
    QTest::newRow("answer for another request")
        << everywhere("other-request-id") << int(Unanswered) << everywhere(kTimeOutMessage);
    QTest::newRow("device vanishes mid-command")
        << everywhere("vanish") << int(Unanswered) << everywhere(kTimeOutMessage);
}

void TestPrinterFaults::printerFaults()
{
    QFETCH(QStringList, faults);
    QFETCH(int, result);
    QFETCH(QStringList, messages);
    // A vanished printer is switched on again for the next start, with the next fault alone.
    const bool vanishes = faults.constFirst() == u"vanish";
    const bool loadFails = result != Printed;

    SystemRig rig;
    rig.setTimeOuts(kPrinterTimeOut, kServiceTimeOut);
    const QString bookingFile = writeBookings(rig.folder(), bookings());
    QVERIFY(!bookingFile.isEmpty());
    QVERIFY2(rig.startService(bookingFile), qPrintable(rig.error));
    QByteArray script = "P " + faults.constFirst().toLatin1() + '\n';
    for (qsizetype p = 0; !vanishes && p < passes().size(); ++p)
        script += passFault(p, faults.at(p + 1));
    QVERIFY2(rig.startPrinter(script), qPrintable(rig.error));
    QVERIFY2(rig.prepareInstallation(), qPrintable(rig.error));

    QStringList actual;
    QStringList wanted;
    // One start: its opening's messages, then each pass's booking entered in turn.
    const auto start = [&](const QList<qsizetype> &which) {
        std::optional<QStringList> opening;
        const qsizetype before = rig.notifier.messages.size();
        const int code = rig.runProgram([&](MainWindow &window) {
            const auto end = qScopeGuard([&] { window.close(); });
            opening = rig.notifier.messages.mid(before);
            for (qsizetype p : which) {
                const Mark from = mark(rig);
                const QString reference = passes().at(p).booking.reference;
                QVERIFY(rig.enterAndPrint(window, reference));
                const QString label = QLatin1String(passes().at(p).name);
                actual << outcome(rig, window, from, reference).lines(label);
                wanted << expected(p, Result(result), messages.at(p + 1)).lines(label);
            }
        });
        if (!opening)
            opening = rig.notifier.messages.mid(before);
        return std::pair(code, *opening);
    };
    QList<qsizetype> all;
    for (qsizetype p = 0; p < passes().size(); ++p)
        all << p;

    QStringList openingWanted{ProgramTexts::kStartMessage};
    if (!messages.constFirst().isEmpty())
        openingWanted << messages.constFirst();
    if (loadFails)
        openingWanted << kLoadFailed;
    const auto [code, opening] = start(loadFails ? QList<qsizetype>() : all);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(code, 0);
    QCOMPARE(opening, openingWanted);
    // The load stops at the first format it cannot load.
    QCOMPARE(countCommands(receivedFrames(rig), 'P'), loadFails ? 1 : 15);

    if (loadFails && !vanishes) {
        const auto [again, reopening] = start(all);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(again, 0);
        QCOMPARE(reopening, QStringList{ProgramTexts::kStartMessage});
    }
    for (qsizetype p = 0; vanishes && p < passes().size(); ++p) {
        rig.stopPrinter();
        QVERIFY2(rig.startPrinter(passFault(p, faults.at(p + 1))), qPrintable(rig.error));
        const auto [again, reopening] = start({p});
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(again, 0);
        QCOMPARE(reopening, QStringList{ProgramTexts::kStartMessage});
    }
    QCOMPARE(actual, wanted);
    const QString breaks = invariantBreaks(rig);
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks));
}

QTEST_MAIN(TestPrinterFaults)
#include "tst_printerfaults.moc"
