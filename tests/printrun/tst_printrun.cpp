/*
 * Runs PrintRun::PrintCoupons and StartUpRecovery over coupons stored in an encrypted database,
 * with the real renderer and the printer emulator. It checks print order, the renderer's
 * arguments, coupon and job statuses, reports and user messages. init empties the run and stores
 * job 1 NEW and job 2 COMPLETED, so coupons go to job 1 unless tagged job=2, and the run takes job
 * 1. Kit hooks let a test refuse the nth print (refusePrint), replace printing (printInstead) or
 * inspect the store through a second connection just before each print (beforePrint). Store faults
 * come from temporary triggers or table renames that each test undoes afterwards.
 */
#include "PrintRunKit.h"

#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "printrun/PrintRun.h"
#include "printrun/StartUpRecovery.h"
#include "service/ReportSettlement.h"

#include <QScopeGuard>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The message expected for a format that cannot be printed; an empty format gives "(Format: )".
QString unableToPrint(const QString &format)
{
    return "Bramholt is unable to print this ticket (Format: "_L1 + format + "). Please contact support."_L1;
}

} // namespace

// The print run over real coupons: an encrypted database, the real renderer
// and the printer emulator holding every PECTAB.
class TestPrintRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void bookings_data();
    void bookings();
    void printArgumentsAndCommits();
    void withoutNewJobNothingHappens();
    void unmarkedReservationFails_data();
    void unmarkedReservationFails();
    void errorsAreContained_data();
    void errorsAreContained();
    void jobsAStoreErrorLeftWaitForTheNextStart_data();
    void jobsAStoreErrorLeftWaitForTheNextStart();
    void earlierPrintsAreNotPrintedAgain_data();
    void earlierPrintsAreNotPrintedAgain();
    void earlierPrintsAreCommittedBeforeTheFirstPrint();

private:
    std::unique_ptr<PrintRunKit> kit;
};

void TestPrintRun::initTestCase()
{
    kit = std::make_unique<PrintRunKit>();
    QString error;
    QVERIFY2(kit->start(&error), qPrintable(error));
}

void TestPrintRun::init()
{
    // Every test starts with job 1 NEW and job 2 COMPLETED, so only job 1 is there for the run to
    // take.
    QVERIFY(kit->forgetRun());
    QCOMPARE(kit->addJob(), 1);
    QCOMPARE(kit->addJob(u"COMPLETED"_s), 2);
}

void TestPrintRun::cleanupTestCase()
{
    kit.reset();
}

