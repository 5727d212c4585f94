/*
 * Encodes dictionaries as tagged key and value pairs and reads them back, either from one whole
 * payload or incrementally from a byte stream. appendPairs drops pairs whose value has no wire
 * form, and frame wraps a payload with the command number and kTerminator. Cursor reads one tagged
 * value at a time and rewinds when the bytes run out. This lets FrameReader keep a partial frame,
 * resume at myPosition on the next feed, and see a line feed as the terminator only where a pair
 * would begin.
 */
#include "link/wireformat.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace LinkWire {

namespace {

// The buffer is emptied of completed frames after every slice, so it holds at most one unfinished
// frame plus one slice.
constexpr std::size_t kSliceBytes = 64 * 1024;

// Big-endian: 258 becomes the bytes 00 00 01 02 and -1 becomes FF FF FF FF.
void appendInt32(std::string& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Drops the fraction toward zero and clamps to int32: 3.9 gives 3, -3.9 gives -3, 1e12 gives
// 2147483647, and NaN, which clamp cannot order, gives 0.
std::int32_t saturated(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), kMin, kMax));
}

// Tag, 32-bit length, then the raw bytes. The bound check keeps the length cast in range, since
// kMaxFrameBytes fits in int32.
void appendString(std::string& out, std::string_view text) {
    if (text.size() > kMaxFrameBytes)
        throw ProtocolError("a text of " + std::to_string(text.size()) +
                            " bytes exceeds the link's frame bound");
    out.push_back(static_cast<char>(kString));
    appendInt32(out, static_cast<std::int32_t>(text.size()));
    out.append(text);
}

// Appends the tagged value; false when the value does not travel.
bool appendValue(std::string& out, const OVVariant& value) {
    switch (value.type()) {
    case OVVariant::Type::Boolean:
        out.push_back(static_cast<char>(kBoolean));
        out.push_back(value.toBool() ? 1 : 0);
        return true;
    // Values outside int32 travel as decimal text and so read back as strings: 5000000000 arrives
    // as "5000000000".
    case OVVariant::Type::Integer: {
        const std::int64_t number = value.toInt64();
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            appendString(out, std::to_string(number));
            return true;
        }
        out.push_back(static_cast<char>(kInteger));
        appendInt32(out, static_cast<std::int32_t>(number));
        return true;
    }
    case OVVariant::Type::Double:
        out.push_back(static_cast<char>(kDouble));
        appendInt32(out, saturated(value.toDouble()));
        return true;
    case OVVariant::Type::String:
        appendString(out, value.toString());
        return true;
    case OVVariant::Type::Date: {
        const OVDate date = value.toDate();
        if (!date.isValid())
            return false;
        out.push_back(static_cast<char>(kDate));
        appendInt32(out, saturated(static_cast<double>(date.totalSeconds())));
        return true;
    }
    // Returning false makes appendPairs cut the key it has already written back off.
    default:
        return false;
    }
}

enum class Read { Done, NeedMore };

// Reads tagged values from a frame's bytes without consuming them until a whole value is there.
struct Cursor {
    std::string_view bytes;
    std::size_t position;

    [[nodiscard]] bool has(std::size_t count) const { return bytes.size() - position >= count; }

