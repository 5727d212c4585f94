// Core layer: ASCII case folding. Keys, column names, event and header names compare without
// regard to case throughout the system; only ASCII letters fold, so UTF-8 bytes pass unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace OVAsciiCase {

[[nodiscard]] constexpr char lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] std::string lowered(std::string_view text);
[[nodiscard]] bool equal(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] bool endsWith(std::string_view text, std::string_view suffix) noexcept;
[[nodiscard]] std::size_t find(std::string_view haystack, std::string_view needle,
                               std::size_t from = 0) noexcept;

// Hash and equality for unordered containers keyed without regard to case.
struct Hash {
    [[nodiscard]] std::size_t operator()(std::string_view key) const noexcept;
};
struct Equal {
    [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const noexcept {
        return equal(a, b);
    }
};

} // namespace OVAsciiCase
