// Core layer: Perl-compatible regular expressions (PCRE2, 8-bit, JIT when available).
// Patterns work on bytes unless compiled with Utf: "\w" is ASCII and lengths are in bytes.
// A compiled expression is immutable and may be used from several threads at once; each match
// keeps its own match data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

class OVRegexMatch;

// Bounds on one search, for patterns that users write: a search that runs into one raises
// OVRegexError instead of running for ever or taking all memory. Compiled (JIT) code counts the
// steps only and backtracks on a small stack of its own; a search that outgrows that stack runs
// again in the interpreter, which keeps to all three bounds.
struct OVRegexLimits {
    std::uint32_t steps = 0;   // backtracking steps (PCRE2's match limit)
    std::uint32_t depth = 0;   // nested backtracking points
    std::uint32_t heapKiB = 0; // memory the interpreter may take for backtracking
};

class OVRegex {
public:
    enum Option : std::uint32_t {
        None = 0,
        Caseless = 1u << 0,
        Multiline = 1u << 1, // ^ and $ at every line
        DotAll = 1u << 2,    // "." also matches line ends: the whole target as one line
        Utf = 1u << 3,       // the pattern and subjects are UTF-8
        Extended = 1u << 4,
        Ungreedy = 1u << 5,
    };

    // Compiles the pattern; raises OVRegexError with PCRE2's message when it is not valid.
    explicit OVRegex(std::string_view pattern, std::uint32_t options = None);

    [[nodiscard]] const std::string& pattern() const noexcept { return myPattern; }
    [[nodiscard]] std::uint32_t options() const noexcept { return myOptions; }
    [[nodiscard]] int captureCount() const noexcept { return myCaptureCount; }

    // The bounds of every later search and replacement; none until set.
    void setLimits(const OVRegexLimits& limits) noexcept { myLimits = limits; }

    // Searches from offset; fills match and returns true when found. Raises OVRegexError on a
    // matching error (limits, invalid UTF-8 in Utf mode).
    bool search(std::string_view subject, std::size_t offset, OVRegexMatch& match) const;
    // The same within the given bounds instead of the expression's own.
    bool search(std::string_view subject, std::size_t offset, OVRegexMatch& match,
                const OVRegexLimits& limits) const;
    [[nodiscard]] std::optional<OVRegexMatch> search(std::string_view subject,
                                                     std::size_t offset = 0) const;
    [[nodiscard]] bool matches(std::string_view subject) const;
    // Every match replaced; the replacement may name groups as $1 or ${name}.
    [[nodiscard]] std::string replaceAll(std::string_view subject,
                                         std::string_view replacement) const;

private:
    bool search(std::string_view subject, std::size_t offset, OVRegexMatch& match,
                const OVRegexLimits* limits) const;

    std::string myPattern;
    std::uint32_t myOptions;
    int myCaptureCount = 0;
    std::shared_ptr<pcre2_real_code_8> myCode;
    std::optional<OVRegexLimits> myLimits;
};

// The result of one search: where the whole match and each group lie in the subject.
// The subject must outlive the match when groups are read as views.
class OVRegexMatch {
public:
    OVRegexMatch();
    OVRegexMatch(OVRegexMatch&&) noexcept;
    OVRegexMatch& operator=(OVRegexMatch&&) noexcept;
    ~OVRegexMatch();

    [[nodiscard]] bool hasGroup(int group) const noexcept;
    [[nodiscard]] std::size_t start(int group = 0) const noexcept;
    [[nodiscard]] std::size_t end(int group = 0) const noexcept;
    [[nodiscard]] std::string_view group(int group = 0) const noexcept;
    [[nodiscard]] int groupCount() const noexcept { return myGroups; }

private:
    friend class OVRegex;
    struct Free {
        void operator()(pcre2_real_match_data_8* data) const noexcept;
    };
    std::unique_ptr<pcre2_real_match_data_8, Free> myData;
    std::string_view mySubject;
    int myGroups = 0;
};
