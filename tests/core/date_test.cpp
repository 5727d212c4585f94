/*
 * Checks how OVDate reads e-mail header dates, looks up month names, formats itself as text and
 * writes header dates. Each parse case starts from kBefore. A refused header can then be seen to
 * leave the stored moment unchanged, and a header without a usable time can be seen to keep
 * kBefore's time of day. The expected text for locale-dependent forms is built at run time from
 * QLocale, so the tests follow the system's short formats instead of fixing them. The last test
 * writes the current moment as a header and reads it back, which ties the writer and the reader
 * together.
 */
#include "core/date.h"
#include "core/regex.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

// A date whose time of day is recognisable, so that a header without a time shows it kept.
constexpr auto kBefore = "2010-06-07 11:22:33";

// One parse case: the header text, and the sqlDateTime expected after reading it, or nullptr when
// parseRFC822 must return false and leave the date at kBefore.
struct HeaderDate {
    const char* text;
    const char* sql; // nullptr: cannot be read
};

TEST(OVDate, ReadsHeaderDates) {
    // Two-digit years split between 59, read as 2059, and 60, read as 1960. A time not written as
    // HH:MM:SS, such as 9:15, does not refuse the date; the date is taken and the time of day is
    // kept.
    const HeaderDate cases[] = {
        {"Tue, 05 Mar 2002 09:15:00 +0100", "2002-03-05 09:15:00"},
        {"Tue, 5 Mar 02 09:15:00 -0800 (PST)", "2002-03-05 09:15:00"}, // zone ignored
        {"5 Mar 99 09:15:00 GMT", "1999-03-05 09:15:00"},
        {"5 mar 59 23:59:59", "2059-03-05 23:59:59"},
        {"5 MAR 60 00:00:00", "1960-03-05 00:00:00"},
        {"Tuesday, 5 Mar 2002 09:15:00", "2002-03-05 09:15:00"},
        {"Tue, 5 Mar 2002 +0000", "2002-03-05 11:22:33"}, // no time: time of day kept
        {"Tue, 5 Mar 2002", "2002-03-05 11:22:33"},
        {"5 Mar 2002 9:15 +0000", "2002-03-05 11:22:33"}, // not HH:MM:SS
        {"Tue, Mar 5 2002 09:15:00", nullptr},            // month first
        {"Mar 5, 2002", nullptr},
        {"", nullptr},
        {"yesterday", nullptr},
        {"5 Mai 2002 09:15:00", nullptr},
        {"31 Feb 2002 10:00:00", nullptr},
        {"5 Mar 2002 25:00:00", nullptr},
        {"Tue, 5 Mar 2002\n 09:15:00", nullptr}, // folded lines are unfolded by the caller
    };
    for (const auto& c : cases) {
        // A fresh date for every case means a value left over from an earlier case cannot make a
        // later one pass.
        OVDate date = OVDate::fromSql(kBefore);
        const bool read = date.parseRFC822(c.text);
        EXPECT_EQ(read, c.sql != nullptr) << c.text;
        // When sql is nullptr the date must still equal kBefore, which proves that a refused
        // header writes nothing.
        EXPECT_EQ(date.sqlDateTime(), c.sql ? c.sql : kBefore) << c.text;
    }
}

// The same text without its 2000 trailing blanks has the shape of the accepted cases; only the
// length gets it refused, and the date keeps kBefore.
TEST(OVDate, OverlongHeaderDateIsRefused) {
    OVDate date = OVDate::fromSql(kBefore);
    EXPECT_FALSE(date.parseRFC822("5 Mar 2002 09:15:00 " + std::string(2000, ' ')));
    EXPECT_EQ(date.sqlDateTime(), kBefore);
}

// Starting from an invalid QDateTime there is no time of day to keep, so a header without a time
// gives midnight.
TEST(OVDate, HeaderDateWithoutTimeOnMissingDateStartsAtMidnight) {
    OVDate date{QDateTime()};
    ASSERT_TRUE(date.parseRFC822("5 Mar 2002"));
    EXPECT_EQ(date.sqlDateTime(), "2002-03-05 00:00:00");
}

// Only three-letter names match, in any letter case; longer forms such as Sept or January, the
// empty string and unknown names all give 0.
TEST(OVDate, MonthNames) {
    const std::pair<const char*, int> cases[] = {
        {"Jan", 1},  {"jan", 1},     {"FEB", 2}, {"Jun", 6}, {"Dec", 12},
        {"Sept", 0}, {"January", 0}, {"", 0},    {"Xyz", 0},
    };
    for (const auto& [month, digit] : cases)
        EXPECT_EQ(OVDate::getMonthAsDigit(month), digit) << month;
}

