// Reporting layer: header block text.
#include "reporting/headerblock.h"

#include "core/asciicase.h"
#include "model/messageheaders.h"

namespace {

// Calls line(text, name) for each line of the block with its line end; name is the field's
// name for the first line of a field, empty for a continuation line.
template <typename Line> void forEachLine(std::string_view headers, Line&& line) {
    // Each pass takes one line with its '\n' still on it; a last line without '\n' is taken whole,
    // so the callback sees every byte of the block exactly once.
    while (!headers.empty()) {
        std::size_t end = headers.find('\n');
        // For "A: 1\r\nB", find gives 5 and end becomes 6, so text is "A: 1\r\n" with its CR kept,
        // and "B" follows as the last line.
        end = end == std::string_view::npos ? headers.size() : end + 1;
        const std::string_view text = headers.substr(0, end);
        headers.remove_prefix(end);
        std::string_view name;
        // A line that begins with a blank or tab is a continuation. A line with no colon also gets
        // an empty name, so it counts as a continuation of the field before it.
        if (const std::size_t colon = text.find(':');
            colon != std::string_view::npos && text.front() != ' ' && text.front() != '\t') {
            name = text.substr(0, colon);
            // Blanks before the colon are not part of the name: "To  : x" gives "To".
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.remove_suffix(1);
        }
        line(text, name);
    }
}

bool namedIn(std::string_view name, const std::vector<std::string_view>& names) {
    for (const std::string_view candidate : names) {
        if (OVAsciiCase::equal(name, candidate))
            return true;
    }
    return false;
}

} // namespace

namespace HeaderBlock {

std::string withoutFields(std::string_view headers, const std::vector<std::string_view>& names) {
    std::string out;
    out.reserve(headers.size());
    bool dropping = false;
    // dropping carries over from a field's first line to its continuation lines; lines before the
    // first field are kept.
    forEachLine(headers, [&](std::string_view line, std::string_view name) {
        if (!name.empty())
            dropping = namedIn(name, names);
        if (!dropping)
            out.append(line);
    });
    return out;
}

std::vector<std::string> fieldValues(std::string_view headers, std::string_view name) {
    std::vector<std::string> values;
    bool reading = false;
    forEachLine(headers, [&](std::string_view line, std::string_view field) {
        if (!field.empty()) {
            reading = OVAsciiCase::equal(field, name);
            if (reading)
                values.emplace_back(MessageHeaders::trimmed(line.substr(line.find(':') + 1)));
        } else if (reading) {
            // values.back() exists because reading only turns true after a value was pushed.
            values.back().append(" ").append(MessageHeaders::trimmed(line));
        }
    });
    return values;
}

} // namespace HeaderBlock