    std::int32_t int32() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 8) | static_cast<std::uint8_t>(bytes[position++]);
        return static_cast<std::int32_t>(bits);
    }

    // Peeks at the tag, so NeedMore leaves position on it. Integer, double and date share a 4-byte
    // body, so doubles read back as integers and dates come from Unix seconds.
    Read value(OVVariant& out) {
        if (!has(1))
            return Read::NeedMore;
        const auto tag = static_cast<std::uint8_t>(bytes[position]);
        switch (tag) {
        case kInteger:
        case kDouble:
        case kDate: {
            if (!has(5))
                return Read::NeedMore;
            ++position;
            const std::int32_t number = int32();
            out = tag == kDate ? OVVariant(OVDate(QDateTime::fromSecsSinceEpoch(number)))
                               : OVVariant(number);
            return Read::Done;
        }
        case kString:
            return string(out);
        case kBoolean:
            if (!has(2))
                return Read::NeedMore;
            // Only the byte value 1 reads as true.
            out = bytes[position + 1] == 1;
            position += 2;
            return Read::Done;
        case kColour:
            if (!has(4))
                return Read::NeedMore;
            out = nullptr;
            position += 4;
            return Read::Done;
        default:
            // Kinds that carry no data here read back as null.
            out = nullptr;
            ++position;
            return Read::Done;
        }
    }

    // The five-byte header is consumed only together with the whole body; otherwise position
    // rewinds to the tag at start.
    Read string(OVVariant& out) {
        if (!has(5))
            return Read::NeedMore;
        const std::size_t start = position;
        ++position;
        const std::int32_t length = int32();
        // Checked before anything waits for or holds the text.
        if (length < 0 || static_cast<std::size_t>(length) > kMaxFrameBytes - position)
            throw ProtocolError("a text length of " + std::to_string(length) +
                                " exceeds the link's frame bound");
        if (!has(static_cast<std::size_t>(length))) {
            position = start;
            return Read::NeedMore;
        }
        out = std::string(bytes.substr(position, static_cast<std::size_t>(length)));
        position += static_cast<std::size_t>(length);
        return Read::Done;
    }

    // One key and its value; the position moves only when both are whole.
    Read pair(std::string& key, OVVariant& value) {
        const std::size_t start = position;
        OVVariant keyValue;
        if (this->value(keyValue) == Read::NeedMore || this->value(value) == Read::NeedMore) {
            position = start;
            return Read::NeedMore;
        }
        // A key of another type becomes its toString text. A null key, from an unknown tag or a
        // colour, forces a null value, so store drops the pair.
        key = keyValue.isNull() ? std::string() : keyValue.toString();
        if (keyValue.isNull())
            value = nullptr;
        return Read::Done;
    }
};

// Dropped null pairs count too, so a frame of 10001 null pairs still fails.
void store(OVDictionary& pairs, std::size_t& count, std::string key, OVVariant value) {
    if (++count > kMaxPairs)
        throw ProtocolError("more than " + std::to_string(kMaxPairs) + " pairs in one frame");
    if (!value.isNull())
        pairs.setValue(key, std::move(value));
}

[[noreturn]] void strayLineFeed() {
    throw ProtocolError("a line feed where a pair or the frame's end should begin");
}

} // namespace

// When a value has no wire form, out is cut back to start, so no key is left without its value.
void appendPairs(std::string& out, const OVDictionary& pairs) {
    for (const auto& [key, value] : pairs) {
        const std::size_t start = out.size();
        appendString(out, key);
        if (!appendValue(out, value))
            out.resize(start);
    }
}

// Needs the whole payload. A line feed where a pair begins is an error, not a terminator, and any
// NeedMore means the bytes were cut.
OVDictionary decodePairs(std::string_view payload) {
    if (payload.size() > kMaxFrameBytes)
        throw ProtocolError("a payload exceeds " + std::to_string(kMaxFrameBytes) + " bytes");
    OVDictionary pairs;
    std::size_t count = 0;
    Cursor cursor{payload, 0};
    while (cursor.position < payload.size()) {
        if (payload[cursor.position] == '\n')
            strayLineFeed();
        std::string key;
        OVVariant value;
        if (cursor.pair(key, value) == Read::NeedMore)
            throw ProtocolError("the payload ends inside a value");
        store(pairs, count, std::move(key), std::move(value));
    }
    return pairs;
}

// Command 7 and payload P give "7:", then P, then kTerminator. The check counts prefix and
// terminator, so the whole frame stays within kMaxFrameBytes.
std::string frame(std::int64_t command, std::string_view payload) {
    std::string out = std::to_string(command);
    out.push_back(':');
    if (out.size() + payload.size() + kTerminator.size() > kMaxFrameBytes)
        throw ProtocolError("an event of " + std::to_string(payload.size()) +
                            " bytes exceeds the link's frame bound");
    out.reserve(out.size() + payload.size() + kTerminator.size());
    out.append(payload);
    out.append(kTerminator);
    return out;
}

