// The value table that link_peer and the link's tests send each other: every kind of value the
// link carries, and what each must arrive as (null: it does not arrive at all).
#pragma once

#include "link/remoteevent.h"
#include "link/wireformat.h"

#include <QDateTime>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace LinkPeerTable {

inline constexpr const char* kEventName = "ValueTable";

struct Row {
    std::string key;
    OVVariant sent;
    OVVariant arrives;
};

inline std::string awkwardText() {
    return std::string("a\0b\xff", 4) + "caf\xc3\xa9 \xe2\x82\xac" +
           std::string(LinkWire::kTerminator) + "end";
}

inline std::vector<Row> rows() {
    const OVDate when(QDateTime::fromSecsSinceEpoch(1700000000));
    return {
        {"code", 801, 801},
        {"big", std::int64_t{1} << 40, "1099511627776"},
        {"negativeBig", -(std::int64_t{1} << 40), "-1099511627776"},
        {"positive", 2.75, 2},
        {"negative", -2.75, -2},
        {"huge", 1e12, 2147483647},
        {"hugeNegative", -1e12, -2147483647 - 1},
        {"nan", std::nan(""), 0},
        {"text", awkwardText(), awkwardText()},
        {"empty", "", ""},
        {"yes", true, true},
        {"no", false, false},
        {"when", when, when},
        {"nothing", nullptr, nullptr},
        {"object", std::make_shared<OVObject>(), nullptr},
    };
}

inline OVRemoteEvent event() {
    OVRemoteEvent event(kEventName);
    for (const Row& row : rows())
        event.addNamedParameter(row.key, row.sent);
    return event;
}

} // namespace LinkPeerTable
