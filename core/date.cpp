/*
 * Wraps a local QDateTime and converts it between SQL text, RFC 822 header dates and display
 * strings. The parse methods replace the held date only on success and return false otherwise, so
 * a failed parse keeps the previous value. An invalid held date displays as the localized "Unknown
 * date" but gives empty SQL text. Display strings follow the system locale, while RFC 822 output
 * uses the C locale and a numeric zone offset.
 */
#include "core/date.h"

#include "core/asciicase.h"
#include "core/localize.h"
#include "core/regex.h"

#include <QLocale>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr auto kSqlFormat = "yyyy-MM-dd HH:mm:ss";
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerWeek = 604800;
// RFC 5322 limits a header line to 998 bytes; anything longer is not a date we can trust, and
// the limit bounds the work done on outside input.
constexpr std::size_t kMaximumHeaderDate = 998;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by Qt's day of the week modulo 7, so that Sunday comes first.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// from_chars stops at the first non-digit and leaves value untouched when no digit comes first, so
// empty or non-numeric text yields 0.
int toInt(std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// Two-digit years: 60..99 are the 1900s, 00..59 the 2000s.
int fullYear(int year) {
    // Example: 75 becomes 1975 and 5 becomes 2005, while a three- or four-digit year is returned
    // unchanged.
    if (year >= 100)
        return year;
    return year + (year > 59 ? 1900 : 2000);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

OVDate::OVDate() : myDate(QDateTime::currentDateTime()) {}

// Converted to local time, so that display and SQL text are in the local zone.
OVDate::OVDate(const QDateTime& date) : myDate(date.toLocalTime()) {}

OVDate OVDate::fromSql(std::string_view text) {
    // Starting from an invalid date means unparsable text gives an invalid OVDate, whose
    // sqlDateTime is empty.
    OVDate date{QDateTime()};
    date.parseSQL(text);
    return date;
}

bool OVDate::parseSQL(std::string_view text) {
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QDateTime parsed = QDateTime::fromString(value.trimmed(), kSqlFormat);
    if (!parsed.isValid())
        parsed = QDateTime(QDate::fromString(value.trimmed(), "yyyy-MM-dd"), QTime(0, 0));
    if (!parsed.isValid())
        return false;
    myDate = parsed;
    return true;
}

bool OVDate::parseRFC822(std::string_view text) {
    // The patterns are fixed and linear; compiled once for the process.
    static const OVRegex weekday("^(\\D{3,3}, )?(.*)$", OVRegex::Caseless);
    // Group 1 is the day, group 2 a month matched without regard to case, and group 3 a year of
    // two to four digits; anything after the following space goes into group 4.
    static const OVRegex dayMonthYear(
        "(\\d{1,2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{2,4})(?: (.*)|$)",
        OVRegex::Caseless);
    static const OVRegex clock("(\\d{2,2}):(\\d{2,2}):(\\d{2,2})");

    if (text.size() > kMaximumHeaderDate)
        return false;
    OVRegexMatch whole;
    if (!weekday.search(text, 0, whole))
        return false;
    OVRegexMatch parts;
    if (!dayMonthYear.search(whole.group(2), 0, parts))
        return false;
    const QDate day(fullYear(toInt(parts.group(3))), getMonthAsDigit(parts.group(2)),
                    toInt(parts.group(1)));
    // When the text carries no time of day, the held time is kept (midnight if no valid date is
    // held) and only the day changes.
    QTime time = myDate.isValid() ? myDate.time() : QTime(0, 0);
    OVRegexMatch hms;
    // Only the first hh:mm:ss in the remainder is read; any zone after it is not applied, so the
    // result is taken as local time.
    if (parts.hasGroup(4) && clock.search(parts.group(4), 0, hms))
        time = QTime(toInt(hms.group(1)), toInt(hms.group(2)), toInt(hms.group(3)));
    // "31 Feb" or "25:00:00" is not a moment; answer false rather than hold an invalid date.
    if (!day.isValid() || !time.isValid())
        return false;
    const QDateTime parsed(day, time);
    if (!parsed.isValid())
        return false;
    myDate = parsed;
    return true;
}

std::string OVDate::sqlDateTime() const {
    if (!myDate.isValid())
        return {};
    return myDate.toString(kSqlFormat).toStdString();
}

std::string OVDate::toString() const {
    if (!myDate.isValid())
        return OVLocalized("OVDate.kUnknownDate", "Unknown date");
    switch (myFormat) {
    case Abbreviated:
        return abbreviatedDate();
    case RelativeShort:
        return relativeDateString(false);
    case Sql:
        return sqlDateTime();
    case AbbreviatedWithTime:
        return abbreviatedDate() + " " + timeText(false);
    case RelativeLong:
        return relativeDateString(true);
    default:
        return {};
    }
}

std::string OVDate::relativeDateString(bool longTime) const {
    if (!myDate.isValid())
        return OVLocalized("OVDate.kUnknownDate", "Unknown date");
    const std::string time = timeText(longTime);
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = myDate.date();
    if (day == now.date())
        return OVLocalized("OVDate.kToday", "Today") + ", " + time;
    if (day == now.addSecs(-kSecondsPerDay).date())
        return OVLocalized("OVDate.kYesterday", "Yesterday") + ", " + time;
    // Later dates that are not today also count as within the week.
    const QDateTime startOfToday(now.date(), QTime(0, 0));
    // secsTo is positive for moments before the start of today; for example, three days back at
    // 15:00 gives under 604800 seconds and so prints a weekday name.
    if (myDate.secsTo(startOfToday) < kSecondsPerWeek)
        return std::string(kWeekdays[day.dayOfWeek() % 7]) + ", " + time;
    return abbreviatedDate() + ", " + time;
}

std::string OVDate::RFC822() const {
    const QDateTime date = myDate.isValid() ? myDate : QDateTime::currentDateTime();
    // Header dates are English and 24-hour whatever the user's locale.
    const std::string stamp = utf8(QLocale::c().toString(date, "ddd, d MMM yyyy HH:mm:ss"));
    // Example: an offset of +5:30 is 330 minutes, written as "+0530"; an offset of -3:00 becomes
    // "-0300".
    const int offsetMinutes = date.offsetFromUtc() / 60;
    const int magnitude = std::abs(offsetMinutes);
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+',
                  (magnitude / 60) % 100, magnitude % 60);
    return stamp + " " + zone;
}

int OVDate::timezoneCode() const {
    const QDateTime date = myDate.isValid() ? myDate : QDateTime::currentDateTime();
    return date.offsetFromUtc() / 3600; // integer division truncates toward zero
}

// Returns 1 to 12, matched without regard to case, or 0 for an unknown name; a month of 0 makes
// the QDate invalid, so parseRFC822 returns false.
int OVDate::getMonthAsDigit(std::string_view month) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (OVAsciiCase::equal(month, kMonths[i]))
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::string OVDate::abbreviatedDate() const {
    return utf8(QLocale::system().toString(myDate.date(), QLocale::ShortFormat));
}

std::string OVDate::timeText(bool longTime) const {
    return utf8(QLocale::system().toString(myDate.time(),
                                           longTime ? QLocale::LongFormat : QLocale::ShortFormat));
}

// Starts invalid so that unparsable text stays invalid, then shows dates in the short relative
// form.
KXDate::KXDate(std::string_view sqlText) : OVDate(QDateTime()) {
    parseSQL(sqlText);
    setFormat(RelativeShort);
}
