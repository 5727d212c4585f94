#include "filter/addresses.h"

#include "core/asciicase.h"
#include "core/regex.h"
#include "core/text.h"
#include "filter/publicsuffixes.h"

#include <algorithm>

namespace {

// An address is a local part of word runs joined by single "-" or ".", "@", a host of word runs
// joined by "." or "-", and a last label of at least two letters or of digits:
//     (\w+((-\w+)|(\.\w+))*)\@(\w+((\.|-)\w+)*)\.([a-zA-Z]{2,}|[0-9]+)
// That expression, run as it stands, backtracks through the host's labels one stack frame each,
// so a long run of labels exhausts the JIT stack and fails the search; and it is tried again from
// every letter of a long run like "a.a.a.a...", which makes a search quadratic in the text.
// It is therefore run in two steps that give exactly its matches:
//
// 1. The candidate expression below finds the local part, "@" and the whole run of host labels,
//    possessively: the local part can only be followed by "@" at its longest, and the host is
//    taken whole and cut in step 2. It may start only where a local part cannot reach further
//    left (not after a word character, nor after a word character and one "-" or "."): the
//    leftmost match never starts at such a place, since one or two bytes earlier would match too.
// 2. addressEnd() cuts the host where the greedy host of the expression would end: before the
//    last "." whose label begins with two letters or a digit. When there is none, the expression
//    has no match at this start nor at any later one before the "@" (they reach the same host),
//    so the search goes on right after the "@", where the host's labels may begin a local part.
constexpr std::string_view kCandidatePattern =
    R"((?<!\w)(?<!\w[-.])\w++(?:[-.]\w++)*+@\w++(?:[-.]\w++)*+)";

const OVRegex& candidateExpression() {
    static const OVRegex expression(kCandidatePattern);
    return expression;
}

constexpr bool isLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

template <typename Predicate>
std::size_t runLength(std::string_view text, std::size_t from, Predicate belongs) {
    std::size_t end = from;
    while (end < text.size() && belongs(text[end]))
        ++end;
    return end - from;
}

// Which last labels end an address: ExtractAddresses takes two or more letters or digits, the
// address import letters only.
enum class LastLabel { LettersOrDigits, Letters };

// The length of the address at the front of a candidate "local@labels", or 0 when it holds none.
// The last label is the leading letters (two or more) of the label after the cut, or else (when
// digits are allowed) its leading digits.
std::size_t addressEnd(std::string_view candidate, std::size_t at, LastLabel lastLabel) {
    for (std::size_t dot = candidate.rfind('.'); dot != std::string_view::npos && dot > at;
         dot = candidate.rfind('.', dot - 1)) {
        const std::size_t letters = runLength(candidate, dot + 1, isLetter);
        if (letters >= 2)
            return dot + 1 + letters;
        if (lastLabel == LastLabel::Letters)
            continue;
        const std::size_t digits = runLength(candidate, dot + 1, isDigit);
        if (digits > 0)
            return dot + 1 + digits;
    }
    return 0;
}

// Calls found(address) for every address in the text, in order; each search starts right after
// the previous match. A search sees only the text from its start, exactly as if the text began
// there, so the guard never looks back into a previous match.
template <typename Found>
void forEachAddress(std::string_view text, Found found,
                    LastLabel lastLabel = LastLabel::LettersOrDigits) {
    const OVRegex& expression = candidateExpression();
    OVRegexMatch match;
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (!expression.search(text.substr(offset), 0, match))
            return;
        const std::string_view candidate = match.group();
        const std::size_t at = candidate.find('@');
        const std::size_t length = addressEnd(candidate, at, lastLabel);
        if (length > 0)
            found(candidate.substr(0, length));
        offset += match.start() + (length > 0 ? length : at + 1);
    }
}

std::string_view trimmed(std::string_view text) {
    return StringGlobals::trimmed(text, " \t\r\n\v\f");
}

// The start of the label before the dot at `dot`, or npos when that label is the first.
std::size_t labelStart(std::string_view host, std::size_t dot) {
    if (dot == 0)
        return std::string_view::npos;
    return host.rfind('.', dot - 1);
}

// The registrable domain: a host of three or more labels loses its first labels until two are
// left, or three when the last two are a public second-level suffix.
std::string_view registrableDomain(std::string_view machine) {
    const std::size_t last = machine.rfind('.');
    if (last == std::string_view::npos)
        return machine;
    const std::size_t second = labelStart(machine, last);
    if (second == std::string_view::npos)
        return machine;
    const std::string_view lastTwo = machine.substr(second + 1);
    if (!AddressUtilities::CheckTLD(lastTwo))
        return lastTwo;
    const std::size_t third = labelStart(machine, second);
    return third == std::string_view::npos ? machine : machine.substr(third + 1);
}

bool lessFolded(char a, char b) noexcept {
    return static_cast<unsigned char>(OVAsciiCase::lower(a)) <
           static_cast<unsigned char>(OVAsciiCase::lower(b));
}

} // namespace

std::vector<std::string_view> AddressUtilities::ExtractAddresses(std::string_view text) {
    std::vector<std::string_view> addresses;
    forEachAddress(text, [&](std::string_view address) { addresses.push_back(address); });
    return addresses;
}

std::vector<std::string> AddressUtilities::ExtractAddressesArray(std::string_view text) {
    std::vector<std::string> addresses;
    forEachAddress(text, [&](std::string_view address) { addresses.emplace_back(address); });
    return addresses;
}

std::vector<std::string_view> AddressUtilities::ExtractImportAddresses(std::string_view text) {
    std::vector<std::string_view> addresses;
    forEachAddress(
        text, [&](std::string_view address) { addresses.push_back(address); }, LastLabel::Letters);
    return addresses;
}

bool AddressUtilities::CheckTLD(std::string_view suffix) noexcept {
    // The entries are lowercase and sorted by bytes, so comparing folded bytes keeps their order.
    const auto suffixes = PublicSuffixes::secondLevel();
    const auto less = [](std::string_view a, std::string_view b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), lessFolded);
    };
    const auto found = std::lower_bound(suffixes.begin(), suffixes.end(), suffix, less);
    return found != suffixes.end() && OVAsciiCase::equal(*found, suffix);
}

OVDictionary AddressUtilities::GetAddressParts(std::string_view address) {
    const std::size_t at = address.find('@');
    const bool hasAt = at != std::string_view::npos;
    const std::string_view machine = trimmed(hasAt ? address.substr(at + 1) : address);
    OVDictionary parts;
    parts.setValue("Machine", machine);
    parts.setValue("Domain", registrableDomain(machine));
    parts.setValue("User", hasAt ? trimmed(address.substr(0, at)) : std::string_view());
    parts.setValue("TLD", std::string());
    return parts;
}
