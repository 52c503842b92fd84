/*
 * Table-driven check that PrintReport::document produces exactly the expected request bytes for
 * each ReportSender. Each row gives a sender, a reference and a list of failed coupon ids. Its
 * expected document is put together by `request` from the declaration, one of two headers, and the
 * report element. The printer key and version passed in are always "Key-1" and "5". The rows pin
 * down the attribute order, which senders get the Username header, when a Failures element
 * appears, and how values are escaped.
 */
#include "service/PrintReport.h"

#include <QTest>

// The report document as the service reads it: attribute order, Username only
// for the print run and the recovery, Failures exactly for PARTIAL with the ids
// in order and repeats kept, values escaped.
class TestPrintReport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void document_data();
    void document();
};

namespace {

const QByteArray kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
const QByteArray kHeader = R"(<Header LanguageCode="EN" PartnerID="pellmoor" PartnerPassword=""/>)";
// The same header with a Username attribute placed first; the PrintRun, Recovery and Resend rows
// expect it.
const QByteArray kHeaderRas =
    R"(<Header Username="RAS" LanguageCode="EN" PartnerID="pellmoor" PartnerPassword=""/>)";

QByteArray request(const QByteArray &header, const QByteArray &report)
{
    // The trailing newline is part of the bytes compared.
    return kDeclaration + "<QuorvaneRequest>" + header + report + "</QuorvaneRequest>\n";
}

} // namespace

void TestPrintReport::document_data()
{
    QTest::addColumn<ReportSender>("sender");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QByteArray>("expected");

    // For a store failure, type comes right after reference; for print runs and recoveries it
    // comes after printerVersion. The failed ids stay in the given order, repeats included.
    QTest::newRow("store failure, ids in order with a repeat")
        << ReportSender::StoreFailure << "ABCDE12345" << QStringList{"C2", "C1", "C2"}
        << request(kHeader, R"(<PrintReportRequest reference="ABCDE12345" type="PARTIAL" printer="Key-1" )"
                            R"(printerVersion="5"><Failures><CouponPrintFailure couponId="C2"/>)"
                            R"(<CouponPrintFailure couponId="C1"/><CouponPrintFailure couponId="C2"/>)"
                            R"(</Failures></PrintReportRequest>)");
    // A store failure always writes a Failures element, self-closed when empty. A print run with
    // nothing failed instead gets type OK and no Failures.
    QTest::newRow("store failure of a booking without coupons keeps an empty Failures")
        << ReportSender::StoreFailure << "ABCDE12345" << QStringList{}
        << request(kHeader, R"(<PrintReportRequest reference="ABCDE12345" type="PARTIAL" printer="Key-1" )"
                            R"(printerVersion="5"><Failures/></PrintReportRequest>)");
    QTest::newRow("print run, every coupon printed")
        << ReportSender::PrintRun << "ABCDE12345" << QStringList{}
        << request(kHeaderRas, R"(<PrintReportRequest reference="ABCDE12345" printer="Key-1" )"
                               R"(printerVersion="5" type="OK"/>)");
    QTest::newRow("print run with failures")
        << ReportSender::PrintRun << "ABCDE12345" << QStringList{"7", "9"}
        << request(kHeaderRas, R"(<PrintReportRequest reference="ABCDE12345" printer="Key-1" )"
                               R"(printerVersion="5" type="PARTIAL"><Failures>)"
                               R"(<CouponPrintFailure couponId="7"/><CouponPrintFailure couponId="9"/>)"
                               R"(</Failures></PrintReportRequest>)");
    QTest::newRow("recovery, nothing failed")
        << ReportSender::Recovery << "ABCDE12345" << QStringList{}
        << request(kHeaderRas, R"(<PrintReportRequest reference="ABCDE12345" printer="Key-1" )"
                               R"(printerVersion="5" type="OK"/>)");
    QTest::newRow("recovery with a failure")
        << ReportSender::Recovery << "ABCDE12345" << QStringList{"3"}
        << request(kHeaderRas, R"(<PrintReportRequest reference="ABCDE12345" printer="Key-1" )"
                               R"(printerVersion="5" type="PARTIAL"><Failures>)"
                               R"(<CouponPrintFailure couponId="3"/></Failures></PrintReportRequest>)");
    // A resend produces the same header and the same report as the print run would.
    QTest::newRow("sent again, as the print run's")
        << ReportSender::Resend << "ABCDE12345" << QStringList{"3"}
        << request(kHeaderRas, R"(<PrintReportRequest reference="ABCDE12345" printer="Key-1" )"
                               R"(printerVersion="5" type="PARTIAL"><Failures>)"
                               R"(<CouponPrintFailure couponId="3"/></Failures></PrintReportRequest>)");
    // A coupon reset ignores the failed list: it writes type ALL with no Failures, even when "3"
    // is given.
    QTest::newRow("coupon reset lists nothing")
        << ReportSender::CouponReset << "ABCDE12345" << QStringList{"3"}
        << request(kHeader, R"(<PrintReportRequest reference="ABCDE12345" type="ALL" printer="Key-1" )"
                            R"(printerVersion="5"/>)");
    // Ampersand, quote and angle brackets are escaped in both the reference and the coupon id, and
    // é goes out as its two UTF-8 bytes.
    QTest::newRow("markup in values is escaped")
        << ReportSender::StoreFailure << QString::fromUtf8("A&\"<> é") << QStringList{"<&\">"}
        << request(kHeader,
                   "<PrintReportRequest reference=\"A&amp;&quot;&lt;&gt; \xC3\xA9\" type=\"PARTIAL\" "
                   "printer=\"Key-1\" printerVersion=\"5\"><Failures>"
                   "<CouponPrintFailure couponId=\"&lt;&amp;&quot;&gt;\"/></Failures>"
                   "</PrintReportRequest>");
}

void TestPrintReport::document()
{
    QFETCH(ReportSender, sender);
    QFETCH(QString, reference);
    QFETCH(QStringList, failed);
    QFETCH(QByteArray, expected);
    QCOMPARE(PrintReport::document(sender, reference, failed, QStringLiteral("Key-1"), QStringLiteral("5")),
             expected);
}

QTEST_GUILESS_MAIN(TestPrintReport)
#include "tst_printreport.moc"