void TestPrintRun::bookings_data()
{
    QTest::addColumn<QStringList>("coupons");
    QTest::addColumn<int>("refuse"); // the print the printer refuses, from 1
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("failed"); // in the order the job's coupons were stored
    QTest::addColumn<QStringList>("messages");

    const QString jam = PrintRunKit::refusalMessage();

    // Order numbers compare as numbers: 2, 9, 10 prints b, c, a, where text order would put a
    // first.
    QTest::newRow("fares of mixed formats in numeric OrderNumber order")
        << QStringList{u"a FARE X01 T1 - 10"_s, u"b FARE X10 T2 - 2"_s, u"c TC_FARE B2 T3 - 9"_s} << 0
        << QStringList{u"b"_s, u"c"_s, u"a"_s} << QStringList() << QStringList();
    // Companions print after their fare in order-number order, G 4 before G 5, with the K1 last
    // although its number 2 is the lowest.
    QTest::newRow("companions G 5, G 4, K1 2")
        << QStringList{u"f FARE X01 T1 - 1"_s, u"g5 MAND_SEAT G S1 T1 5"_s, u"g4 MAND_SEAT G S2 T1 4"_s,
                       u"k1 SUPPLEMENT K1 S3 T1 2"_s}
        << 0 << QStringList{u"f"_s, u"g4"_s, u"g5"_s, u"k1"_s} << QStringList() << QStringList();
    // Already-PRINTED p is not printed again, already-FAILED x stays FAILED and is reported, and
    // job 2's o is left alone; the OTHER coupon and the lower-case k1 supplement print after f.
    QTest::newRow("companion or not")
        << QStringList{u"f FARE X01 T1 - 1"_s,
                       u"p MAND_SEAT G S1 T1 2 PRINTED"_s,
                       u"x MAND_SEAT G S2 T1 3 FAILED"_s,
                       u"o MAND_SEAT G S3 T1 4 job=2"_s,
                       u"any OTHER G S4 T1 5"_s,
                       u"lk SUPPLEMENT k1 S5 T1 6"_s}
        << 0 << QStringList{u"f"_s, u"any"_s, u"lk"_s} << QStringList{u"x"_s} << QStringList();
    // An X10 fare with a single X11 prints only the fare; the X11 is expected PRINTED without a
    // print of its own.
    QTest::newRow("X10 without companions")
        << QStringList{u"f FARE X10 T1 - 1"_s} << 0 << QStringList{u"f"_s} << QStringList() << QStringList();
    QTest::newRow("X10 with one X11") << QStringList{u"f FARE X10 T1 - 1"_s, u"r MAND_SEAT X11 R1 T1 2"_s}
                                      << 0 << QStringList{u"f"_s} << QStringList() << QStringList();
    // A single unsupported companion of an X10 is also expected PRINTED, with no message.
    QTest::newRow("X10 with one unsupported companion")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"z MAND_SEAT Z99 R1 T1 2"_s} << 0 << QStringList{u"f"_s}
        << QStringList() << QStringList();
    // After f the X11 rows print as pairs: r5's print covers r6 and r7 prints alone, then the K1;
    // r6 is expected PRINTED without its own print.
    QTest::newRow("X10 with X11 5, 6, 7 and K1")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r5 MAND_SEAT X11 R5 T1 5"_s, u"r6 MAND_SEAT X11 R6 T1 6"_s,
                       u"r7 MAND_SEAT X11 R7 T1 7"_s, u"k SUPPLEMENT K1 S1 T1 2"_s}
        << 0 << QStringList{u"f"_s, u"r5"_s, u"r7"_s, u"k"_s} << QStringList() << QStringList();
    // Adding a G seat makes the X11 print on its own, then the G; a non-seat G beside the X11
    // fails instead.
    QTest::newRow("X10 with X11 and seat G")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r MAND_SEAT X11 R1 T1 2"_s, u"g MAND_SEAT G S1 T1 3"_s} << 0
        << QStringList{u"f"_s, u"r"_s, u"g"_s} << QStringList() << QStringList();
    QTest::newRow("X10 with X11 and non-seat G")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r MAND_SEAT X11 R1 T1 2"_s, u"g OTHER G S1 T1 3"_s} << 0
        << QStringList{u"f"_s, u"r"_s} << QStringList{u"g"_s} << QStringList();
    // A lower-case x10 fare behaves like X10: f, then r1, whose print also covers r2.
    QTest::newRow("x10 in lower case")
        << QStringList{u"f FARE x10 T1 - 1"_s, u"r1 MAND_SEAT X11 R1 T1 2"_s, u"r2 MAND_SEAT X11 R2 T1 3"_s}
        << 0 << QStringList{u"f"_s, u"r1"_s} << QStringList() << QStringList();
    // An X11 fare prints each of its companions separately.
    QTest::newRow("X11 fare and companions in the other branch")
        << QStringList{u"f FARE X11 T1 - 1"_s, u"r1 MAND_SEAT X11 R1 T1 2"_s, u"r2 MAND_SEAT X11 R2 T1 3"_s,
                       u"g MAND_SEAT G S1 T1 4"_s}
        << 0 << QStringList{u"f"_s, u"r1"_s, u"r2"_s, u"g"_s} << QStringList() << QStringList();
    // A fare listed as another fare's companion is printed once, and a fare naming itself as
    // companion is printed once.
    QTest::newRow("fare printed as a companion")
        << QStringList{u"f1 FARE X01 T1 - 1"_s, u"f2 FARE X05 T2 T1 2"_s} << 0
        << QStringList{u"f1"_s, u"f2"_s} << QStringList() << QStringList();
    QTest::newRow("fare its own companion")
        << QStringList{u"f FARE X01 T1 T1 1"_s} << 0 << QStringList{u"f"_s} << QStringList() << QStringList();
    // An unsupported companion stops the rest of the fare's companions: z and g both fail, with
    // one message naming Z99.
    QTest::newRow("companion Z99") << QStringList{u"f FARE X01 T1 - 1"_s, u"z MAND_SEAT Z99 S1 T1 2"_s,
                                                  u"g MAND_SEAT G S2 T1 3"_s}
                                   << 0 << QStringList{u"f"_s} << QStringList{u"z"_s, u"g"_s}
                                   << QStringList{unableToPrint(u"Z99"_s)};
    QTest::newRow("companion without format")
        << QStringList{u"f FARE X01 T1 - 1"_s, u"e MAND_SEAT - S1 T1 2"_s} << 0 << QStringList{u"f"_s}
        << QStringList{u"e"_s} << QStringList{unableToPrint(QString())};
    // A fare without a format fails with "Unknown" and every later coupon of the job fails with
    // it, including a later good fare.
    QTest::newRow("third fare without format")
        << QStringList{u"f1 FARE X01 T1 - 1"_s, u"f2 FARE X05 T2 - 2"_s, u"f3 FARE - T3 - 3"_s,
                       u"s MAND_SEAT G S1 T3 4"_s, u"f4 FARE X01 T4 - 5"_s}
        << 0 << QStringList{u"f1"_s, u"f2"_s} << QStringList{u"f3"_s, u"s"_s, u"f4"_s}
        << QStringList{unableToPrint(u"Unknown"_s)};
    QTest::newRow("third fare Z99") << QStringList{u"f1 FARE X01 T1 - 1"_s, u"f2 FARE X05 T2 - 2"_s,
                                                   u"f3 FARE Z99 T3 - 3"_s, u"f4 FARE X01 T4 - 4"_s}
                                    << 0 << QStringList{u"f1"_s, u"f2"_s} << QStringList{u"f3"_s, u"f4"_s}
                                    << QStringList{unableToPrint(u"Z99"_s)};
    // Seat groups are ordered by the raw bytes of the group key: "B40355" < "Z13602" < "a82610",
    // so b, z, a.
    QTest::newRow("seat groups in byte order")
        << QStringList{u"a MAND_SEAT G S1 a82610 1"_s, u"z MAND_SEAT G S2 Z13602 2"_s,
                       u"b MAND_CHILD_SEAT G S3 B40355 3"_s}
        << 0 << QStringList{u"b"_s, u"z"_s, u"a"_s} << QStringList() << QStringList();
    // A group of three X11 seats prints two tickets: r5's covers r6, and r7 prints alone.
    QTest::newRow("X11 group 5, 6, 7")
        << QStringList{u"r7 MAND_SEAT X11 R7 A1 7"_s, u"r5 MAND_SEAT X11 R5 A1 5"_s,
                       u"r6 MAND_SEAT X11 R6 A1 6"_s}
        << 0 << QStringList{u"r5"_s, u"r7"_s} << QStringList() << QStringList();
    // A lower-case x11 seat group fails whole and silently, unlike the lower-case x10 fare above.
    QTest::newRow("x11 group") << QStringList{u"r1 MAND_SEAT x11 R1 A1 1"_s, u"r2 MAND_SEAT x11 R2 A1 2"_s}
                               << 0 << QStringList() << QStringList{u"r1"_s, u"r2"_s} << QStringList();
    // In a mixed group the G seat prints and the X11 fails.
    QTest::newRow("mixed group") << QStringList{u"r MAND_SEAT X11 R1 A1 1"_s, u"g MAND_SEAT G S1 A1 2"_s} << 0
                                 << QStringList{u"g"_s} << QStringList{u"r"_s} << QStringList();
    // These unprintable groups and types fail without any message to the user.
    QTest::newRow("seat group neither X11 nor G") << QStringList{u"y MAND_SEAT X01 S1 A1 1"_s} << 0
                                                  << QStringList() << QStringList{u"y"_s} << QStringList();
    QTest::newRow("SUPPLEMENT in G") << QStringList{u"s SUPPLEMENT G S1 A1 1"_s} << 0 << QStringList()
                                     << QStringList{u"s"_s} << QStringList();
    QTest::newRow("coupon of a Type no pass selects")
        << QStringList{u"o OTHER K1 S1 A1 1"_s} << 0 << QStringList() << QStringList{u"o"_s} << QStringList();
    // A K1 coupon of another type prints within a supplement group.
    QTest::newRow("K1 of another Type in a supplement group")
        << QStringList{u"s SUPPLEMENT K1 S1 A1 1"_s, u"k OTHER K1 S2 A1 2"_s} << 0
        << QStringList{u"s"_s, u"k"_s} << QStringList() << QStringList();
    // Apostrophes in the keys change nothing: everything prints in the usual order.
    QTest::newRow("apostrophes") << QStringList{u"f FARE X01 O'1 - 1"_s, u"g MAND_SEAT G S'1 O'1 2"_s,
                                                u"k SUPPLEMENT K1 K'1 O'1 3"_s, u"s MAND_SEAT G S2 A'B 4"_s}
                                 << 0 << QStringList{u"f"_s, u"g"_s, u"k"_s, u"s"_s} << QStringList()
                                 << QStringList();

    // A refused first print fails every coupon of the job, including the later fare f2, with one
    // refusal message.
    QTest::newRow("refused fare") << QStringList{u"f1 FARE X01 T1 - 1"_s, u"g MAND_SEAT G S1 T1 2"_s,
                                                 u"f2 FARE X01 T2 - 3"_s}
                                  << 1 << QStringList() << QStringList{u"f1"_s, u"g"_s, u"f2"_s}
                                  << QStringList{jam};
    QTest::newRow("refused X10 fare")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r1 MAND_SEAT X11 R1 T1 2"_s, u"r2 MAND_SEAT X11 R2 T1 3"_s}
        << 1 << QStringList() << QStringList{u"f"_s, u"r1"_s, u"r2"_s} << QStringList{jam};
    // The third print, the second X11 pair, is refused: r1's print had already covered r2, so only
    // r3 and r4 fail.
    QTest::newRow("refused second pair")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r1 MAND_SEAT X11 R1 T1 2"_s, u"r2 MAND_SEAT X11 R2 T1 3"_s,
                       u"r3 MAND_SEAT X11 R3 T1 4"_s, u"r4 MAND_SEAT X11 R4 T1 5"_s}
        << 3 << QStringList{u"f"_s, u"r1"_s} << QStringList{u"r3"_s, u"r4"_s} << QStringList{jam};
    // Print 2 is the K1, because the single X11 has no print of its own; r stays PRINTED and only
    // k fails.
    QTest::newRow("refused K1 after X10")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r MAND_SEAT X11 R1 T1 2"_s, u"k SUPPLEMENT K1 S1 T1 3"_s}
        << 2 << QStringList{u"f"_s} << QStringList{u"k"_s} << QStringList{jam};
    // Refusing g2, the third print, fails g2 and everything after it in the job, the K1 included.
    QTest::newRow("refused second non-K1 companion")
        << QStringList{u"f FARE X01 T1 - 1"_s, u"g1 MAND_SEAT G S1 T1 2"_s, u"g2 MAND_SEAT G S2 T1 3"_s,
                       u"g3 MAND_SEAT G S3 T1 4"_s, u"k SUPPLEMENT K1 S4 T1 5"_s}
        << 3 << QStringList{u"f"_s, u"g1"_s} << QStringList{u"g2"_s, u"g3"_s, u"k"_s} << QStringList{jam};
    QTest::newRow("refused second G of the first group")
        << QStringList{u"g1 MAND_SEAT G S1 A1 1"_s, u"g2 MAND_SEAT G S2 A1 2"_s, u"g3 MAND_SEAT G S3 A2 3"_s,
                       u"k SUPPLEMENT K1 S4 A1 4"_s}
        << 2 << QStringList{u"g1"_s} << QStringList{u"g2"_s, u"g3"_s, u"k"_s} << QStringList{jam};
    // Supplements print one at a time; refusing the second fails only k2.
    QTest::newRow("refused supplement K1")
        << QStringList{u"k1 SUPPLEMENT K1 S1 A1 1"_s, u"k2 SUPPLEMENT K1 S2 A1 2"_s} << 2
        << QStringList{u"k1"_s} << QStringList{u"k2"_s} << QStringList{jam};
    // The stripe fails after the pair was marked, so r1 and r2 both end FAILED with an
    // unable-to-print message naming X11.
    QTest::newRow("X11 whose stripe fails after its marks")
        << QStringList{u"r1 MAND_SEAT X11 R1 A1 1 badstripe"_s, u"r2 MAND_SEAT X11 R2 A1 2"_s} << 0
        << QStringList() << QStringList{u"r1"_s, u"r2"_s} << QStringList{unableToPrint(u"X11"_s)};
}

