// Fuzzes the link's frame reader with a byte stream cut into chunks by the input itself: it
// must never crash, never hold more than one frame's bound, and every frame it completes must
// encode again to bytes that read back as the same event.
#include "link/remoteevent.h"
#include "link/wireformat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void roundTrip(const LinkWire::Frame& frame) {
    OVRemoteEvent event;
    event.takeNameFrom(frame.pairs);
    LinkWire::FrameReader reader;
    const auto again = reader.feed(LinkWire::frame(LinkWire::kEventCommand, event.data()));
    if (again.size() != 1)
        std::abort();
    OVRemoteEvent back;
    back.takeNameFrom(again[0].pairs);
    if (back.name() != event.name() ||
        back.namedParameters().count() != event.namedParameters().count())
        std::abort();
    for (const auto& [key, value] : event.namedParameters()) {
        if (!(back.getNamedParameter(key) == value))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    LinkWire::FrameReader reader;
    // The first byte of each chunk gives the chunk's length, so splits vary with the input.
    while (!input.empty()) {
        const std::size_t length =
            std::min<std::size_t>(input.size() - 1, std::uint8_t(input[0]) + 1);
        const std::string_view chunk = input.substr(1, length);
        input.remove_prefix(1 + length);
        try {
            for (const auto& frame : reader.feed(chunk))
                roundTrip(frame);
        } catch (const LinkWire::ProtocolError&) {
            return 0;
        }
        if (reader.bufferedBytes() > LinkWire::kMaxFrameBytes)
            std::abort();
    }
    return 0;
}
