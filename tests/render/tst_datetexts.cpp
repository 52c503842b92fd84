/*
 * Checks the DateTexts helpers and App::GetDateTimePrinted against fixed strings under a pinned
 * locale and time zone. timeDatePrinted and dateTimePrinted build either a short stamp such as
 * 0905:070122, with A for advance issue, or a long line such as Printed 09:05 on 07-JNR-22.
 * dateOrdinal turns a DD-MMM-YY text into a day with its suffix followed by the month's full name.
 */
#include "core/App.h"
#include "platform/Clock.h"
#include "render/DateTexts.h"

#include <QLocale>
#include <QTest>

#include <ctime>

using namespace Qt::Literals::StringLiterals;

class TestDateTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void timeDatePrinted_data();
    void timeDatePrinted();
    void unreadableDateTime_data();
    void unreadableDateTime();
    void monthCodes_data();
    void monthCodes();
    void dateTimePrintedUsesTheClock();
    void dateOrdinal_data();
    void dateOrdinal();
    void negativeDayHasNoOrdinal();
};

// Runs once before all test functions and sets the process-wide locale and zone that every row
// below expects.
void TestDateTexts::initTestCase()
{
    // A locale whose short date is m/d/yy: cutting its text by position gave
    // wrong digits, the date's own numbers do not.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A zone with a daylight-saving gap, so that a local date-time there exists
    // on the ticket but not on the clock.
    qputenv("TZ", "Europe/London");
    // tzset makes the C library re-read TZ now, rather than keep the zone it read at start.
    tzset();
}

// Runs after each test function and replaces any pinned time with a null one before the next
// function starts.
void TestDateTexts::cleanup()
{
    Clock::pin(QDateTime());
}

// The short form is HHMM:DDMMYY, with A appended when advance reads TRUE in any letter case.
// Seconds are dropped, and the long form never appends A.
void TestDateTexts::timeDatePrinted_data()
{
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("advance");
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short") << u"2022-01-07 09:05:00"_s << u"FALSE"_s << false << u"0905:070122"_s;
    QTest::newRow("short advance") << u"2022-01-07 09:05:00"_s << u"TRUE"_s << false << u"0905:070122A"_s;
    QTest::newRow("short advance lower case")
        << u"2022-01-07 09:05:00"_s << u"true"_s << false << u"0905:070122A"_s;
    QTest::newRow("short empty advance")
        << u"2022-01-07 09:05:00"_s << QString() << false << u"0905:070122"_s;
    QTest::newRow("long never marks advance")
        << u"2022-01-07 09:05:00"_s << u"TRUE"_s << true << u"Printed 09:05 on 07-JNR-22"_s;
    QTest::newRow("midnight at year end") << u"2023-12-31 00:00:59"_s << u""_s << false << u"0000:311223"_s;
    QTest::newRow("long at year end")
        << u"2023-12-31 00:00:00"_s << u""_s << true << u"Printed 00:00 on 31-DMR-23"_s;
    QTest::newRow("two-digit year of 2000") << u"2000-02-29 23:59:00"_s << u""_s << false << u"2359:290200"_s;
    // The written time is printed even where the local clock skips it.
    QTest::newRow("inside a daylight-saving gap")
        << u"2022-03-27 01:30:00"_s << u""_s << false << u"0130:270322"_s;
}

void TestDateTexts::timeDatePrinted()
{
    QFETCH(QString, dateTime);
    QFETCH(QString, advance);
    QFETCH(bool, longForm);
    QFETCH(QString, expected);
    // The arguments run advance, longForm, then the text, and a readable text must yield exactly
    // expected.
    QCOMPARE(DateTexts::timeDatePrinted(advance, longForm, dateTime), std::optional<QString>(expected));
}

// Each of these rows must give no value: an empty text, words, an impossible day, hour 24, a date
// without its time, and trailing text.
void TestDateTexts::unreadableDateTime_data()
{
    QTest::addColumn<QString>("dateTime");
    QTest::newRow("empty") << QString();
    QTest::newRow("not a date") << u"yesterday"_s;
    QTest::newRow("no such day") << u"2022-02-30 09:05:00"_s;
    QTest::newRow("no such hour") << u"2022-01-07 24:05:00"_s;
    QTest::newRow("date alone") << u"2022-01-07"_s;
    QTest::newRow("trailing text") << u"2022-01-07 09:05:00x"_s;
}

