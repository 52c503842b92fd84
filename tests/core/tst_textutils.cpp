/*
 * Table-driven Qt tests that pin the results of App's GetHex and CRLF helpers, StringUtils'
 * Repeat, PadLeft and StartsWith, and App::Log's dependence on the Debug flag. Each `_data` slot
 * fills a QTest table, one row per named case. Its paired slot fetches the columns by the same
 * names and compares a single call against the expected column.
 */
#include "core/App.h"
#include "core/StringUtils.h"
#include "support/TestSupport.h"

#include <QTest>

class TestTextUtils : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void getHex_data();
    void getHex();
    void repeat_data();
    void repeat();
    void padLeft_data();
    void padLeft();
    void startsWith_data();
    void startsWith();
    void crlf();
    void logWritesOnlyWhileDebugging();
};

void TestTextUtils::getHex_data()
{
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("hex");
    QTest::newRow("0000") << "0000"
                          << "0";
    QTest::newRow("1111") << "1111"
                          << "F";
    QTest::newRow("two groups") << "00011010"
                                << "1A";
    // A leftover of two or three bits is read as its own binary value: 0001 gives 1 and the final
    // pair 10 gives 2, just as the final triple 101 further down gives 5.
    QTest::newRow("final pair read as a numeral") << "000110"
                                                  << "12";
    QTest::newRow("final pair 01") << "000101"
                                   << "11";
    // A single leftover bit yields no digit, so the one-digit and empty inputs both map to the
    // empty string.
    QTest::newRow("final single digit dropped") << "00011"
                                                << "1";
    QTest::newRow("single digit") << "1"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("final triple") << "1111101"
                                  << "F5";
    // Sixteen four-bit groups, each mapped to one hex digit in order, cover every digit from 1 to
    // F and then 0.
    QTest::newRow("long stripe") << "0001001000110100010101100111100010011010101111001101111011110000"
                                 << "123456789ABCDEF0";
}

void TestTextUtils::getHex()
{
    QFETCH(QString, bits);
    QFETCH(QString, hex);
    QCOMPARE(App::GetHex(bits), hex);
}

void TestTextUtils::repeat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("three") << "ab" << qint64(3) << "ababab";
    QTest::newRow("zero") << "ab" << qint64(0) << "";
    // A zero or negative count yields an empty string rather than an error.
    QTest::newRow("negative") << "ab" << qint64(-5) << "";
    QTest::newRow("one") << "x" << qint64(1) << "x";
    QTest::newRow("five") << "x" << qint64(5) << "xxxxx";
    QTest::newRow("empty text") << "" << qint64(7) << "";
    QTest::newRow("odd count") << "abc" << qint64(7) << "abcabcabcabcabcabcabc";
}

void TestTextUtils::repeat()
{
    QFETCH(QString, text);
    QFETCH(qint64, count);
    QFETCH(QString, expected);
    QCOMPARE(StringUtils::Repeat(text, count), expected);
}

void TestTextUtils::padLeft_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<QString>("pad");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one digit") << "7" << qint64(2) << "0"
                               << "07";
    QTest::newRow("never cut") << "123" << qint64(2) << "0"
                               << "123";
    // The pad is repeated and then cut to the missing width: width 4 less one character leaves 3,
    // so "ab" becomes "aba" before the text.
    QTest::newRow("pad cut at the right") << "5" << qint64(4) << "ab"
                                          << "aba5";
    // An empty pad cannot fill anything, so text shorter than the width comes back unchanged.
    QTest::newRow("empty pad") << "5" << qint64(3) << ""
                               << "5";
    QTest::newRow("empty text") << "" << qint64(2) << "0"
                                << "00";
}

void TestTextUtils::padLeft()
{
    QFETCH(QString, text);
    QFETCH(qint64, width);
    QFETCH(QString, pad);
    QFETCH(QString, expected);
    QCOMPARE(StringUtils::PadLeft(text, width, pad), expected);
}

void TestTextUtils::startsWith_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("expected");
    // Letter case is ignored in the comparison, and an empty prefix matches any text.
    QTest::newRow("case ignored") << "[STX]abc"
                                  << "[stx]" << true;
    QTest::newRow("empty prefix") << "abc"
                                  << "" << true;
    QTest::newRow("prefix longer") << "ab"
                                   << "abc" << false;
    QTest::newRow("different") << "[ETX]"
                               << "[STX]" << false;
}

void TestTextUtils::startsWith()
{
    QFETCH(QString, text);
    QFETCH(QString, prefix);
    QFETCH(bool, expected);
    QCOMPARE(StringUtils::StartsWith(text, prefix), expected);
}

void TestTextUtils::crlf()
{
    // The line break must be exactly two characters, carriage return (13) then line feed (10).
    QCOMPARE(App::CRLF(), QString(QChar(13)) + QChar(10));
}

void TestTextUtils::logWritesOnlyWhileDebugging()
{
    CapturingLogSink sink;
    App app;
    app.Log(QStringLiteral("not written"));
    QVERIFY(sink.lines.isEmpty());
    // With Debug left as constructed, Log wrote nothing; once it is set, each message reaches the
    // sink exactly as given, with its spaces kept and the %s not treated as a format.
    app.Debug = true;
    app.Log(QStringLiteral("Connecting to the database..."));
    app.Log(QStringLiteral("  kept as it is %s  "));
    QCOMPARE(sink.lines, QStringList({QStringLiteral("Connecting to the database..."),
                                      QStringLiteral("  kept as it is %s  ")}));
}

QTEST_GUILESS_MAIN(TestTextUtils)
#include "tst_textutils.moc"