void TestPrintRun::bookings()
{
    QFETCH(QStringList, coupons);
    QFETCH(int, refuse);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, messages);
    QVERIFY(kit->addCoupons(1, coupons));
    // The nth print is refused; rows with 0 expect no refusal at all.
    kit->refusePrint(refuse);

    PrintRun::PrintCoupons();

    QCOMPARE(kit->printedIds(), printed);
    QStringList statuses;
    // Expected statuses follow from failed: every job 1 coupon not failed is expected PRINTED,
    // including those marked without a print of their own; job 2 lines are skipped.
    for (const QString &line : std::as_const(coupons)) {
        if (line.contains("job=2"_L1))
            continue;
        const QString id = line.section(u' ', 0, 0);
        statuses << id + (failed.contains(id) ? "=FAILED"_L1 : "=PRINTED"_L1);
    }
    QCOMPARE(kit->couponStatuses(1), statuses);
    // Job 2's coupons keep TO_BE_PRINTED, because a run only touches the job it took.
    for (const QString &line : std::as_const(coupons)) {
        if (line.contains("job=2"_L1))
            QCOMPARE(kit->printStatus(line.section(u' ', 0, 0), 2), u"TO_BE_PRINTED"_s);
    }
    QCOMPARE(kit->notifier.messages, messages);
    // Exactly one report, for job 1, listing failed ids in storage order.
    QCOMPARE(kit->reports.size(), 1);
    QCOMPARE(kit->reports.first().jobId, 1);
    QCOMPARE(kit->reports.first().failedCouponIds, failed);
    // The run leaves its job STARTED; it is not COMPLETED before its report is acknowledged.
    QCOMPARE(kit->jobStatus(1), u"STARTED"_s);
    QCOMPARE(kit->ui.calls.mid(kit->ui.calls.size() - 2),
             (QStringList{u"colour:00CC00"_s, u"status:Ready."_s}));
    // No transaction may stay open after the run.
    QVERIFY(!kit->db().inTransaction());
}

