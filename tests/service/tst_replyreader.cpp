/*
 * Checks how ReplyReader turns a raw body into nodes. Each `read` row gives a body and either a
 * failure reason or the expected reply-element name and error text. On failure, `ok` must be false
 * and `error` must contain the reason; `replyIs` and `errorText` must then yield nothing. On
 * success, the name, the case-insensitive `replyIs` and `errorText` are compared. The rows fix
 * which nodes count, which is what decides the reply element and the position of the error text. A
 * separate test shows that attribute lookup matches names exactly and that children and first
 * children can be reached.
 */
#include "service/ReplyReader.h"

#include <QTest>

// Replies are read by position, so what counts as a node decides which node
// is the reply element and where an error reply's text is.
class TestReplyReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void attributesKeepTheirExactNames();
};

void TestReplyReader::read_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");   // empty: read; else a part of the reason
    QTest::addColumn<QString>("replyName"); // when read
    QTest::addColumn<QString>("errorText"); // "-" for none

    // `read` turns a missing errorText into "-" through value_or, so rows expecting no text use
    // this.
    const QString none = QStringLiteral("-");
    QTest::newRow("declaration and indentation")
        << QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Reply>\n  <FetchCouponsResponse/>\n</Reply>\n")
        << ""
        << "FetchCouponsResponse" << none;
    QTest::newRow("no declaration, no whitespace")
        << QByteArray("<Reply><FetchCouponsResponse/></Reply>") << ""
        << "FetchCouponsResponse" << none;
    QTest::newRow("a byte order mark") << QByteArray("\xEF\xBB\xBF<Reply><x/></Reply>") << ""
                                       << "x" << none;
    QTest::newRow("a comment before the root changes nothing")
        << QByteArray("<!-- served --><Reply><FetchCouponsResponse/></Reply>") << ""
        << "FetchCouponsResponse" << none;
    // A comment inside the root counts as a node and is taken as the reply element, under the name
    // "#comment"; a comment before the root is not counted.
    QTest::newRow("a comment first in the root is the reply element")
        << QByteArray("<Reply><!--c--><FetchCouponsResponse/></Reply>") << ""
        << "#comment" << none;
    // The error text is the text of the first child of the reply element's first child element.
    QTest::newRow("error text in the first child element")
        << QByteArray("<Reply><ErrorResponse><Message>Booking not found</Message><Code>4</Code>"
                      "</ErrorResponse></Reply>")
        << ""
        << "ErrorResponse"
        << "Booking not found";
    QTest::newRow("error text with an entity and CDATA is one text")
        << QByteArray("<R><E><M>a &amp; <![CDATA[<b>]]></M></E></R>") << ""
        << "E"
        << "a & <b>";
    // Text placed directly in the reply element is not read as error text.
    QTest::newRow("error element holding its text directly")
        << QByteArray("<R><E>Booking not found</E></R>") << ""
        << "E" << none;
    QTest::newRow("empty error element") << QByteArray("<R><E/></R>") << ""
                                         << "E" << none;
    QTest::newRow("empty first child element") << QByteArray("<R><E><M/></E></R>") << ""
                                               << "E" << none;
    // Whitespace-only text makes no node, so M has no child and there is no error text.
    QTest::newRow("whitespace-only text is no node") << QByteArray("<R><E><M> \n\t</M></E></R>") << ""
                                                     << "E" << none;
    // The declared encoding is not used: the bytes are always decoded as UTF-8.
    QTest::newRow("declared encoding ignored: the body is UTF-8")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><E><M>\xC3\xA9</M></E></R>") << ""
        << "E" << QString::fromUtf8("\xC3\xA9");
    QTest::newRow("an internal entity is expanded")
        << QByteArray("<!DOCTYPE R [<!ENTITY who \"Quorvane\">]><R><E><M>&who;</M></E></R>") << ""
        << "E"
        << "Quorvane";

    // A root with no child node, or only whitespace, fails with "no reply element".
    QTest::newRow("root without a child") << QByteArray("<R/>") << "no reply element"
                                          << ""
                                          << "";
    QTest::newRow("root with whitespace only") << QByteArray("<R>\n  \n</R>") << "no reply element"
                                               << ""
                                               << "";
    QTest::newRow("empty body") << QByteArray() << "Premature end of document"
                                << ""
                                << "";
    QTest::newRow("not well-formed") << QByteArray("<R><FetchCouponsResponse></R>") << "line 1"
                                     << ""
                                     << "";
    QTest::newRow("invalid UTF-8 in a text")
        << QByteArray("<R><E><M>\xC3\x28</M></E></R>") << "not valid UTF-8"
        << ""
        << "";
    // Invalid UTF-8 anywhere fails the whole reply, even after a complete root.
    QTest::newRow("a sequence cut short at the very end")
        << QByteArray("<R><FetchCouponsResponse/></R>\xE2\x82") << "not valid UTF-8"
        << ""
        << "";
    QTest::newRow("invalid UTF-8 in a trailing comment")
        << QByteArray("<R><FetchCouponsResponse/></R><!--\xC3\x28-->") << "not valid UTF-8"
        << ""
        << "";
    // The external entity is never read; the failure reason names the entity.
    QTest::newRow("an external entity is never resolved")
        << QByteArray("<!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><R><E><M>&x;</M></E></R>")
        << "x"
        << ""
        << "";
    QTest::newRow("an undeclared entity") << QByteArray("<R><E><M>&nowhere;</M></E></R>") << "nowhere"
                                          << ""
                                          << "";
    // Sixty-five nested elements are rejected as nested too deeply.
    QTest::newRow("nested past the limit")
        << (QByteArray("<a>").repeated(65) + QByteArray("</a>").repeated(65)) << "nested"
        << ""
        << "";
}

