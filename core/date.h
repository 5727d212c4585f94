// Core layer: the date value of the system. A moment in local time with the text form it
// converts to. The SQL form "YYYY-MM-DD HH:MM:SS" is what the databases store; the header form
// is what mail carries in its "Date" field.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <string>
#include <string_view>

class OVDate {
public:
    // Text forms chosen by format(): 0 abbreviated date, 1 relative date with short time,
    // 2 SQL date-time, 3 abbreviated date and short time, 4 relative date with long time.
    enum Format : std::int32_t {
        Abbreviated = 0,
        RelativeShort = 1,
        Sql = 2,
        AbbreviatedWithTime = 3,
        RelativeLong = 4
    };

    OVDate(); // now
    explicit OVDate(const QDateTime& date);

    [[nodiscard]] static OVDate fromSql(std::string_view text);

    // Sets the date from an SQL date-time text; returns false (and keeps the value) when the
    // text is not one.
    bool parseSQL(std::string_view text);

    // Sets the date from the value of a mail "Date" header: an optional weekday and ", ", then
    // day, English month abbreviation and year (two-digit years: above 59 is 19xx, else 20xx),
    // then an optional "HH:MM:SS". A missing time keeps the time of day held before. Any zone
    // is ignored: the time reads as local time. Returns false, keeping the value, when the text
    // cannot be read.
    bool parseRFC822(std::string_view text);

    [[nodiscard]] std::string sqlDateTime() const;
    [[nodiscard]] const QDateTime& dateTime() const noexcept { return myDate; }
    [[nodiscard]] bool isValid() const noexcept { return myDate.isValid(); }
    [[nodiscard]] std::int64_t totalSeconds() const noexcept { return myDate.toSecsSinceEpoch(); }

    [[nodiscard]] std::int32_t format() const noexcept { return myFormat; }
    void setFormat(std::int32_t format) noexcept { myFormat = format; }

    // The text form chosen by format(); "Unknown date" for a missing date, empty for a format
    // outside 0..4.
    [[nodiscard]] std::string toString() const;
    // "Today, ", "Yesterday, ", a weekday name within the last week, else the abbreviated date;
    // then ", " and the short or long time.
    [[nodiscard]] std::string relativeDateString(bool longTime) const;
    // The date as written into the "Date" header of mail we send: "Tue, 5 Mar 2002 09:15:00
    // +0100", English names whatever the locale.
    [[nodiscard]] std::string RFC822() const;
    // The offset of this date's local time from GMT in whole hours, truncated toward zero.
    [[nodiscard]] int timezoneCode() const;

    // 1..12 for "Jan".."Dec" in any letter case; 0 for anything else.
    [[nodiscard]] static int getMonthAsDigit(std::string_view month);

    friend bool operator==(const OVDate& a, const OVDate& b) { return a.myDate == b.myDate; }
    friend bool operator<(const OVDate& a, const OVDate& b) { return a.myDate < b.myDate; }

private:
    [[nodiscard]] std::string abbreviatedDate() const;
    [[nodiscard]] std::string timeText(bool longTime) const;

    QDateTime myDate;
    std::int32_t myFormat = Abbreviated;
};

// A date read from SQL date-time text that shows itself as a relative date with the short time,
// as the mail list draws its date column.
class KXDate : public OVDate {
public:
    explicit KXDate(std::string_view sqlText);
};