// What the run hands the renderer, and that a second connection sees the
// job STARTED and every printed coupon committed before the next print.
void TestPrintRun::printArgumentsAndCommits()
{
    QVERIFY(kit->addCoupons(
        1, {u"f1 FARE X01 T1 - 1"_s, u"f2 FARE X10 T2 - 2"_s, u"r2 MAND_SEAT X11 R2 T2 6"_s,
            u"g2 MAND_SEAT G G2 T2 7"_s, u"k2 SUPPLEMENT K1 K2 T2 8"_s, u"f3 FARE X05 T3 - 3"_s,
            u"g3 MAND_SEAT G G3 T3 9"_s, u"k3 SUPPLEMENT K1 K3 T3 10"_s, u"f4 FARE X10 T4 - 4"_s,
            u"f5 TC_FARE B2 T5 - 5"_s, u"s MAND_SEAT G S1 A1 11"_s}));
    // The second connection sees only committed rows, so its views show what a power cut at that
    // moment would leave.
    std::unique_ptr<BramholtDb> other = kit->secondConnection();
    QVERIFY(other);
    QStringList printedBefore;
    QStringList seen;
    // Before each print, records job 1's committed status and the committed PRINTED ids next to
    // the ids printed so far, both sorted so they can be compared as text.
    kit->beforePrint = [&](const PrintRunKit::PrintCall &call) {
        const std::optional<RecordSet> job = other->select(u"SELECT Job_Status FROM Jobs WHERE Job_ID = 1"_s);
        QStringList committed;
        std::optional<RecordSet> rows =
            other->select(u"SELECT Id FROM Coupons WHERE Print_Status = 'PRINTED' ORDER BY rowid"_s);
        for (; rows && !rows->eof(); rows->moveNext())
            committed << rows->field(u"Id"_s);
        std::sort(committed.begin(), committed.end());
        QStringList expected = printedBefore;
        std::sort(expected.begin(), expected.end());
        seen << (job ? job->field(u"Job_Status"_s) : u"?"_s) + u' ' + committed.join(u',') + u'/' +
                    expected.join(u',');
        // An X11 print accounts for every coupon it covers; other prints account only for their
        // current coupon.
        printedBefore += call.formatID == "X11"_L1 ? call.couponIds : QStringList{call.currentId};
    };

    PrintRun::PrintCoupons();

    QStringList actual;
    for (const PrintRunKit::PrintCall &call : std::as_const(kit->calls)) {
        // Each call becomes "format current [related] fareNumber/fareCount"; "-" means no related
        // list, and "[]" a present but empty one.
        actual << call.formatID + u' ' + call.currentId + u' ' +
                      (call.hasRelated ? u'[' + call.relatedIds.join(u',') + u']' : u"-"_s) + u' ' +
                      call.fareNumber + u'/' + call.fareCount;
    }
    // Fares are numbered 1 to 5 of 5 in order; companions carry 0/0. The X10 f2 names r2 and g2 as
    // related, r2 then prints on its own, and g2 prints last, after s.
    const QStringList expected = {
        u"X01 f1 - 1/5"_s, u"X10 f2 [r2,g2] 2/5"_s, u"X11 r2 - 0/0"_s, u"K1 k2 - 0/0"_s,
        u"X05 f3 - 3/5"_s, u"G g3 - 0/0"_s,         u"K1 k3 - 0/0"_s,  u"X10 f4 [] 4/5"_s,
        u"B2 f5 - 5/5"_s,  u"G s - 0/0"_s,          u"G g2 - 0/0"_s,
    };
    QCOMPARE(actual, expected);
    // One view per print, each showing job 1 STARTED and exactly the earlier prints committed as
    // PRINTED.
    QCOMPARE(seen.size(), expected.size());
    for (const QString &view : std::as_const(seen)) {
        QVERIFY2(view.startsWith("STARTED "_L1), qPrintable(view));
        QCOMPARE(view.section(u' ', 1).section(u'/', 0, 0), view.section(u'/', 1));
    }
    QCOMPARE(kit->printedIds(), (QStringList{u"f1"_s, u"f2"_s, u"r2"_s, u"k2"_s, u"f3"_s, u"g3"_s, u"k3"_s,
                                             u"f4"_s, u"f5"_s, u"s"_s, u"g2"_s}));
}