// Formats just the time part in the system locale's short form; every relative string and every
// abbreviated-with-time string is expected to end with this text.
QString shortTime(const QDateTime& moment) {
    return QLocale::system().toString(moment.time(), QLocale::ShortFormat);
}

// Today and yesterday get words. Four days back and tomorrow both get a weekday name from the C
// locale. Ten days back falls back to the system short date. Each start is followed by ", " and
// the short time.
TEST(OVDate, RelativeDates) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime fourDaysAgo = now.addDays(-4);
    const QDateTime tomorrow = now.addDays(1);
    const std::pair<QDateTime, QString> cases[] = {
        {now, "Today, "},
        {now.addSecs(-86400), "Yesterday, "},
        {fourDaysAgo, QLocale::c().dayName(fourDaysAgo.date().dayOfWeek()) + ", "},
        {tomorrow, QLocale::c().dayName(tomorrow.date().dayOfWeek()) + ", "},
        {now.addDays(-10),
         QLocale::system().toString(now.addDays(-10).date(), QLocale::ShortFormat) + ", "},
    };
    for (const auto& [moment, start] : cases) {
        const std::string expected = (start + shortTime(moment)).toStdString();
        EXPECT_EQ(OVDate(moment).relativeDateString(false), expected);
    }
    // Only the start of the long form is checked, because its time part follows the locale's long
    // time format.
    const std::string longForm = OVDate(now).relativeDateString(true);
    EXPECT_EQ(longForm.rfind("Today, ", 0), 0u);
    EXPECT_NE(longForm, OVDate(now).relativeDateString(false)); // long time shows seconds
}

// Format codes outside the named ones, here 5 and -1, give an empty string. RelativeShort for a
// date in 2002 is far outside the relative window, so it shows the short date, a comma and the
// short time.
TEST(OVDate, TextForms) {
    OVDate date = OVDate::fromSql("2002-03-05 09:15:00");
    const QString abbreviated =
        QLocale::system().toString(date.dateTime().date(), QLocale::ShortFormat);
    const std::pair<int, std::string> cases[] = {
        {OVDate::Abbreviated, abbreviated.toStdString()},
        {OVDate::Sql, "2002-03-05 09:15:00"},
        {OVDate::AbbreviatedWithTime,
         (abbreviated + " " + shortTime(date.dateTime())).toStdString()},
        {OVDate::RelativeShort, (abbreviated + ", " + shortTime(date.dateTime())).toStdString()},
        {5, ""},
        {-1, ""},
    };
    for (const auto& [format, text] : cases) {
        date.setFormat(format);
        EXPECT_EQ(date.toString(), text) << format;
    }
    // A date built from an invalid QDateTime prints as Unknown date, even in the Sql format.
    OVDate missing{QDateTime()};
    missing.setFormat(OVDate::Sql);
    EXPECT_EQ(missing.toString(), "Unknown date");
}

// KXDate defaults to RelativeShort, keeps the SQL text it was built from, and shows Unknown date
// for text it cannot read.
TEST(OVDate, KXDateReadsSqlAndShowsRelative) {
    const KXDate date("2024-02-29 13:05:09");
    EXPECT_EQ(date.format(), OVDate::RelativeShort);
    EXPECT_EQ(date.sqlDateTime(), "2024-02-29 13:05:09");
    EXPECT_EQ(date.toString(), date.relativeDateString(false));
    EXPECT_EQ(KXDate("not a date").toString(), "Unknown date");
}

TEST(OVDate, WritesHeaderDatesThatReadBack) {
    // 5 March 2002 was a Tuesday. Only the part before the zone is compared, because the offset
    // written depends on the machine's time zone.
    const OVDate fixed = OVDate::fromSql("2002-03-05 09:15:00");
    EXPECT_EQ(fixed.RFC822().rfind("Tue, 5 Mar 2002 09:15:00 ", 0), 0u) << fixed.RFC822();
    // The regex fixes the header's shape: an English weekday, a one- or two-digit day, an English
    // month, a four-digit year, HH:MM:SS, and a signed four-digit offset.
    static const OVRegex shape("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{1,2} "
                               "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                               "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$");
    const OVDate now;
    const std::string header = now.RFC822();
    EXPECT_TRUE(shape.matches(header)) << header;
    OVDate read{QDateTime()};
    ASSERT_TRUE(read.parseRFC822(header));
    // Reading the written header back must give the same totalSeconds as the moment that was
    // written.
    EXPECT_EQ(read.totalSeconds(), now.totalSeconds());
    // timezoneCode is the UTC offset in whole hours; for example, an offsetFromUtc of 7200 s gives
    // 2.
    EXPECT_EQ(now.timezoneCode(), now.dateTime().offsetFromUtc() / 3600);
}

} // namespace
