/*
 * Case-insensitive helpers that fold only the ASCII letters A to Z through lower() and compare
 * byte by byte, so every other byte, UTF-8 included, must match exactly. equal, endsWith, find and
 * the hash all use that same folding, which is what lets Hash and Equal work together as the hash
 * and key comparison of one unordered container.
 */
#include "core/asciicase.h"

namespace OVAsciiCase {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && equal(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) noexcept {
    // An empty needle is found at from itself, provided from is not past the end of the haystack.
    if (needle.empty())
        return from <= haystack.size() ? from : std::string_view::npos;
    // A plain scan that tries each start in turn, so the cost grows with haystack size times
    // needle size.
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (equal(haystack.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

std::size_t Hash::operator()(std::string_view key) const noexcept {
    // FNV-1a over the folded bytes.
    std::size_t h = 1469598103934665603ull;
    for (char c : key) {
        h ^= static_cast<unsigned char>(lower(c));
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace OVAsciiCase
