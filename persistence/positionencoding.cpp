/*
 * Holds the replace-and-list step shared by the NUL and newline encoders, and its inverse.
 * replaceAndList copies the text, puts "x" at each occurrence of the byte and lists each 1-based
 * offset followed by the separator. restore parses such a list, checks every entry against the
 * body and only then writes the byte back.
 */
#include "persistence/positionencoding.h"

#include <charconv>
#include <vector>

namespace OVPositionEncoding {

Encoded replaceAndList(std::string_view text, char special, char separator) {
    Encoded out{{}, std::string(text)};
    // Each search resumes after the byte just replaced; with '\n' and '-', "a\nb\n" gives body
    // "axbx" and positions "2-4-".
    for (std::size_t at = out.body.find(special); at != std::string::npos;
         at = out.body.find(special, at + 1)) {
        out.body[at] = 'x';
        out.positions += std::to_string(at + 1);
        out.positions += separator;
    }
    return out;
}

bool restore(std::string_view positions, char separator, char special, std::string& body) {
    // Check every position before changing anything, so that text that only looks encoded
    // comes back untouched.
    std::vector<std::size_t> offsets;
    while (!positions.empty()) {
        // The decoders cut the header before its last separator, so the last item has none after
        // it and npos takes the rest.
        const std::size_t end = positions.find(separator);
        const std::string_view item = positions.substr(0, end);
        std::size_t position = 0;
        const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), position);
        // A position of 0, an empty item, trailing characters such as "3a", or a byte other than
        // "x" rejects the whole list.
        if (ec != std::errc() || ptr != item.data() + item.size() || position == 0 ||
            position > body.size() || body[position - 1] != 'x')
            return false;
        offsets.push_back(position - 1);
        positions = end == std::string_view::npos ? std::string_view() : positions.substr(end + 1);
    }
    for (const std::size_t offset : offsets)
        body[offset] = special;
    return true;
}

} // namespace OVPositionEncoding