void TestReplyReader::read()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    QFETCH(QString, replyName);
    QFETCH(QString, errorText);

    const ReplyReader reply(body);
    if (!failure.isEmpty()) {
        QVERIFY(!reply.ok());
        QVERIFY2(reply.error().contains(failure), qPrintable(reply.error()));
        // A reply that failed matches no reply name.
        QVERIFY(!reply.replyIs(u"FetchCouponsResponse"));
        QVERIFY(!reply.errorText());
        return;
    }
    QVERIFY2(reply.ok(), qPrintable(reply.error()));
    QCOMPARE(reply.replyElement().name, replyName);
    // The lower-cased name still matches, so replyIs ignores letter case.
    QVERIFY(reply.replyIs(replyName.toLower()));
    QCOMPARE(reply.errorText().value_or(QStringLiteral("-")), errorText);
}

void TestReplyReader::attributesKeepTheirExactNames()
{
    const ReplyReader reply(R"(<R><FetchCouponsResponse reference=" ab "><c serviceId="x" serviceID="y"/>)"
                            R"(<c>0101</c></FetchCouponsResponse></R>)");
    QVERIFY(reply.ok());
    const ReplyReader::Node &response = reply.replyElement();
    QCOMPARE(response.attribute(u"reference"), QStringLiteral(" ab "));
    // Attribute lookup is exact in letter case, and a missing attribute gives a null QString.
    QCOMPARE(response.attribute(u"Reference"), QString());
    QCOMPARE(response.childCount(), 2);
    // Two attributes that differ only in case are kept apart, each under its own name.
    QCOMPARE(response.children.at(0).attribute(u"serviceID"), QStringLiteral("y"));
    QCOMPARE(response.children.at(0).attribute(u"serviceid"), QString());
    // An empty element has no first child, while the second c has its text as its first child.
    QVERIFY(!response.children.at(0).firstChild());
    QCOMPARE(response.children.at(1).firstChild()->value, QStringLiteral("0101"));
}

QTEST_GUILESS_MAIN(TestReplyReader)
#include "tst_replyreader.moc"
