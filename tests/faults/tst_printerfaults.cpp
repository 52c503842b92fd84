#include "FaultKit.h"

#include "ui/MainWindow.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

using namespace FaultKit;

namespace {

// What a faulted command comes to: refused (not printed), printed with no
// answer the driver could read (so it counts as not printed), or printed.
enum Result { Refused, Unanswered, Printed };

// One pass of a print run and a booking whose fault falls in it: the coupons,
// the tickets a clean run prints (each as the coupons it carries, by number
// from 1), and which of those tickets the fault hits. The booking's coupons
// around that ticket show what is printed before it and given up after it.
// Each fault row has a booking of its own for each pass, its reference the
// pass's code and the row's number.
struct Pass {
    const char *name;
    const char *code;
    QList<CouponPlan> coupons;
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
         "FAREPAS",
         {fare("X01", 1101), fare("X04", 1102), seat("G", 1103, 1102)},
         {{1}, {2}, {3}},
         1},
        {"companion",
         "COMPANI",
         {fare("X04", 1201), seat("G", 1202, 1201), supplement(1203, 1201)},
         {{1}, {2}, {3}},
         1},
        {"X10 fare",
         "X10FARE",
         {fare("X01", 1301), fare("X10", 1302), seat("X11", 1303, 1302), seat("X11", 1304, 1302),
          supplement(1305, 1302)},
         {{1}, {2}, {3, 4}, {5}},
         1},
        {"X11 pair",
         "X11PAIR",
         {fare("X10", 1401), seat("X11", 1402, 1401), seat("X11", 1403, 1401), seat("X11", 1404, 1401),
          seat("X11", 1405, 1401), supplement(1406, 1401)},
         {{1}, {2, 3}, {4, 5}, {6}},
         2},
        {"seat",
         "SEATPAS",
         {fare("X01", 1501), seat("G", 1502, 1599), seat("G", 1503, 1599), supplement(1504, 1599)},
         {{1}, {2}, {3}, {4}},
         2},
        {"supplement",
         "SUPPLEM",
         {fare("X01", 1601), supplement(1602, 1699), supplement(1603, 1699), supplement(1604, 1699)},
         {{1}, {2}, {3}, {4}},
         2},
    };
    return all;
}

// A fault's row: one fault for the PECTAB load, then one for each pass, and
// what every one of them comes to, with the message each gives.
struct FaultRow {
    const char *name;
    QStringList faults;
    Result result;
    QStringList messages;
};

QStringList everywhere(const QString &text)
{
    return QStringList(qsizetype(passes().size()) + 1, text);
}

// `first` at the load and every second pass after it, `second` between.
QStringList alternate(const QString &first, const QString &second)
{
    QStringList texts = everywhere(first);
    for (qsizetype i = 1; i < texts.size(); i += 2)
        texts[i] = second;
    return texts;
}

const QList<FaultRow> &faultRows()
{
    static const QList<FaultRow> all{
        // Each family at the load and at every pass; codes of a family take turns.
        {"tickets run out",
         {"status 38 nak", "status 48 nak", "status 38 nak", "status 48 nak", "status 38 nak",
          "status 48 nak", "status 38 nak"},
         Refused,
         alternate("There are no tickets left in the internal hopper.",
                   "There are no tickets left in the external hopper.")},
        {"ticket jam", everywhere("status 05 nak"), Refused, everywhere("A ticket jam has been detected.")},
        {"hoppers low",
         {"status 30 ack", "status 40 ack", "status 30 ack", "status 40 ack", "status 30 ack",
          "status 40 ack", "status 30 ack"},
         Printed,
         alternate("The ticket level in the internal hopper is low.",
                   "The ticket level in the external hopper is low.")},
        // Short and 40-character status frames, and a code no table holds.
        {"refusals by code",
         {"long-status 02 nak", "status 01 nak", "long-status 03 nak", "status 95 nak", "long-status 62 nak",
          "status 67 nak", "status 77 nak"},
         Refused,
         {"The requested PECTAB was not found.", "Magnetic stripe write or versify failure.",
          "The data format was incorrect.", "An unknown command has been supplied.",
          "A time-out error has occurred.", "A cover open error has occurred.",
          "The printer reported an unknown status code: 77."}},
        {"checksum failure", everywhere("checksum"), Refused,
         everywhere("The printer reported a checksum failure.")},
        {"answer in pieces", everywhere("split 3 5"), Printed, everywhere(QString())},
        {"silence", everywhere("silence"), Unanswered, everywhere(kTimeOutMessage)},
        // Its answer comes well after the wait is over, and the next command
        // meets it first. The emulator answers nothing else meanwhile, so the
        // next command's own answer comes within its wait only if the late
        // one falls short of two waits.
        {"answer after the time-out",
         everywhere(QStringLiteral("late %1").arg(kPrinterTimeOut.count() * 8 / 5 / 1000)), Unanswered,
         everywhere(kTimeOutMessage)},
        {"answer for another request", everywhere("other-request-id"), Unanswered,
         everywhere(kTimeOutMessage)},
        {"device vanishes mid-command", everywhere("vanish"), Unanswered, everywhere(kTimeOutMessage)},
    };
    return all;
}

