/*
 * Turns a judged message into one output line, either TAB-separated text or one JSON object.
 * verdict maps the type number to a word that both forms share. jsonLine escapes its text through
 * jsonString and writes the probability through jsonNumber.
 */
#include "tools/output.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace FilterOutput {

// Type 6, and any type outside 2 to 10, gives "unknown".
std::string_view verdict(int type) {
    if (type >= 2 && type <= 4)
        return "good";
    if (type == 5 || type == 7)
        return "borderline";
    if (type >= 8 && type <= 10)
        return "spam";
    return "unknown";
}

// A judgement with path "a", score 5 and type 9 gives "a\t5\t9\tspam\n"; the path goes in as it
// is.
std::string textLine(const Judgement& judgement) {
    return judgement.path + '\t' + std::to_string(judgement.score) + '\t' +
           std::to_string(judgement.type) + '\t' + std::string(verdict(judgement.type)) + '\n';
}

namespace {

std::string jsonNumber(std::optional<double> value) {
    // JSON has no literal for NaN or infinity, so those become null, the same as a missing value.
    if (!value || !std::isfinite(*value))
        return "null";
    char text[32];
    // to_chars without a format writes the shortest text that reads back as the same double, which
    // fits well within 32 bytes.
    const auto result = std::to_chars(text, text + sizeof text, *value);
    return std::string(text, result.ptr);
}

} // namespace

std::string jsonLine(const Judgement& judgement) {
    return "{\"path\": " + jsonString(judgement.path) +
           ", \"score\": " + std::to_string(judgement.score) +
           ", \"probability\": " + jsonNumber(judgement.probability) +
           ", \"type\": " + std::to_string(judgement.type) +
           ", \"verdict\": " + jsonString(verdict(judgement.type)) + "}\n";
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

} // namespace FilterOutput
