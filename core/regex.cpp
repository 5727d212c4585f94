// Wraps PCRE2's 8-bit API, with the code unit width defined before pcre2.h as that header
// requires. The constructor compiles the pattern, tries JIT compilation and records the capture
// count. Every search overload funnels into the private pointer-taking search, which creates match
// data on first use, picks a per-thread match context for the bounds, and reruns in the
// interpreter when the JIT stack overflows. OVRegexMatch then reads group offsets straight from
// that match data's ovector. replaceAll drives pcre2_substitute with a buffer that may be grown
// once.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include "core/exceptions.h"
#include "core/log.h"

#include <pcre2.h>

#include <atomic>

namespace {

// The buffer holds 256 code units; a longer message comes back truncated but still terminated, so
// the conversion to std::string stays within it.
std::string errorText(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

// Maps the class's own option bits to PCRE2 compile flags one at a time and drops unknown bits;
// Caseless|Utf (1|8 = 9) gives PCRE2_CASELESS|PCRE2_UTF.
std::uint32_t compileOptions(std::uint32_t options) {
    std::uint32_t out = 0;
    if (options & OVRegex::Caseless)
        out |= PCRE2_CASELESS;
    if (options & OVRegex::Multiline)
        out |= PCRE2_MULTILINE;
    if (options & OVRegex::DotAll)
        out |= PCRE2_DOTALL;
    if (options & OVRegex::Utf)
        out |= PCRE2_UTF;
    if (options & OVRegex::Extended)
        out |= PCRE2_EXTENDED;
    if (options & OVRegex::Ungreedy)
        out |= PCRE2_UNGREEDY;
    return out;
}

// Without JIT code every search runs in the interpreter, within the same bounds, only slower.
// Said once per process (the log may compile expressions of its own while it writes).
void noteJitUnavailable(int code, const std::string& pattern) {
    // exchange makes only the first caller, on any thread, write the entry.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        OVLog::AddLogEntry("Regular expressions run without JIT compilation (" + errorText(code) +
                           ", first for \"" + pattern + "\").");
}

struct ContextFree {
    void operator()(pcre2_match_context* context) const noexcept {
        pcre2_match_context_free(context);
    }
};

// A match context set to the bounds; one per thread, since a search may run on any thread.
pcre2_match_context* contextFor(const OVRegexLimits* limits) {
    // With no bounds, a null context makes pcre2_match use its default limits.
    if (!limits)
        return nullptr;
    // Each thread gets one context, freed when the thread exits. All three limits are rewritten on
    // every call, so the same context serves whatever bounds the next search passes. The pointer
    // is meant for the current search on this thread only.
    thread_local const std::unique_ptr<pcre2_match_context, ContextFree> context(
        pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(context.get(), limits->steps);
    pcre2_set_depth_limit(context.get(), limits->depth);
    pcre2_set_heap_limit(context.get(), limits->heapKiB);
    return context.get();
}

// Runs a match or substitution (given its extra options) with JIT code when there is some; a
// search too deep for the JIT stack runs again in the interpreter.
template <typename Run> int withJitFallback(Run&& run) {
    // The first run passes no extra option and so uses JIT code when it exists. Only
    // PCRE2_ERROR_JIT_STACKLIMIT triggers a second run with PCRE2_NO_JIT. Every other result,
    // including a step limit hit inside JIT code, is returned as it is.
    const int rc = run(0u);
    return rc == PCRE2_ERROR_JIT_STACKLIMIT ? run(std::uint32_t{PCRE2_NO_JIT}) : rc;
}

} // namespace

OVRegex::OVRegex(std::string_view pattern, std::uint32_t options)
    : myPattern(pattern), myOptions(options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The pattern is compiled from the owned copy with an explicit length, so embedded NUL bytes
    // are part of it.
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(myPattern.data()), myPattern.size(),
                      compileOptions(options), &error, &offset, nullptr);
    // offset is the position in the pattern where PCRE2 detected the error.
    if (!code)
        throw OVRegexError("regular expression \"" + myPattern + "\" at offset " +
                           std::to_string(offset) + ": " + errorText(error));
    // Shared ownership with pcre2_code_free as the deleter lets copies of the expression share one
    // compiled code.
    myCode.reset(code, pcre2_code_free);
    // JIT is an optimisation only; without it the interpreter gives the same results.
    if (const int jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); jit != 0)
        noteJitUnavailable(jit, myPattern);
    // The count excludes group 0, the whole match; this is why search sets myGroups to one more.
    std::uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    myCaptureCount = static_cast<int>(captures);
}

