/*
 * Tests the reader that turns the embedded data set (base64 text that decodes to XML) into the
 * literals, formats and header values App holds. initTestCase loads it once into a shared App with
 * fifteen format IDs, and most slots then query that App. The malformed-input slot swaps in a bad
 * document and reloads the real one afterward, so later slots still see the embedded data set. The
 * cut tests check that the start-up read, which leaves out FORMAT elements whose ID is not listed,
 * gives the same content as a full parse. They also check that the cut's output does not depend on
 * where the input is split into pieces.
 */
#include "core/App.h"
#include "definitions/DataSetReader.h"
#include "platform/Quit.h"
#include "support/TestSupport.h"

#include <QTest>

class TestDataSetReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void embeddedDataSet();
    void literalsWithCharacterReferences();
    void lookupsIgnoreLetterCase();
    void onlySupportedFormatsAreKept();
    void formatsWithoutLiterals();
    void malformedDataSetEndsStartUp_data();
    void malformedDataSetEndsStartUp();
    void externalEntitiesAreNotFetched();
    void cutReadEqualsWholeRead_data();
    void cutReadEqualsWholeRead();
    void cutHoldsAcrossPieces_data();
    void cutHoldsAcrossPieces();

private:
    // Shared by every slot. Literals and Formats stay filled between slots, so any slot that
    // reloads must end with the embedded data set loaded again.
    App app;
};

void TestDataSetReader::initTestCase()
{
    // Only formats with these IDs are kept by the parse; the expected count of 15 formats
    // elsewhere follows from this list having 15 entries.
    app.FormatNames = {"P02", "X01", "X02", "X03", "X04", "X05", "X06", "X07",
                       "X08", "X09", "X10", "X11", "B2",  "G",   "K1"};
    app.ParseXML();
    // A failed parse requests a quit (see malformedDataSetEndsStartUp), so no request here means
    // the embedded data set parsed.
    QVERIFY(!Quit::requested());
}

void TestDataSetReader::embeddedDataSet()
{
    const QByteArray base64 = DataSetReader::embeddedBase64();
    // Fixed sizes of the embedded text and of the XML it decodes to; any change to the embedded
    // data set changes these expectations.
    QCOMPARE(base64.size(), 1565855);
    QCOMPARE(base64.count('\n'), 24091);
    QCOMPARE(DataSetReader::embeddedXml().size(), 1156321);
    QCOMPARE(app.Literals->size(), 211);
    QCOMPARE(app.Formats->size(), 15);
    QCOMPARE(app.CCSTXEnvironment, QStringLiteral("Live"));
    QCOMPARE(app.CCSTXVersion, QStringLiteral("06-00"));
    QCOMPARE(app.CCSTXLiveFrom, QStringLiteral("2012-09-21"));
}

void TestDataSetReader::literalsWithCharacterReferences()
{
    // Compared against plain characters, so the stored literal texts must be resolved text, not
    // markup.
    QCOMPARE(*app.Literals->find(QStringLiteral("00017")), QStringLiteral("CARDHOLDER'S COPY"));
    QCOMPARE(*app.Literals->find(QStringLiteral("00157")), QStringLiteral("&"));
    QCOMPARE(*app.Literals->find(QStringLiteral("00197")), QStringLiteral("X"));
}

void TestDataSetReader::lookupsIgnoreLetterCase()
{
    // Lookups match IDs in any letter case: "x01" finds the format stored as "X01". Attribute
    // lookup by the lower-case name "id" also finds the ID attribute.
    const XmlNode *x01 = app.Formats->find(QStringLiteral("x01"));
    QVERIFY(x01);
    QCOMPARE(x01->attribute(QStringLiteral("id")), QStringLiteral("X01"));
    QCOMPARE(x01->firstChild(u"NOTES")->text, QStringLiteral("Anytime - Single"));
    QVERIFY(app.Formats->find(QStringLiteral("b2")));
}