// Without a NEW job to take (the only one has its report in flight) the run
// returns at once: nothing printed, written, reported or shown, so the
// caller's "Printing..." stays.
void TestPrintRun::withoutNewJobNothingHappens()
{
    // Job 1 is NEW but in flight, job 2 COMPLETED and job 3 STARTED, so no job is free for the
    // run.
    QVERIFY(kit->addCoupons(1, {u"f FARE X01 T1 - 1"_s}));
    QCOMPARE(kit->addJob(u"STARTED"_s), 3);
    QVERIFY(kit->addCoupons(3, {u"s FARE X01 T1 - 1"_s}));
    ReportSettlement::instance().markInFlight(1);

    PrintRun::PrintCoupons();

    // Answered only after the run, so job 1 was in flight for all of it.
    ReportSettlement::instance().answered(1);
    QVERIFY(kit->calls.isEmpty());
    QVERIFY(kit->printedIds().isEmpty());
    QVERIFY(kit->reports.isEmpty());
    // No UI call at all: not even the ready status replaces the caller's "Printing...".
    QVERIFY(kit->ui.calls.isEmpty());
    QVERIFY(!kit->db().inTransaction());
    // Both jobs and their coupons keep exactly the statuses they had.
    QCOMPARE(kit->jobStatus(1), u"NEW"_s);
    QCOMPARE(kit->jobStatus(3), u"STARTED"_s);
    QCOMPARE(kit->couponStatuses(1), QStringList{u"f=TO_BE_PRINTED"_s});
    QCOMPARE(kit->couponStatuses(3), QStringList{u"s=TO_BE_PRINTED"_s});
}

// A print that reports success but leaves its X11 rows unmarked counts as
// not printed: one turn, then the job is given up.
void TestPrintRun::unmarkedReservationFails_data()
{
    QTest::addColumn<QStringList>("coupons");
    QTest::addColumn<int>("prints");
    QTest::addColumn<QStringList>("failed");

    // Printing "succeeds" but marks nothing: after the pair's single print the job is given up,
    // and r3 is never printed.
    QTest::newRow("seat pair") << QStringList{u"r1 MAND_SEAT X11 R1 A1 1"_s, u"r2 MAND_SEAT X11 R2 A1 2"_s,
                                              u"r3 MAND_SEAT X11 R3 A1 3"_s}
                               << 1 << QStringList{u"r1"_s, u"r2"_s, u"r3"_s};
    // The fare's print counts; the reservation pair's print leaves r1 and r2 unmarked, so only
    // they fail.
    QTest::newRow("Advance fare's pair")
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r1 MAND_SEAT X11 R1 T1 2"_s, u"r2 MAND_SEAT X11 R2 T1 3"_s}
        << 2 << QStringList{u"r1"_s, u"r2"_s};
    // An X11 fare left unmarked fails together with its companion after one print.
    QTest::newRow("X11 fare") << QStringList{u"f FARE X11 T1 - 1"_s, u"g MAND_SEAT G S1 T1 2"_s} << 1
                              << QStringList{u"f"_s, u"g"_s};
}

void TestPrintRun::unmarkedReservationFails()
{
    QFETCH(QStringList, coupons);
    QFETCH(int, prints);
    QFETCH(QStringList, failed);
    QVERIFY(kit->addCoupons(1, coupons));
    // Every print reports success without printing, so nothing that marks X11 rows runs.
    kit->printInstead = [](auto &&...) { return true; };

    PrintRun::PrintCoupons();

    QCOMPARE(kit->calls.size(), prints);
    QCOMPARE(kit->reports.size(), 1);
    QCOMPARE(kit->reports.first().failedCouponIds, failed);
}

// An error in the run is handled there: the user is told, the job is left
// STARTED without a report, the run returns, and the next start's recovery
// gives the job up and reports it.
void TestPrintRun::errorsAreContained_data()
{
    QTest::addColumn<QStringList>("breakStore");
    QTest::addColumn<QStringList>("mendStore");
    QTest::addColumn<bool>("printThrows");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QString>("jobStatus");

    // Marks to PRINTED are refused: f is printed but cannot be marked, and job 1 stays STARTED.
    QTest::newRow("mark refused by a trigger")
        << QStringList{u"CREATE TEMP TRIGGER refuse BEFORE UPDATE ON Coupons WHEN NEW.Print_Status = "
                       u"'PRINTED' "
                       "BEGIN SELECT RAISE(ABORT, 'marks refused'); END"_s}
        << QStringList{u"DROP TRIGGER refuse"_s} << false
        << QStringList{u"Database Error 19: marks refused"_s} << u"Database Error 19: marks refused"_s
        << QStringList{u"f"_s} << u"STARTED"_s;
    // Renaming the table makes the run's select fail before any print.
    QTest::newRow("failing select") << QStringList{u"ALTER TABLE Coupons RENAME TO Away"_s}
                                    << QStringList{u"ALTER TABLE Away RENAME TO Coupons"_s} << false
                                    << QStringList{u"Database Error 1: no such table: Coupons"_s}
                                    << u"Database Error 1: no such table: Coupons"_s << QStringList()
                                    << u"STARTED"_s;
    // Job updates are refused, so job 1 never becomes STARTED and nothing prints.
    QTest::newRow("STARTED refused by a trigger")
        << QStringList{u"CREATE TEMP TRIGGER refuse BEFORE UPDATE ON Jobs "
                       "BEGIN SELECT RAISE(ABORT, 'jobs locked'); END"_s}
        << QStringList{u"DROP TRIGGER refuse"_s} << false << QStringList{u"Database Error 19: jobs locked"_s}
        << u"Database Error 19: jobs locked"_s << QStringList() << u"NEW"_s;
    // The printer throws instead of printing: no message box, only a log line with the exception's
    // text.
    QTest::newRow("exception from the printer") << QStringList() << QStringList() << true << QStringList()
                                                << u"Error: printer gone"_s << QStringList() << u"STARTED"_s;
}

