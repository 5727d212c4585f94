#include "core/date.h"

namespace {
constexpr auto kSqlFormat = "yyyy-MM-dd HH:mm:ss";
}

OVDate::OVDate() : myDate(QDateTime::currentDateTime()) {}

OVDate::OVDate(const QDateTime& date) : myDate(date.toLocalTime()) {}

OVDate OVDate::fromSql(std::string_view text) {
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

std::string OVDate::sqlDateTime() const {
    if (!myDate.isValid())
        return {};
    return myDate.toString(kSqlFormat).toStdString();
}