std::vector<Frame> FrameReader::feed(std::string_view bytes) {
    if (myFailed)
        throw ProtocolError("the link's stream broke off earlier");
    std::vector<Frame> done;
    try {
        while (!bytes.empty()) {
            // room reaches 0 only when one unfinished frame already fills kMaxFrameBytes, since
            // advance erases each completed frame.
            const std::size_t room = kMaxFrameBytes - myBuffer.size();
            if (room == 0)
                throw ProtocolError("a frame exceeds " + std::to_string(kMaxFrameBytes) + " bytes");
            const std::size_t slice = std::min({bytes.size(), room, kSliceBytes});
            myBuffer.append(bytes.substr(0, slice));
            bytes.remove_prefix(slice);
            while (advance(done)) {
            }
        }
    } catch (...) {
        // The reader is spent: its buffer is freed and every later feed throws at once.
        myFailed = true;
        myBuffer.clear();
        myBuffer.shrink_to_fit();
        throw;
    }
    return done;
}

// Resumes where the last call stopped. The command is read once per frame, then each pair is
// stored into myFrame as soon as it is whole. Only the terminator erases the frame's bytes and
// resets the state for the next frame.
bool FrameReader::advance(std::vector<Frame>& done) {
    if (!myInPairs && !readCommand())
        return false;
    bool ended = false;
    while (readPairOrEnd(ended)) {
        if (!ended)
            continue;
        done.push_back(std::move(myFrame));
        myBuffer.erase(0, myPosition);
        myFrame = {};
        myPosition = 0;
        myPairCount = 0;
        myInPairs = false;
        return true;
    }
    return false;
}

// Checks the digits buffered so far even before a colon arrives, so garbage fails without waiting:
// "12a" fails at once, and "12345678901" with no colon fails on its eleventh digit.
bool FrameReader::readCommand() {
    const std::size_t colon = myBuffer.find(':');
    const std::size_t digits = std::min(colon, myBuffer.size());
    for (std::size_t i = 0; i < digits; ++i) {
        if (myBuffer[i] < '0' || myBuffer[i] > '9')
            throw ProtocolError("a frame that does not begin with a command number");
    }
    if (digits > kMaxCommandDigits)
        throw ProtocolError("a command number of more than " + std::to_string(kMaxCommandDigits) +
                            " digits");
    if (colon == std::string::npos)
        return false;
    if (digits == 0)
        throw ProtocolError("a frame without a command number");
    // At most ten digits, so the number always fits in int64.
    std::from_chars(myBuffer.data(), myBuffer.data() + digits, myFrame.command);
    if (myFrame.command != kEventCommand)
        throw ProtocolError("unknown command " + std::to_string(myFrame.command));
    myPosition = colon + 1;
    myInPairs = true;
    return true;
}

bool FrameReader::readPairOrEnd(bool& ended) {
    if (myPosition >= myBuffer.size())
        return false;
    // A line feed is only a candidate terminator: with "\n-O" buffered it waits for more bytes,
    // with "\nX" it fails, and only the whole kTerminator ends the frame.
    if (myBuffer[myPosition] == '\n') {
        const std::string_view rest = std::string_view(myBuffer).substr(myPosition);
        const std::size_t compared = std::min(rest.size(), kTerminator.size());
        if (rest.substr(0, compared) != kTerminator.substr(0, compared))
            strayLineFeed();
        if (compared < kTerminator.size())
            return false;
        myPosition += kTerminator.size();
        ended = true;
        return true;
    }
    // Cursor works on a copy of myPosition, so a pair cut short leaves the reader at the pair's
    // start for the next feed.
    Cursor cursor{myBuffer, myPosition};
    std::string key;
    OVVariant value;
    if (cursor.pair(key, value) == Read::NeedMore)
        return false;
    myPosition = cursor.position;
    store(myFrame.pairs, myPairCount, std::move(key), std::move(value));
    return true;
}

} // namespace LinkWire