void TestDataSetReader::onlySupportedFormatsAreKept()
{
    // These IDs appear in the document but not in FormatNames, so the parse must drop them.
    for (const char *id : {"P01", "P03", "A1", "B1", "Y01"})
        QVERIFY2(!app.Formats->contains(QLatin1String(id)), id);
    // The full document does hold them.
    const QByteArray xml = DataSetReader::embeddedXml();
    QVERIFY(xml.contains("<FORMAT ID=\"P01\">"));
    // The document holds 77 FORMAT elements in this exact spelling, of which 15 are kept.
    QCOMPARE(xml.count("<FORMAT ID="), 77);
}

void TestDataSetReader::formatsWithoutLiterals()
{
    for (const char *id : {"G", "X11"}) {
        // The find result is dereferenced unchecked, so both IDs must stay in FormatNames. They
        // keep an empty FORMAT_LITERALS element rather than none.
        const XmlNode *literals = app.Formats->find(QLatin1String(id))->firstChild(u"FORMAT_LITERALS");
        QVERIFY(literals);
        QCOMPARE(literals->childCount(), 0);
    }
    const XmlNode *p02 = app.Formats->find(QStringLiteral("P02"));
    QCOMPARE(p02->firstChild(u"FORMAT_LITERALS")->childCount(), 6);
    QCOMPARE(p02->firstChild(u"FORMAT_FIELDS")->child(0)->childCount(), 16);
}

void TestDataSetReader::malformedDataSetEndsStartUp_data()
{
    QTest::addColumn<QByteArray>("xml");
    // Bad documents: unclosed elements, a mismatched end tag, a second root element, and
    // whitespace only.
    QTest::newRow("unclosed") << QByteArray(
        "<?xml version=\"1.0\"?><CCST><CCST_X version=\"06-00\"><LITERALS>");
    QTest::newRow("mismatched") << QByteArray("<CCST><ASSIST_ENVIRONMENT>Live</CCST>");
    QTest::newRow("trailing junk") << QByteArray("<CCST/><CCST/>");
    QTest::newRow("empty") << QByteArray(" ");
}

void TestDataSetReader::malformedDataSetEndsStartUp()
{
    QFETCH(QByteArray, xml);
    // Collects the messages shown to the user while this slot runs.
    RecordingNotifier notifier;
    Quit::reset();
    // The next ParseXML reads this document. The empty array passed afterward lets the reload at
    // the end use the embedded data set again.
    DataSetReader::replaceEmbeddedXmlForTesting(xml);
    app.ParseXML();
    DataSetReader::replaceEmbeddedXmlForTesting(QByteArray());
    // Exactly one message, the "Error: " prefix followed by some detail, hence longer than the 7
    // characters of the prefix.
    QCOMPARE(notifier.messages.size(), 1);
    QVERIFY(notifier.messages.first().startsWith(QStringLiteral("Error: ")));
    QVERIFY(notifier.messages.first().size() > 7);
    // A bad data set requests a quit with exit code 0, yet Literals and Formats stay allocated.
    QVERIFY(Quit::requested());
    QCOMPARE(Quit::exitCode(), 0);
    QVERIFY(app.Literals && app.Formats);
    // Without this reset the quit request would stay set for the reload and the later slots.
    Quit::reset();
    app.ParseXML(); // the embedded data set again, for the other tests
}

void TestDataSetReader::externalEntitiesAreNotFetched()
{
    const QByteArray xml =
        "<?xml version=\"1.0\"?><!DOCTYPE CCST [<!ENTITY secret SYSTEM \"file:///etc/hostname\">]>"
        "<CCST><CCST_X version=\"06-00\"><LITERALS><LITERAL ID=\"00002\"><TEXT>&secret;</TEXT>"
        "</LITERAL></LITERALS></CCST_X></CCST>";
    DataSetReader::Content content;
    QString error;
    const bool ok = DataSetReader::read(xml, {"P02"}, &content, &error);
    const QString *text = content.literals.find(QStringLiteral("00002"));
    // Passes when the read fails, the literal is absent, or its text is empty. Either way, the
    // content of the file the entity names never lands in a literal.
    QVERIFY(!ok || !text || text->isEmpty());
}