// The booking of fault row `row` for pass `p`, both from 0: its number among
// all bookings (from 1) and its reference.
int bookingOf(qsizetype row, qsizetype p)
{
    return int(row * passes().size() + p) + 1;
}

QString referenceOf(qsizetype row, qsizetype p)
{
    return QLatin1String(passes().at(p).code) + QStringLiteral("%1").arg(row + 1, 3, 10, QLatin1Char('0'));
}

QList<BookingPlan> bookings()
{
    QList<BookingPlan> plans;
    for (qsizetype row = 0; row < faultRows().size(); ++row)
        for (qsizetype p = 0; p < passes().size(); ++p)
            plans << BookingPlan{referenceOf(row, p), passes().at(p).coupons};
    return plans;
}

// The fault line for the faulted ticket of row `row`'s booking for pass `p`.
QByteArray passFault(qsizetype row, qsizetype p, const QString &fault)
{
    const Pass &pass = passes().at(p);
    const int first = pass.prints.at(pass.faulted).constFirst();
    return QStringLiteral("D %1 stripe=%2\n").arg(fault, stripe(bookingOf(row, p), first)).toLatin1();
}

// What row `row`'s booking for pass `p` comes to when its faulted ticket meets `result`.
Outcome expected(qsizetype row, qsizetype p, Result result, const QString &message)
{
    const Pass &pass = passes().at(p);
    const int booking = bookingOf(row, p);
    const qsizetype printedTickets =
        result == Printed ? pass.prints.size() : pass.faulted + (result == Unanswered ? 1 : 0);
    QSet<int> marked;
    for (qsizetype t = 0; t < (result == Printed ? pass.prints.size() : pass.faulted); ++t)
        for (int n : pass.prints.at(t))
            marked.insert(n);

    Outcome o;
    for (qsizetype t = 0; t < printedTickets; ++t) {
        const int first = pass.prints.at(t).constFirst();
        o.tickets << slotOf(pass.coupons.at(first - 1).format) + u':' + stripe(booking, first);
    }
    QStringList failed;
    for (int n = 1; n <= pass.coupons.size(); ++n) {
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

} // namespace

// Every printer fault at the PECTAB load and at every pass of a print run,
// through the whole program: the driver's message, the tickets the printer
// printed, the coupons and job in the database, the report the service took,
// and the controls given back. A coupon the printer printed without an answer
// the driver could read is FAILED and reported so: the program cannot know it
// printed, and it must never print it again. One installation and service
// serve every row, each with bookings of its own; each row switches the
// printer on with its own faults.
class TestPrinterFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void printerFaults_data();
    void printerFaults();

private:
    // One start of the program, each booking of `which` (passes of `row`) entered
    // in turn; the exit code and the messages its opening showed.
    std::pair<int, QStringList> start(qsizetype row, const QList<qsizetype> &which);

    std::unique_ptr<SystemRig> rig;
    QHash<QString, Outcome> outcomes; // by reference
};

