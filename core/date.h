// Core layer: the date value of the system. A moment in local time with the text form it
// converts to. The SQL form "YYYY-MM-DD HH:MM:SS" is what the databases store.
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

    [[nodiscard]] std::string sqlDateTime() const;
    [[nodiscard]] const QDateTime& dateTime() const noexcept { return myDate; }
    [[nodiscard]] bool isValid() const noexcept { return myDate.isValid(); }
    [[nodiscard]] std::int64_t totalSeconds() const noexcept { return myDate.toSecsSinceEpoch(); }

    [[nodiscard]] std::int32_t format() const noexcept { return myFormat; }
    void setFormat(std::int32_t format) noexcept { myFormat = format; }

    friend bool operator==(const OVDate& a, const OVDate& b) { return a.myDate == b.myDate; }
    friend bool operator<(const OVDate& a, const OVDate& b) { return a.myDate < b.myDate; }

private:
    QDateTime myDate;
    std::int32_t myFormat = Abbreviated;
};