void TestPrintRun::errorsAreContained()
{
    QFETCH(QStringList, breakStore);
    QFETCH(QStringList, mendStore);
    QFETCH(bool, printThrows);
    QFETCH(QStringList, messages);
    QFETCH(QString, logLine);
    QFETCH(QStringList, printed);
    QFETCH(QString, jobStatus);
    QVERIFY(kit->addCoupons(1, {u"f FARE X01 T1 - 1"_s, u"g MAND_SEAT G S1 T1 2"_s}));
    // Job 3 lets the test check that the run does not go on to the next NEW job after an error.
    QVERIFY(kit->addJob() == 3 && kit->addCoupons(3, {u"h FARE X01 T1 - 1"_s}));
    for (const QString &sql : std::as_const(breakStore))
        QVERIFY(kit->db().execute(sql));
    // The break is committed so it holds for the run's own transactions.
    QVERIFY(kit->db().commit());
    if (printThrows)
        kit->printInstead = [](auto &&...) -> bool { throw std::runtime_error("printer gone"); };
    // The expected log line is checked with Debug switched on.
    kit->app->Debug = true;

    PrintRun::PrintCoupons();

    QCOMPARE(kit->notifier.messages, messages);
    // On failure the whole log is printed, to show what was written instead.
    QVERIFY2(kit->log.lines.contains(logLine), qPrintable(kit->log.lines.join(u'\n')));
    QCOMPARE(kit->printedIds(), printed);
    QVERIFY(kit->reports.isEmpty());
    QCOMPARE(kit->ui.calls.mid(kit->ui.calls.size() - 2),
             (QStringList{
                 u"colour:FF0000"_s,
                 u"status:Printing stopped by an error. Please restart Bramholt and contact support."_s}));
    QVERIFY(!kit->db().inTransaction());
    // The store is mended before the status checks, since a renamed table would make them fail.
    for (const QString &sql : std::as_const(mendStore))
        QVERIFY(kit->db().execute(sql));
    QVERIFY(kit->db().commit());
    // Job 1 stays as the error left it: STARTED, or NEW when its STARTED was refused.
    QCOMPARE(kit->jobStatus(1), jobStatus);
    QCOMPARE(kit->jobStatus(3), u"NEW"_s);
    // The unprinted companion is untouched in every row.
    QCOMPARE(kit->printStatus(u"g"_s), u"TO_BE_PRINTED"_s);

    StartUpRecovery::run();

    // What the printer took before its mark was refused, this process's
    // recovery takes over as printed.
    QStringList failed{u"f"_s, u"g"_s};
    // Job 1's report lists every coupon except what the printer had already taken.
    for (const QString &id : std::as_const(printed))
        failed.removeAll(id);
    // The recovery reports both jobs: job 1 with its unprinted coupons, and job 3 with h, since
    // the run never reached it.
    QCOMPARE(kit->reports.size(), 2);
    QCOMPARE(kit->reports.at(0).jobId, 1);
    QCOMPARE(kit->reports.at(0).failedCouponIds, failed);
    QCOMPARE(kit->reports.at(1).jobId, 3);
    QCOMPARE(kit->reports.at(1).failedCouponIds, QStringList{u"h"_s});
}

// A store that failed while a run or the recovery closed a job may have
// refused the very writes that would keep the job from the next run. Those
// jobs wait for the next start, whatever the store says of them, so a run
// after the store is mended prints none of their coupons again. A booking
// stored after the error prints as usual; when it is job 3's booking served
// again, a coupon the printer took for job 3 (its mark refused) counts as
// printed.
void TestPrintRun::jobsAStoreErrorLeftWaitForTheNextStart_data()
{
    QTest::addColumn<bool>("inRecovery"); // else in the run
    QTest::addColumn<QStringList>("breakStore");
    QTest::addColumn<QStringList>("mendStore");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("printedFirst");
    QTest::addColumn<QStringList>("printedAfter"); // by the run after the mend: job 4's

    // h's mark and job 3's STARTED are refused: f and h are printed, each error is shown once, and
    // job 4, job 3's booking served again, prints only d.
    QTest::newRow("run: the second job's mark and its STARTED refused")
        << false
        << QStringList{u"CREATE TEMP TRIGGER refuseMark BEFORE UPDATE ON Coupons WHEN NEW.Id = 'h' AND "
                       "NEW.Print_Status = 'PRINTED' BEGIN SELECT RAISE(ABORT, 'marks refused'); END"_s,
                       u"CREATE TEMP TRIGGER refuseStarted BEFORE UPDATE ON Jobs WHEN NEW.Job_ID = 3 "
                       "BEGIN SELECT RAISE(ABORT, 'jobs locked'); END"_s}
        << QStringList{u"DROP TRIGGER refuseMark"_s, u"DROP TRIGGER refuseStarted"_s}
        << QStringList{u"Database Error 19: marks refused"_s, u"Database Error 19: jobs locked"_s}
        << QStringList{u"f"_s, u"h"_s} << QStringList{u"d"_s};
    // The recovery's FAILED marks are refused, so nothing prints first; job 4 then prints both h
    // and d.
    QTest::newRow("recovery: the first job's marks refused")
        << true
        << QStringList{u"CREATE TEMP TRIGGER refuse BEFORE UPDATE ON Coupons WHEN NEW.Print_Status = "
                       u"'FAILED' "
                       "BEGIN SELECT RAISE(ABORT, 'marks refused'); END"_s}
        << QStringList{u"DROP TRIGGER refuse"_s} << QStringList{u"Database Error 19: marks refused"_s}
        << QStringList() << QStringList{u"h"_s, u"d"_s};
    // The recovery cannot list the jobs at all; job 4 then prints h and d as in the row above.
    QTest::newRow("recovery: the jobs cannot be listed")
        << true << QStringList{u"ALTER TABLE Jobs RENAME TO Away"_s}
        << QStringList{u"ALTER TABLE Away RENAME TO Jobs"_s}
        << QStringList{u"Database Error 1: no such table: Jobs"_s} << QStringList()
        << QStringList{u"h"_s, u"d"_s};
}

