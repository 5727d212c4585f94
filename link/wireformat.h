// Link layer: the bytes of the local link. A frame is a decimal command number, ":", the
// event's pairs of tagged values, and the terminator LF "-OV." LF. The reader is structural: it
// walks the pairs, so the terminator counts only where a pair may begin, and a string holding it
// travels whole. Everything it reads is bounded: the frame, the command number, the pairs, and
// every declared length before anything is allocated for it.
#pragma once

#include "core/dictionary.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace LinkWire {

inline constexpr std::int64_t kEventCommand = 112168;
inline constexpr std::string_view kTerminator = "\n-OV.\n";
inline constexpr std::string_view kNameKey = "!@OVRemoteEventName88990";
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxCommandDigits = 10;
inline constexpr std::size_t kMaxPairs = 10000;
inline constexpr std::size_t kEncoderReserve = 5120;

enum Tag : std::uint8_t {
    kInteger = 2,
    kDouble = 5,
    kDate = 7,
    kString = 8,
    kBoolean = 11,
    kColour = 16,
};

// A frame or value that breaks the format or a bound; the connection that sent it is closed.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends the pairs whose key and value can travel: null and object values are left out.
// Integers beyond 32 bits travel as their decimal text, doubles as the integer part saturated
// to 32 bits (NaN as 0), dates as Unix seconds.
void appendPairs(std::string& out, const OVDictionary& pairs);
// Decodes a whole payload (no terminator); a cut or malformed payload is a ProtocolError.
[[nodiscard]] OVDictionary decodePairs(std::string_view payload);
// The whole frame for a payload; a ProtocolError when it would exceed the frame bound.
[[nodiscard]] std::string frame(std::int64_t command, std::string_view payload);

struct Frame {
    std::int64_t command = 0;
    OVDictionary pairs;
};

// Splits a byte stream into frames. Bytes may arrive in any chunks; at most one frame's bytes
// are held. After a ProtocolError the reader is spent: the stream cannot be resynchronised.
class FrameReader {
public:
    // The frames completed by these bytes, in order.
    [[nodiscard]] std::vector<Frame> feed(std::string_view bytes);
    [[nodiscard]] std::size_t bufferedBytes() const noexcept { return myBuffer.size(); }

private:
    // Reads what can be read from myPosition; returns true when a frame was completed.
    bool advance(std::vector<Frame>& done);
    bool readCommand();
    // Reads one pair or the terminator at a pair boundary; false when more bytes are needed.
    bool readPairOrEnd(bool& ended);

    std::string myBuffer;
    std::size_t myPosition = 0;
    bool myInPairs = false;
    bool myFailed = false;
    Frame myFrame;
    std::size_t myPairCount = 0;
};

} // namespace LinkWire