void TestPrinterFaults::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    rig = std::make_unique<SystemRig>();
    rig->setTimeOuts(kPrinterTimeOut, kServiceTimeOut);
    const QString bookingFile = writeBookings(rig->folder(), bookings());
    QVERIFY(!bookingFile.isEmpty());
    QVERIFY2(rig->startAll(bookingFile), qPrintable(rig->error));
}

void TestPrinterFaults::printerFaults_data()
{
    QTest::addColumn<qsizetype>("row");
    for (qsizetype row = 0; row < faultRows().size(); ++row)
        QTest::newRow(faultRows().at(row).name) << row;
}

std::pair<int, QStringList> TestPrinterFaults::start(qsizetype row, const QList<qsizetype> &which)
{
    std::optional<QStringList> opening;
    const qsizetype before = rig->notifier.messages.size();
    const int code = rig->runProgram([&](MainWindow &window) {
        const auto end = qScopeGuard([&] { window.close(); });
        opening = rig->notifier.messages.mid(before);
        for (qsizetype p : which) {
            const Mark from = mark(*rig);
            QVERIFY(rig->enterAndPrint(window, referenceOf(row, p)));
            outcomes.insert(referenceOf(row, p), seen(*rig, window, from));
        }
    });
    return {code, opening.value_or(rig->notifier.messages.mid(before))};
}

void TestPrinterFaults::printerFaults()
{
    QFETCH(qsizetype, row);
    const FaultRow &fault = faultRows().at(row);
    // A vanished printer is switched on again for the next start, with the next fault alone.
    const bool vanishes = fault.faults.constFirst() == u"vanish";
    const bool loadFails = fault.result != Printed;
    QList<qsizetype> all;
    for (qsizetype p = 0; p < passes().size(); ++p)
        all << p;

    rig->stopPrinter();
    QByteArray script = "P " + fault.faults.constFirst().toLatin1() + '\n';
    for (qsizetype p = 0; !vanishes && p < passes().size(); ++p)
        script += passFault(row, p, fault.faults.at(p + 1));
    QVERIFY2(rig->startPrinter(script), qPrintable(rig->error));

    QStringList openingWanted{ProgramTexts::kStartMessage};
    if (!fault.messages.constFirst().isEmpty())
        openingWanted << fault.messages.constFirst();
    if (loadFails)
        openingWanted << kLoadFailed;
    const qsizetype loadsBefore = countCommands(receivedFrames(*rig), 'P');
    const auto [code, opening] = start(row, loadFails ? QList<qsizetype>() : all);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(code, 0);
    QCOMPARE(opening, openingWanted);
    // The load stops at the first format it cannot load.
    QCOMPARE(countCommands(receivedFrames(*rig), 'P') - loadsBefore, loadFails ? 1 : 15);

    if (loadFails && !vanishes) {
        const auto [again, reopening] = start(row, all);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(again, 0);
        QCOMPARE(reopening, QStringList{ProgramTexts::kStartMessage});
    }
    for (qsizetype p = 0; vanishes && p < passes().size(); ++p) {
        rig->stopPrinter();
        QVERIFY2(rig->startPrinter(passFault(row, p, fault.faults.at(p + 1))), qPrintable(rig->error));
        const auto [again, reopening] = start(row, {p});
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(again, 0);
        QCOMPARE(reopening, QStringList{ProgramTexts::kStartMessage});
    }

    addRecords(*rig, outcomes);
    QStringList actual;
    QStringList wanted;
    for (qsizetype p = 0; p < passes().size(); ++p) {
        const QString label = QLatin1String(passes().at(p).name);
        actual << outcomes.value(referenceOf(row, p)).lines(label);
        wanted << expected(row, p, fault.result, fault.messages.at(p + 1)).lines(label);
    }
    QCOMPARE(actual, wanted);
    const QString breaks = invariantBreaks(*rig);
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks));
}

QTEST_MAIN(TestPrinterFaults)
#include "tst_printerfaults.moc"
