// Tools layer: how kestrix-filter prints a judged message: a line of TAB-separated fields, or
// one JSON object per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace FilterOutput {

// "good" for the types 2 to 4, "borderline" for 5 and 7, "spam" for 8 to 10, else "unknown".
[[nodiscard]] std::string_view verdict(int type);

struct Judgement {
    std::string path;
    int score = 0;
    int type = 0;
    std::optional<double> probability; // the classifier's, unrounded; none when it did not judge
};

// path TAB score TAB type TAB verdict, with a line feed.
[[nodiscard]] std::string textLine(const Judgement& judgement);
// {"path": ..., "score": ..., "probability": ..., "type": ..., "verdict": ...} with a line
// feed; "probability" is the shortest number that reads back as the same double, or null.
[[nodiscard]] std::string jsonLine(const Judgement& judgement);
// The text as a JSON string, quotes included. Bytes of 0x80 and up pass unchanged (paths and
// messages are UTF-8 on this system).
[[nodiscard]] std::string jsonString(std::string_view text);

} // namespace FilterOutput