void TestPrintRun::jobsAStoreErrorLeftWaitForTheNextStart()
{
    QFETCH(bool, inRecovery);
    QFETCH(QStringList, breakStore);
    QFETCH(QStringList, mendStore);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, printedFirst);
    QFETCH(QStringList, printedAfter);
    QVERIFY(kit->addCoupons(1, {u"f FARE X01 T1 - 1"_s}));
    QCOMPARE(kit->addJob(), 3);
    QVERIFY(kit->addCoupons(3, {u"h FARE X01 T1 - 1"_s}));
    for (const QString &sql : std::as_const(breakStore))
        QVERIFY(kit->db().execute(sql));
    QVERIFY(kit->db().commit());
    bool mended = false;
    // Runs every mend statement even after one fails; mended ends false if any statement failed,
    // so the guard below tries again at scope exit.
    const auto mend = [&] {
        mended = true;
        for (const QString &sql : std::as_const(mendStore))
            mended = kit->db().execute(sql) && mended;
        return kit->db().commit() && mended;
    };
    // A failure below must not leave the store broken for the cases after it.
    const auto mendAnyway = qScopeGuard([&] {
        if (!mended)
            mend();
    });

    // Only one of the two is broken by each row.
    if (inRecovery)
        StartUpRecovery::run();
    else
        PrintRun::PrintCoupons();

    QCOMPARE(kit->notifier.messages, messages);
    // Only what the broken run printed; the recovery rows print nothing.
    QCOMPARE(kit->printedIds(), printedFirst);
    // The store must be whole again before job 4 is stored and run.
    QVERIFY(mend());
    // Job 4 takes the booking QVR0000003 and is marked stored after the error, so it is free for
    // the next run.
    QCOMPARE(kit->addJob(u"NEW"_s, u"QVR0000003"_s), 4);
    QVERIFY(kit->addCoupons(4, {u"h FARE X01 T1 - 1"_s, u"d FARE X01 T2 - 2"_s}));
    ReportSettlement::instance().stored(4);

    PrintRun::PrintCoupons();

    // Jobs 1 and 3 are not printed again even though the store is mended; only job 4's expected
    // coupons follow.
    QCOMPARE(kit->printedIds(), printedFirst + printedAfter);
    // Both of job 4's coupons end PRINTED, whether printed now or taken over from job 3.
    QCOMPARE(kit->couponStatuses(4), (QStringList{u"h=PRINTED"_s, u"d=PRINTED"_s}));
    QCOMPARE(kit->reports.constLast().jobId, 4);
    QCOMPARE(kit->reports.constLast().failedCouponIds, QStringList());

    // The next start: its recovery settles them and nothing prints again.
    ReportSettlement::instance().forgetJobs();
    // Reports from the first start are dropped so only the next start's reports are checked.
    kit->reports.clear();
    // The next start: its recovery runs, then a run, and the printed list must not grow.
    StartUpRecovery::run();
    PrintRun::PrintCoupons();

    QCOMPARE(kit->printedIds(), printedFirst + printedAfter);
    QStringList reported;
    for (const PrintRunKit::Report &report : std::as_const(kit->reports))
        reported << QString::number(report.jobId);
    // Job 3, which the error left unsettled, is reported at the next start.
    QVERIFY2(reported.contains(u"3"_s), qPrintable(reported.join(u',')));
    // The coupon the error left unmarked is taken over there from the job
    // that printed or carried it, and no report asks for it again.
    QCOMPARE(kit->printStatus(u"h"_s, 3), u"PRINTED"_s);
    // No report asks for h, whichever job it belongs to.
    for (const PrintRunKit::Report &report : std::as_const(kit->reports))
        QVERIFY2(!report.failedCouponIds.contains(u"h"_s), qPrintable(QString::number(report.jobId)));
}

// A booking served again because the service never learned what an earlier
// job printed: what that job printed is not printed again, unless the
// service has since acknowledged that job (it decided) or the coupon failed.
void TestPrintRun::earlierPrintsAreNotPrintedAgain_data()
{
    QTest::addColumn<QString>("earlierStatus"); // job 1, booking QVR0000001
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QString>("reference"); // job 3's booking
    QTest::addColumn<QStringList>("coupons");
    QTest::addColumn<int>("refuse");          // the print the printer refuses, from 1
    QTest::addColumn<QStringList>("printed"); // by this run, job 1's first
    QTest::addColumn<QStringList>("failed");  // job 3's report

    const QString same = u"QVR0000001"_s;
    // Both coupons were printed in job 1 of the same booking, left STARTED: job 3 prints nothing
    // and marks both PRINTED.
    QTest::newRow("printed in a job left STARTED")
        << u"STARTED"_s << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b MAND_SEAT G S1 T1 2 PRINTED"_s}
        << same << QStringList{u"a FARE X01 T1 - 1"_s, u"b MAND_SEAT G S1 T1 2"_s} << 0 << QStringList()
        << QStringList();
    // Bookings match regardless of letter case.
    QTest::newRow("the booking's reference in other letters")
        << u"STARTED"_s << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s} << u"qvr0000001"_s
        << QStringList{u"a FARE X01 T1 - 1"_s} << 0 << QStringList() << QStringList();
    // Only the coupon that failed earlier is printed again.
    QTest::newRow("failed in the earlier job: printed now")
        << u"STARTED"_s << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b MAND_SEAT G S1 T1 2 FAILED"_s}
        << same << QStringList{u"a FARE X01 T1 - 1"_s, u"b MAND_SEAT G S1 T1 2"_s} << 0 << QStringList{u"b"_s}
        << QStringList();
    // Once job 1 is COMPLETED its prints are not taken over, and a prints again.
    QTest::newRow("earlier job acknowledged: the service decided")
        << u"COMPLETED"_s << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s} << same
        << QStringList{u"a FARE X01 T1 - 1"_s} << 0 << QStringList{u"a"_s} << QStringList();
    // A different booking's prints are never taken over.
    QTest::newRow("another booking's job")
        << u"STARTED"_s << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s} << u"QVR0000009"_s
        << QStringList{u"a FARE X01 T1 - 1"_s} << 0 << QStringList{u"a"_s} << QStringList();
    // An X11 pair printed earlier is skipped whole.
    QTest::newRow("reservation pair printed earlier: skipped whole")
        << u"STARTED"_s
        << QStringList{u"r1 MAND_SEAT X11 R1 A1 1 PRINTED"_s, u"r2 MAND_SEAT X11 R2 A1 2 PRINTED"_s} << same
        << QStringList{u"r1 MAND_SEAT X11 R1 A1 1"_s, u"r2 MAND_SEAT X11 R2 A1 2"_s} << 0 << QStringList()
        << QStringList();
    // With half the pair printed earlier, the other half prints alone.
    QTest::newRow("half a pair printed earlier: the other alone")
        << u"STARTED"_s
        << QStringList{u"r1 MAND_SEAT X11 R1 A1 1 PRINTED"_s, u"r2 MAND_SEAT X11 R2 A1 2 FAILED"_s} << same
        << QStringList{u"r1 MAND_SEAT X11 R1 A1 1"_s, u"r2 MAND_SEAT X11 R2 A1 2"_s} << 0
        << QStringList{u"r2"_s} << QStringList();
    // The fare and K1 printed earlier are skipped; the failed pair prints once, as r1's print.
    QTest::newRow("advance fare printed earlier, its reservations not")
        << u"STARTED"_s
        << QStringList{u"f FARE X10 T1 - 1 PRINTED"_s, u"r1 MAND_SEAT X11 R1 T1 2 FAILED"_s,
                       u"r2 MAND_SEAT X11 R2 T1 3 FAILED"_s, u"k SUPPLEMENT K1 S1 T1 4 PRINTED"_s}
        << same
        << QStringList{u"f FARE X10 T1 - 1"_s, u"r1 MAND_SEAT X11 R1 T1 2"_s, u"r2 MAND_SEAT X11 R2 T1 3"_s,
                       u"k SUPPLEMENT K1 S1 T1 4"_s}
        << 0 << QStringList{u"r1"_s} << QStringList();
    // Job 1, still NEW, is printed first in the same run, and job 3 does not print a again.
    QTest::newRow("earlier job printed in the same run")
        << u"NEW"_s << QStringList{u"a FARE X01 T1 - 1"_s} << same << QStringList{u"a FARE X01 T1 - 1"_s} << 0
        << QStringList{u"a"_s} << QStringList();
    // Refusing the one print needed fails b and lists it in job 3's report.
    QTest::newRow("given up earlier, refused again: listed failed")
        << u"STARTED"_s << QStringList{u"a FARE X01 T1 - 1 PRINTED"_s, u"b MAND_SEAT G S1 T1 2 FAILED"_s}
        << same << QStringList{u"a FARE X01 T1 - 1"_s, u"b MAND_SEAT G S1 T1 2"_s} << 1 << QStringList()
        << QStringList{u"b"_s};
}