// The read at start-up leaves out the formats nobody prints; what it keeps is
// what a read of every byte keeps, however a FORMAT element is written.
void TestDataSetReader::cutReadEqualsWholeRead_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("wellFormed");

    // Rows with wellFormed false must make both readWhole and read fail.
    QTest::newRow("embedded") << DataSetReader::embeddedXml() << 15 << true;
    const QByteArray head =
        "<CCST><ASSIST_ENVIRONMENT>Live</ASSIST_ENVIRONMENT><CCST_X version=\"06-00\">"
        "<LITERALS><LITERAL ID=\"00002\"><TEXT>CLASS</TEXT></LITERAL></LITERALS><FORMATS>";
    const QByteArray tail = "</FORMATS></CCST_X></CCST>";
    const auto doc = [&](const QByteArray &formats) { return head + formats + tail; };
    QTest::newRow("ID in other letter case")
        << doc("<FORMAT ID=\"p01\"><NOTES>a</NOTES></FORMAT><FORMAT ID=\"x01\"><NOTES>b</NOTES></FORMAT>")
        << 1 << true;
    QTest::newRow("ID with a reference")
        << doc("<FORMAT ID=\"X&#48;1\"><NOTES>Anytime</NOTES></FORMAT>") << 1 << true;
    QTest::newRow("other spelling of the tag")
        << doc("<FORMAT  ID='X02'><NOTES>c</NOTES></FORMAT><FORMAT NAME=\"n\" ID=\"P01\"/>") << 1 << true;
    QTest::newRow("end tag in a CDATA section")
        << doc("<FORMAT ID=\"A1\"><NOTES><![CDATA[</FORMAT>]]></NOTES></FORMAT><FORMAT ID=\"G\"><NOTES>d"
               "</NOTES></FORMAT>")
        << 1 << true;
    QTest::newRow("end tag in a comment")
        << doc("<FORMAT ID=\"A1\"><!-- </FORMAT> --></FORMAT>") << 0 << true;
    // A listed format left unclosed makes the document malformed for every kind of read.
    QTest::newRow("kept format unclosed") << doc("<FORMAT ID=\"X01\"><NOTES>e</NOTES>") << 1 << false;
}

namespace {

// The document as base64 text in lines of the `widths` in turn, each ended by a LF.
QByteArray base64Lines(const QByteArray &xml, const QList<int> &widths)
{
    const QByteArray text = xml.toBase64();
    QByteArray lines;
    // The body and the step both read the width at the same index before it is incremented. With
    // widths {30, 33} the lines run 30, 33, 30, ... characters, and the last line holds what is
    // left.
    for (qsizetype at = 0, line = 0; at < text.size(); at += widths.at(line++ % widths.size()))
        lines += text.mid(at, widths.at(line % widths.size())) + '\n';
    return lines;
}

} // namespace

void TestDataSetReader::cutReadEqualsWholeRead()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, kept);
    QFETCH(bool, wellFormed);
    DataSetReader::Content whole;
    QString wholeError;
    // readWhole parses every byte and serves as the reference that the cut reads are compared
    // with.
    QCOMPARE(DataSetReader::readWhole(xml, app.FormatNames, &whole, &wholeError), wellFormed);
    // QCOMPARE inside the lambda returns only from the lambda, so each caller checks
    // currentTestFailed afterward.
    const auto sameAsWhole = [&](const DataSetReader::Content &cut, const QString &cutError) {
        QCOMPARE(cutError.isEmpty(), wholeError.isEmpty());
        QCOMPARE(cut.formats.size(), kept);
        QVERIFY(cut.formats == whole.formats);
        QVERIFY(cut.literals == whole.literals);
        QCOMPARE(cut.environment, whole.environment);
        QCOMPARE(cut.version, whole.version);
        QCOMPARE(cut.liveFrom, whole.liveFrom);
    };
    {
        DataSetReader::Content cut;
        QString cutError;
        QCOMPARE(DataSetReader::read(xml, app.FormatNames, &cut, &cutError), wellFormed);
        sameAsWhole(cut, cutError);
        // Stops after the plain read fails so the base64 shapes below do not pile up further
        // failures.
        if (QTest::currentTestFailed())
            return;
    }
    // Decoded a piece at a time; lines not of 64 characters are decoded whole,
    // even where their line ends fall where 64 would put them.
    const struct {
        QList<int> widths;
        int linesPerPiece;
    } shapes[] = {{{64}, 1}, {{64}, 3}, {{64}, 512}, {{30}, 1}, {{76}, 2}, {{30, 33}, 1}};
    for (const auto &shape : shapes) {
        const QByteArray base64 = base64Lines(xml, shape.widths);
        // Confirms the encoding round-trips through Qt, so any mismatch below lies in readBase64.
        QCOMPARE(QByteArray::fromBase64(base64), xml);
        DataSetReader::Content cut;
        QString cutError;
        QCOMPARE(DataSetReader::readBase64(base64, app.FormatNames, &cut, &cutError, shape.linesPerPiece),
                 wellFormed);
        sameAsWhole(cut, cutError);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("lines of %1, %2 a piece")
                                 .arg(shape.widths.first())
                                 .arg(shape.linesPerPiece)));
    }
}

