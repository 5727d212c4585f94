// Fuzzes the address utilities with arbitrary header text: extraction must find exactly what the
// plain address expression finds, every address must be a piece of the text, and splitting an
// address must give parts that are pieces of it.
#include "core/exceptions.h"
#include "core/regex.h"
#include "filter/addresses.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The expression run plainly; it may overflow its stack on long runs of labels, and then there
// is nothing to compare with.
bool referenceAddresses(std::string_view text, std::vector<std::string>& found) {
    static const OVRegex expression(
        R"((\w+((-\w+)|(\.\w+))*)\@(\w+((\.|-)\w+)*)\.([a-zA-Z]{2,}|[0-9]+))");
    OVRegexMatch match;
    try {
        for (std::size_t offset = 0; expression.search(text, offset, match); offset = match.end())
            found.emplace_back(match.group());
    } catch (const OVRegexError&) {
        return false;
    }
    return true;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkParts(std::string_view address) {
    const OVDictionary parts = AddressUtilities::GetAddressParts(address);
    const std::string machine = parts.value("Machine").toString();
    const std::string domain = parts.value("Domain").toString();
    check(address.find(machine) != std::string_view::npos);
    check(machine.size() >= domain.size() &&
          machine.compare(machine.size() - domain.size(), domain.size(), domain) == 0);
    check(parts.value("TLD").toString().empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto views = AddressUtilities::ExtractAddresses(text);
    const auto addresses = AddressUtilities::ExtractAddressesArray(text);
    check(views.size() == addresses.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        check(views[i] == addresses[i]);
        check(views[i].data() >= text.data() &&
              views[i].data() + views[i].size() <= text.data() + text.size());
        checkParts(views[i]);
    }
    std::vector<std::string> reference;
    if (referenceAddresses(text, reference))
        check(reference == addresses);
    checkParts(text);
    (void)AddressUtilities::CheckTLD(text);
    return 0;
}
