// Reporting layer: the transparency of SMTP data.
#include "reporting/smtpdata.h"

#include <algorithm>

namespace {

// Calls line(text) for every line of the message, without its line end (CRLF, LF or CR). A last
// line without a line end counts as a line too.
template <typename Line> void forEachLine(std::string_view message, Line&& line) {
    while (!message.empty()) {
        const std::size_t end = message.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            line(message);
            return;
        }
        line(message.substr(0, end));
        const bool crlf =
            message[end] == '\r' && end + 1 < message.size() && message[end + 1] == '\n';
        message.remove_prefix(end + (crlf ? 2 : 1));
    }
}

} // namespace

namespace SmtpData {

std::string normalised(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 2);
    forEachLine(message, [&out](std::string_view line) {
        out.append(line);
        out += "\r\n";
    });
    return out;
}

std::string encode(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 5);
    forEachLine(message, [&out](std::string_view line) {
        if (line.starts_with('.'))
            out += '.';
        out.append(line);
        out += "\r\n";
    });
    out += ".\r\n";
    return out;
}

bool hasEightBitText(std::string_view message) {
    return std::any_of(message.begin(), message.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 127; });
}

bool hasNul(std::string_view message) {
    return message.find('\0') != std::string_view::npos;
}

} // namespace SmtpData