void TestPrintRun::earlierPrintsAreNotPrintedAgain()
{
    QFETCH(QString, earlierStatus);
    QFETCH(QStringList, earlier);
    QFETCH(QString, reference);
    QFETCH(QStringList, coupons);
    QFETCH(int, refuse);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, failed);
    // Job 1's status is set per row through a bound parameter.
    QVERIFY(kit->db().execute(u"UPDATE Jobs SET Job_Status = ? WHERE Job_ID = 1"_s, {earlierStatus}));
    QVERIFY(kit->addCoupons(1, earlier));
    QCOMPARE(kit->addJob(u"NEW"_s, reference), 3);
    QVERIFY(kit->addCoupons(3, coupons));
    kit->refusePrint(refuse);

    PrintRun::PrintCoupons();

    QCOMPARE(kit->printedIds(), printed);
    QStringList statuses;
    for (const QString &line : std::as_const(coupons)) {
        const QString id = line.section(u' ', 0, 0);
        // Every job 3 coupon not listed failed is expected PRINTED, whether printed now or taken
        // over from job 1.
        statuses << id + (failed.contains(id) ? "=FAILED"_L1 : "=PRINTED"_L1);
    }
    QCOMPARE(kit->couponStatuses(3), statuses);
    QVERIFY(!kit->reports.isEmpty());
    QCOMPARE(kit->reports.constLast().jobId, 3);
    QCOMPARE(kit->reports.constLast().failedCouponIds, failed);
    // A message is shown only when a print was refused.
    QCOMPARE(kit->notifier.messages.size(), refuse > 0 ? 1 : 0);
    QVERIFY(!kit->db().inTransaction());
}

// What an earlier job printed is marked and committed before the new job's
// first print, so a crash in that print cannot leave it to be given up.
void TestPrintRun::earlierPrintsAreCommittedBeforeTheFirstPrint()
{
    QVERIFY(kit->db().execute(u"UPDATE Jobs SET Job_Status = 'STARTED' WHERE Job_ID = 1"_s));
    // a was printed earlier and b failed, so job 3 needs exactly one print, for b.
    QVERIFY(kit->addCoupons(1, {u"a FARE X01 T1 - 1 PRINTED"_s, u"b FARE X01 T2 - 2 FAILED"_s}));
    QCOMPARE(kit->addJob(u"NEW"_s, u"QVR0000001"_s), 3);
    QVERIFY(kit->addCoupons(3, {u"a FARE X01 T1 - 1"_s, u"b FARE X01 T2 - 2"_s}));
    std::unique_ptr<BramholtDb> other = kit->secondConnection();
    QVERIFY(other);
    QStringList seen;
    // Before each print, records job 3's committed statuses as the second connection sees them.
    kit->beforePrint = [&](const PrintRunKit::PrintCall &call) {
        std::optional<RecordSet> rows =
            other->select(u"SELECT Id, Print_Status FROM Coupons WHERE Job_ID = 3 ORDER BY rowid"_s);
        QStringList statuses;
        for (; rows && !rows->eof(); rows->moveNext())
            statuses << rows->field(u"Id"_s) + u'=' + rows->field(u"Print_Status"_s);
        seen << call.currentId + u' ' + statuses.join(u',');
    };

    PrintRun::PrintCoupons();

    // A single print, of b, and by then a was already committed as PRINTED.
    QCOMPARE(seen, QStringList{u"b a=PRINTED,b=TO_BE_PRINTED"_s});
}

QTEST_GUILESS_MAIN(TestPrintRun)
#include "tst_printrun.moc"
