#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include "core/exceptions.h"

#include <pcre2.h>

namespace {

std::string errorText(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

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

} // namespace

OVRegex::OVRegex(std::string_view pattern, std::uint32_t options)
    : myPattern(pattern), myOptions(options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(myPattern.data()), myPattern.size(),
                                     compileOptions(options), &error, &offset, nullptr);
    if (!code)
        throw OVRegexError("regular expression \"" + myPattern + "\" at offset " +
                           std::to_string(offset) + ": " + errorText(error));
    myCode.reset(code, pcre2_code_free);
    // JIT is an optimisation only; without it the interpreter gives the same results.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    std::uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    myCaptureCount = static_cast<int>(captures);
}

void OVRegex::setMatchLimit(std::uint32_t limit) {
    if (!myContext)
        myContext.reset(pcre2_match_context_create(nullptr), pcre2_match_context_free);
    pcre2_set_match_limit(myContext.get(), limit);
    pcre2_set_depth_limit(myContext.get(), limit);
}

bool OVRegex::search(std::string_view subject, std::size_t offset, OVRegexMatch& match) const {
    if (offset > subject.size())
        return false;
    if (!match.myData)
        match.myData.reset(pcre2_match_data_create_from_pattern(myCode.get(), nullptr));
    // A limited expression must not take the JIT path, which ignores the depth limit.
    const std::uint32_t matchOptions = myContext ? PCRE2_NO_JIT : 0;
    const int rc = pcre2_match(myCode.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), offset, matchOptions, match.myData.get(),
                               myContext.get());
    match.mySubject = subject;
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) {
        match.myGroups = 0;
        return false;
    }
    if (rc < 0)
        throw OVRegexError("regular expression \"" + myPattern + "\": " + errorText(rc));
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
    std::size_t length = subject.size() + subject.size() / 2 + 64;
    const std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                                  (myContext ? PCRE2_NO_JIT : 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(length);
        PCRE2_SIZE outLength = length;
        const int rc = pcre2_substitute(
            myCode.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options,
            nullptr, myContext.get(), reinterpret_cast<PCRE2_SPTR>(replacement.data()),
            replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLength);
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
    return pcre2_get_ovector_pointer(myData.get())[2 * group] != PCRE2_UNSET;
}

std::size_t OVRegexMatch::start(int group) const noexcept {
    return hasGroup(group) ? pcre2_get_ovector_pointer(myData.get())[2 * group] : std::string_view::npos;
}

std::size_t OVRegexMatch::end(int group) const noexcept {
    return hasGroup(group) ? pcre2_get_ovector_pointer(myData.get())[2 * group + 1]
                           : std::string_view::npos;
}

std::string_view OVRegexMatch::group(int group) const noexcept {
    if (!hasGroup(group))
        return {};
    return mySubject.substr(start(group), end(group) - start(group));
}
