// Fuzz target for the header parsers that read outside input: the "Date" header reader and
// the encoded-word decoder (with the charset conversion behind it).
#include "core/date.h"
#include "core/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    OVDate date = OVDate::fromSql("2010-06-07 11:22:33");
    const OVDate before = date;
    if (date.parseRFC822(text)) {
        if (!date.isValid())
            std::abort(); // read as a date, yet no moment
        (void)date.RFC822();
    } else if (!(date == before)) {
        std::abort(); // a refused text must leave the date as it was
    }

    const std::string decoded = StringGlobals::DecodeField(text);
    if (text.find("=?") == std::string_view::npos && decoded != text)
        std::abort(); // text without encoded words passes unchanged
    return 0;
}
