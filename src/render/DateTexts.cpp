/*
 * Builds the ticket's print-time and issue-time texts and the ordinal form of a day-and-month
 * text. Both public time functions end in format, which builds the long or short form from the
 * date's and time's own numbers. timeDatePrinted first checks the text against a fixed
 * 19-character pattern and refuses impossible dates and times. dateOrdinal takes the day from the
 * first two characters and the month abbreviation from characters 3 to 5, which it looks up in
 * monthNames.
 */
#include "render/DateTexts.h"

#include "core/StringUtils.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace {

using namespace Qt::Literals::StringLiterals;

// The ticket stock's own month codes: January is "JNR", not "JAN".
const QLatin1StringView monthCodes[12] = {"JNR"_L1, "FBY"_L1, "MCH"_L1, "APR"_L1, "MAY"_L1, "JUN"_L1,
                                          "JLY"_L1, "AUG"_L1, "SEP"_L1, "OCT"_L1, "NOV"_L1, "DMR"_L1};

struct MonthName {
    QLatin1StringView abbreviation;
    QLatin1StringView name;
};

const MonthName monthNames[12] = {
    {"JAN"_L1, "January"_L1}, {"FEB"_L1, "February"_L1}, {"MAR"_L1, "March"_L1},
    {"APR"_L1, "April"_L1},   {"MAY"_L1, "May"_L1},      {"JUN"_L1, "June"_L1},
    {"JUL"_L1, "July"_L1},    {"AUG"_L1, "August"_L1},   {"SEP"_L1, "September"_L1},
    {"OCT"_L1, "October"_L1}, {"NOV"_L1, "November"_L1}, {"DEC"_L1, "December"_L1},
};

// Indexed by the day's last-two-digit value capped at 4: 0 and 4 or more take "th", 1 to 3 take
// "st", "nd" and "rd".
const QLatin1StringView ordinalSuffixes[5] = {"th"_L1, "st"_L1, "nd"_L1, "rd"_L1, "th"_L1};

QString twoDigits(int value)
{
    return StringUtils::PadLeft(QString::number(value), 2, u"0"_s);
}

// Built from the date's own numbers: the locale's short date text is not
// dd/mm/yyyy everywhere, and cutting it by position printed garbage.
QString format(const QDate &date, const QTime &time, const QString &advance, bool longForm)
{
    const QString hours = twoDigits(time.hour());
    const QString minutes = twoDigits(time.minute());
    const QString day = twoDigits(date.day());
    // Only the last two digits of the year print: 2022 gives 22, and twoDigits pads 2005's 5 to
    // "05".
    const QString year = twoDigits(date.year() % 100);
    if (longForm) {
        // An invalid date has month 0, which would index before the table, so it prints an empty
        // month instead.
        const QLatin1StringView month = date.isValid() ? monthCodes[date.month() - 1] : QLatin1StringView();
        return "Printed "_L1 + hours + u':' + minutes + " on "_L1 + day + u'-' + month + u'-' + year;
    }
    // Example: 09:05 on 7 January 2022 gives "0905:070122", or "0905:070122A" for an advance
    // issue.
    QString text = hours + minutes + u':' + day + twoDigits(date.month()) + year;
    if (advance.compare("TRUE"_L1, Qt::CaseInsensitive) == 0)
        text += u'A';
    return text;
}

} // namespace

QString DateTexts::dateTimePrinted(const QDateTime &now, const QString &advance, bool longForm)
{
    return format(now.date(), now.time(), advance, longForm);
}

std::optional<QString> DateTexts::timeDatePrinted(const QString &advance, bool longForm,
                                                  const QString &dateTime)
{
    // Date and time are read apart and never joined into a local QDateTime: the
    // time written is the time printed, even inside a daylight-saving gap.
    static constexpr char16_t kPattern[] = u"dddd-dd-dd dd:dd:dd";
    if (dateTime.size() != 19)
        return std::nullopt;
    for (qsizetype i = 0; i < 19; ++i) {
        const char16_t c = dateTime.at(i).unicode();
        // Each 'd' position must hold an ASCII digit and every other position the exact pattern
        // character, so "2022-1-07 09:05:00" fails on length and "2022/01/07 09:05:00" on the
        // slash.
        if (kPattern[i] == u'd' ? (c < u'0' || c > u'9') : c != kPattern[i])
            return std::nullopt;
    }
    const auto number = [&](qsizetype from, qsizetype digits) {
        int value = 0;
        for (qsizetype i = from; i < from + digits; ++i)
            value = value * 10 + (dateTime.at(i).unicode() - u'0');
        return value;
    };
    // Fields sit at fixed offsets: year 0-3, month 5-6, day 8-9, hour 11-12, minute 14-15, second
    // 17-18. A month of 13, a 30 February or an hour of 24 makes the date or time invalid and
    // gives no value.
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return format(date, time, advance, longForm);
}

std::optional<QString> DateTexts::dateOrdinal(const QString &dateText)
{
    const QString dayText = dateText.left(2);
    const double day = std::trunc(StringUtils::Val(dayText));
    if (day < 0)
        return std::nullopt; // no suffix fits a negative day
    int n = int(std::fmod(day, 100.0));
    // Days past 20 keep only their last digit, so 22 gives "nd" and 31 "st", while 11 to 13 stay
    // whole and fall on "th" through the cap of 4.
    if (n > 20)
        n %= 10;
    const QStringView abbreviation = QStringView(dateText).mid(3, 3);
    QLatin1StringView month;
    // An abbreviation that matches no entry leaves the month empty, so the text ends in the day,
    // its suffix and a blank.
    for (const MonthName &entry : monthNames) {
        if (abbreviation.compare(entry.abbreviation, Qt::CaseInsensitive) == 0) {
            month = entry.name;
            break;
        }
    }
    return dayText + ordinalSuffixes[std::min(n, 4)] + u' ' + month;
}
