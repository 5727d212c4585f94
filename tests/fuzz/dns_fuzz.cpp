// Fuzz target for the DNS answer parser: a block-list server's reply, parsed and searched for
// the address of its question. A parse either succeeds or raises a contract error; a parsed
// message is written and parsed again to the same bytes.
#include "core/exceptions.h"
#include "filter/dnsmessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DNSMessage message;
    try {
        message.parseString(bytes);
    } catch (const AssertionException&) {
        return 0;
    }
    (void)message.findIPAnswerToQuestion();
    if (message.header.responseCode == 1 || message.header.responseCode == 5)
        return 0;
    std::string written;
    try {
        written = message.stringValue();
    } catch (const PreconditionException&) {
        return 0; // a name that cannot be written back (a label holding a dot, say)
    }
    DNSMessage again;
    again.parseString(written);
    if (again.stringValue() != written)
        std::abort();
    return 0;
}