void TestDateTexts::unreadableDateTime()
{
    QFETCH(QString, dateTime);
    QCOMPARE(DateTexts::timeDatePrinted(u"TRUE"_s, false, dateTime), std::nullopt);
}

void TestDateTexts::monthCodes_data()
{
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("code");
    const char *const codes[] = {"JNR", "FBY", "MCH", "APR", "MAY", "JUN",
                                 "JLY", "AUG", "SEP", "OCT", "NOV", "DMR"};
    for (int month = 1; month <= 12; ++month)
        QTest::addRow("%d", month) << month << QString::fromLatin1(codes[month - 1]);
}

void TestDateTexts::monthCodes()
{
    QFETCH(int, month);
    QFETCH(QString, code);
    // Day 3 and 14:07 hold the rest of the text fixed, so for month 3 the short form must read
    // 1407:030322.
    const QDateTime at(QDate(2022, month, 3), QTime(14, 7));
    QCOMPARE(DateTexts::dateTimePrinted(at, QString(), true), u"Printed 14:07 on 03-"_s + code + u"-22"_s);
    QCOMPARE(DateTexts::dateTimePrinted(at, QString(), false),
             u"1407:03"_s + QString::number(month).rightJustified(2, u'0') + u"22"_s);
}

void TestDateTexts::dateTimePrintedUsesTheClock()
{
    // GetDateTimePrinted reads the pinned clock instead of taking a time, and drops the 30 pinned
    // seconds.
    App app;
    Clock::pin(QDateTime(QDate(2022, 1, 7), QTime(9, 5, 30)));
    QCOMPARE(app.GetDateTimePrinted(u"TRUE"_s, true), u"Printed 09:05 on 07-JNR-22"_s);
    QCOMPARE(app.GetDateTimePrinted(u"True"_s, false), u"0905:070122A"_s);
}

// Days 01, 21 and 31 take st, 02 and 22 take nd, 03 and 23 take rd, and 11 to 13 take th. The day
// keeps its leading zero, and a lower-case month code is still read.
void TestDateTexts::dateOrdinal_data()
{
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("expected");

    QTest::newRow("07 JAN") << u"07-JAN-22"_s << u"07th January"_s;
    QTest::newRow("01 feb, lower case") << u"01-feb-22"_s << u"01st February"_s;
    QTest::newRow("02 APR") << u"02-APR-22"_s << u"02nd April"_s;
    QTest::newRow("03 MAY") << u"03-MAY-22"_s << u"03rd May"_s;
    QTest::newRow("11 MAR") << u"11-MAR-22"_s << u"11th March"_s;
    QTest::newRow("12 JUN") << u"12-JUN-22"_s << u"12th June"_s;
    QTest::newRow("13 OCT") << u"13-OCT-22"_s << u"13th October"_s;
    QTest::newRow("21 NOV") << u"21-NOV-22"_s << u"21st November"_s;
    QTest::newRow("22 DEC") << u"22-DEC-22"_s << u"22nd December"_s;
    QTest::newRow("23 JUL") << u"23-JUL-22"_s << u"23rd July"_s;
    QTest::newRow("30 SEP") << u"30-SEP-22"_s << u"30th September"_s;
    QTest::newRow("31 AUG") << u"31-AUG-22"_s << u"31st August"_s;
    // An unknown or missing month still gives a value, with an empty month name after the space.
    // An empty text gives just th and the space.
    QTest::newRow("no month") << u"07-XYZ-22"_s << u"07th "_s;
    QTest::newRow("day alone") << u"07"_s << u"07th "_s;
    QTest::newRow("empty") << QString() << u"th "_s;
    QTest::newRow("day not a number") << u"AB-JAN-22"_s << u"ABth January"_s;
}

void TestDateTexts::dateOrdinal()
{
    QFETCH(QString, dateText);
    QFETCH(QString, expected);
    QCOMPARE(DateTexts::dateOrdinal(dateText), std::optional<QString>(expected));
}

void TestDateTexts::negativeDayHasNoOrdinal()
{
    // A negative day gives no value at all, unlike the unknown or empty parts above.
    QCOMPARE(DateTexts::dateOrdinal(u"-1-JAN-22"_s), std::nullopt);
}

QTEST_GUILESS_MAIN(TestDateTexts)
#include "tst_datetexts.moc"
