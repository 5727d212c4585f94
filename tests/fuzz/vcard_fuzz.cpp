// Fuzzes the vCard reader with arbitrary file contents: it must never crash, and what it gives
// back must respect its bounds (cards per file, addresses per card) and give every card an id.
#include "filter/addressbook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cards = VCardParser::parse(text, "fuzz.vcf");
    if (cards.size() > VCardParser::kMaxCardsPerFile)
        std::abort();
    for (const auto& card : cards) {
        if (card.uid.empty() || card.emails.size() > VCardParser::kMaxEmailsPerCard)
            std::abort();
    }
    return 0;
}