// However the document comes in pieces, the cut leaves out the same elements.
void TestDataSetReader::cutHoldsAcrossPieces_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QByteArray>("expected");
    // The cut drops only elements whose ID it can settle from the raw bytes. A reference in the
    // ID, an end tag inside CDATA, an unclosed ID or an unclosed element leaves the bytes
    // unchanged. The full parse handles those cases.
    QTest::newRow("one out, one kept")
        << QByteArray("<F><FORMAT ID=\"P01\"><N>a</N></FORMAT><FORMAT ID=\"x01\"><N>b</N></FORMAT></F>")
        << QByteArray("<F><FORMAT ID=\"x01\"><N>b</N></FORMAT></F>");
    QTest::newRow("last one out") << QByteArray("<F><FORMAT ID=\"X02\"></FORMAT><FORMAT ID=\"B1\"></FORMAT>")
                                  << QByteArray("<F><FORMAT ID=\"X02\"></FORMAT>");
    QTest::newRow("ID with a reference") << QByteArray("<F><FORMAT ID=\"P&#48;1\"></FORMAT></F>")
                                         << QByteArray("<F><FORMAT ID=\"P&#48;1\"></FORMAT></F>");
    QTest::newRow("end tag in a CDATA section")
        << QByteArray("<F><FORMAT ID=\"A1\"><N><![CDATA[</FORMAT>]]></N></FORMAT></F>")
        << QByteArray("<F><FORMAT ID=\"A1\"><N><![CDATA[</FORMAT>]]></N></FORMAT></F>");
    QTest::newRow("ID never closed") << QByteArray("<F><FORMAT ID=\"P01><N>a</N></FORMAT></F>")
                                     << QByteArray("<F><FORMAT ID=\"P01><N>a</N></FORMAT></F>");
    QTest::newRow("element never closed") << QByteArray("<F><FORMAT ID=\"P01\"><N>a</N></F>")
                                          << QByteArray("<F><FORMAT ID=\"P01\"><N>a</N></F>");
}

void TestDataSetReader::cutHoldsAcrossPieces()
{
    QFETCH(QByteArray, xml);
    QFETCH(QByteArray, expected);
    // Cut first as one piece, then split into three pieces at every pair of positions, including
    // empty pieces. Every split must give the same bytes.
    QCOMPARE(DataSetReader::cutFormats({xml}, app.FormatNames), expected);
    for (qsizetype first = 0; first <= xml.size(); ++first) {
        for (qsizetype second = first; second <= xml.size(); ++second) {
            const QByteArray cut = DataSetReader::cutFormats(
                {QByteArrayView(xml).first(first), QByteArrayView(xml).sliced(first, second - first),
                 QByteArrayView(xml).sliced(second)},
                app.FormatNames);
            if (cut != expected)
                QFAIL(qPrintable(QStringLiteral("pieces ending at %1 and %2: %3")
                                     .arg(first)
                                     .arg(second)
                                     .arg(QString::fromUtf8(cut))));
        }
    }
}

QTEST_GUILESS_MAIN(TestDataSetReader)
#include "tst_datasetreader.moc"