bool OVRegex::search(std::string_view subject, std::size_t offset, OVRegexMatch& match) const {
    return search(subject, offset, match, myLimits ? &*myLimits : nullptr);
}

bool OVRegex::search(std::string_view subject, std::size_t offset, OVRegexMatch& match,
                     const OVRegexLimits& limits) const {
    return search(subject, offset, match, &limits);
}

bool OVRegex::search(std::string_view subject, std::size_t offset, OVRegexMatch& match,
                     const OVRegexLimits* limits) const {
    // An offset past the end fails at once, leaving match as it was.
    if (offset > subject.size())
        return false;
    // Match data is created once per match object, sized from this pattern's groups, and reused by
    // later searches through the same object.
    if (!match.myData)
        match.myData.reset(pcre2_match_data_create_from_pattern(myCode.get(), nullptr));
    pcre2_match_context* context = contextFor(limits);
    const int rc = withJitFallback([&](std::uint32_t options) {
        return pcre2_match(myCode.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                           subject.size(), offset, options, match.myData.get(), context);
    });
    // The subject view is stored even on failure, and group() slices it later.
    match.mySubject = subject;
    // A partial result counts as no match; myGroups 0 makes hasGroup false for every group.
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) {
        match.myGroups = 0;
        return false;
    }
    if (rc < 0)
        throw OVRegexError("regular expression \"" + myPattern + "\": " + errorText(rc));
    // A pattern "(a)(b)?" has captureCount 2, so groups 0 to 2 are readable and myGroups is 3.
    match.myGroups = myCaptureCount + 1;
    return true;
}

std::optional<OVRegexMatch> OVRegex::search(std::string_view subject, std::size_t offset) const {
    OVRegexMatch match;
    if (!search(subject, offset, match))
        return std::nullopt;
    return match;
}

bool OVRegex::matches(std::string_view subject) const {
    OVRegexMatch match;
    return search(subject, 0, match);
}

std::string OVRegex::replaceAll(std::string_view subject, std::string_view replacement) const {
    std::string out;
    // The first guess is 1.5 times the subject plus 64 bytes, so a 100-byte subject starts with
    // 214 bytes.
    std::size_t length = subject.size() + subject.size() / 2 + 64;
    const std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    pcre2_match_context* context = contextFor(myLimits ? &*myLimits : nullptr);
    // With OVERFLOW_LENGTH, a first attempt that is too small reports the size it needs, so the
    // second attempt gets a buffer of that size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(length);
        PCRE2_SIZE outLength = length;
        const int rc = withJitFallback([&](std::uint32_t jit) {
            // Reset before each run, because a failed substitute overwrites outLength.
            outLength = length;
            return pcre2_substitute(
                myCode.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                options | jit, nullptr, context, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLength);
        });
        if (rc >= 0) {
            out.resize(outLength);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY)
            throw OVRegexError("regular expression \"" + myPattern + "\": " + errorText(rc));
        length = outLength; // the size it needs, reported with OVERFLOW_LENGTH
    }
    throw OVRegexError("regular expression \"" + myPattern + "\": replacement did not fit");
}

OVRegexMatch::OVRegexMatch() = default;
OVRegexMatch::OVRegexMatch(OVRegexMatch&&) noexcept = default;
OVRegexMatch& OVRegexMatch::operator=(OVRegexMatch&&) noexcept = default;
OVRegexMatch::~OVRegexMatch() = default;

void OVRegexMatch::Free::operator()(pcre2_real_match_data_8* data) const noexcept {
    pcre2_match_data_free(data);
}

bool OVRegexMatch::hasGroup(int group) const noexcept {
    if (group < 0 || group >= myGroups || !myData)
        return false;
    // The ovector holds start/end pairs per group; an unmatched optional group has PCRE2_UNSET as
    // its start.
    return pcre2_get_ovector_pointer(myData.get())[2 * group] != PCRE2_UNSET;
}

std::size_t OVRegexMatch::start(int group) const noexcept {
    return hasGroup(group) ? pcre2_get_ovector_pointer(myData.get())[2 * group]
                           : std::string_view::npos;
}

std::size_t OVRegexMatch::end(int group) const noexcept {
    return hasGroup(group) ? pcre2_get_ovector_pointer(myData.get())[2 * group + 1]
                           : std::string_view::npos;
}

std::string_view OVRegexMatch::group(int group) const noexcept {
    if (!hasGroup(group))
        return {};
    // Valid only while the searched subject is still alive.
    return mySubject.substr(start(group), end(group) - start(group));
}
