// The link's bytes: tagged values, frames and the structural reader with its bounds.
#include "link/remoteevent.h"
#include "link/wireformat.h"
#include "tests/link/linkfixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using LinkWire::FrameReader;
using LinkWire::ProtocolError;

// Wraps an event's serialized data in one frame of the event command; the named helpers keep each
// test's encode and decode down to a single call.
std::string frameOf(const OVRemoteEvent& event) {
    return LinkWire::frame(LinkWire::kEventCommand, event.data());
}

// Rebuilds an event from a frame's pairs; the event's name travels among those pairs, so
// takeNameFrom restores it as well as the parameters.
OVRemoteEvent decoded(const LinkWire::Frame& frame) {
    OVRemoteEvent event;
    event.takeNameFrom(frame.pairs);
    return event;
}

TEST(LinkWire, ValueTableRoundTripsAndTheSendersEventKeepsNoNamePair) {
    const OVRemoteEvent sent = LinkPeerTable::event();
    FrameReader reader;
    // The whole frame in one feed must come out as exactly one frame, with no byte left over, as
    // the final check confirms.
    const auto frames = reader.feed(frameOf(sent));
    ASSERT_EQ(frames.size(), 1u);
    LinkTest::expectValueTable(decoded(frames[0]));
    // Framing reads the event and does not change it: the name pair is added only on the wire,
    // never to the sender's copy.
    EXPECT_FALSE(sent.hasNamedParameter(LinkWire::kNameKey));
    EXPECT_EQ(reader.bufferedBytes(), 0u);
}

TEST(LinkWire, KnownBytesOfEachTag) {
    OVDictionary pairs;
    pairs.setValue("i", -2);
    pairs.setValue("d", 2.75);
    pairs.setValue("b", true);
    pairs.setValue("s", "xy");
    std::string bytes;
    // Pairs are appended in the order the dictionary was filled, so the expected bytes follow that
    // order.
    LinkWire::appendPairs(bytes, pairs);
    const std::string expected("\x08\0\0\0\x01i\x02\xff\xff\xff\xfe"
                               "\x08\0\0\0\x01"
                               "d\x05\0\0\0\x02"
                               "\x08\0\0\0\x01"
                               "b\x0b\x01"
                               "\x08\0\0\0\x01s\x08\0\0\0\x02xy",
                               43);
    EXPECT_EQ(bytes, expected);
    // A frame begins with its command number in decimal followed by a colon, even when the payload
    // is empty.
    EXPECT_EQ(LinkWire::frame(112168, "").substr(0, 7), "112168:");
}

TEST(LinkWire, UnknownTagsAndColoursReadAsAbsentValues) {
    // key "c" with a colour, key "u" with tag 3 (no data), then key "k" = 1
    const std::string payload("\x08\0\0\0\x01"
                              "c\x10\x01\x02\x03"
                              "\x08\0\0\0\x01u\x03"
                              "\x08\0\0\0\x01k\x02\0\0\0\x01",
                              28);
    // Skipped values must not lose the reader's place: the pair after them still has to decode to
    // 1.
    const OVDictionary pairs = LinkWire::decodePairs(payload);
    EXPECT_FALSE(pairs.hasKey("c"));
    EXPECT_FALSE(pairs.hasKey("u"));
    EXPECT_EQ(pairs.value("k"), 1);
}

TEST(LinkWire, TwoFramesInOneChunkAndOneFrameByteByByte) {
    OVRemoteEvent first("First");
    first.addNamedParameter("text", LinkPeerTable::awkwardText());
    OVRemoteEvent second("Second");
    second.addNamedParameter("code", 805);
    const std::string both = frameOf(first) + frameOf(second);

    FrameReader reader;
    const auto frames = reader.feed(both);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(decoded(frames[0]).getNamedParameter("text"), LinkPeerTable::awkwardText());
    EXPECT_EQ(decoded(frames[1]).name(), "Second");

    FrameReader slow;
    std::vector<LinkWire::Frame> got;
    // Feeding one byte at a time checks that a frame split anywhere, even inside a length or a
    // tag, is held until it is complete and then decoded exactly as from one chunk.
    for (const char byte : both) {
        for (auto& frame : slow.feed(std::string_view(&byte, 1)))
            got.push_back(std::move(frame));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(decoded(got[0]).getNamedParameter("text"), LinkPeerTable::awkwardText());
    EXPECT_EQ(decoded(got[1]).getNamedParameter("code"), 805);
}

TEST(LinkWire, BrokenStreamsAreErrorsWithoutHoldingMoreThanOneFrame) {
    const std::string terminator(LinkWire::kTerminator);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case must raise ProtocolError on its first feed, which covers bad lengths, unknown
    // commands, text that is not the format at all and misplaced line feeds.
    const std::vector<Case> cases = {
        {"a length of 0x7FFFFFFF", std::string("112168:\x08\x7f\xff\xff\xff", 12)},
        {"a negative length", std::string("112168:\x08\xff\xff\xff\xff", 12)},
        {"an unknown command", "112169:" + terminator},
        {"an over-long command number", "12345678901:"},
        {"garbage", "GET / HTTP/1.0\r\n\r\n"},
        {"no command number", ":" + terminator},
        {"a stray line feed", "112168:\nxyz"},
        {"a cut terminator", "112168:\n-OX"},
        {"a line feed after a pair", std::string("112168:\x08\0\0\0\x01k\x0b\x01\n\n", 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader reader;
        EXPECT_THROW((void)reader.feed(c.bytes), ProtocolError);
        // A failed feed drops everything it had buffered rather than keeping a partial frame.
        EXPECT_EQ(reader.bufferedBytes(), 0u);
        // A reader that has thrown stays failed: even a harmless next byte is refused, so a caller
        // cannot resume in the middle of a broken stream.
        EXPECT_THROW((void)reader.feed("1"), ProtocolError); // spent
    }
}

TEST(LinkWire, SeventeenMebibytesWithoutATerminatorStopAtTheBound) {
    // A text whose declared length fits, and then more bytes than a frame may hold.
    FrameReader reader;
    std::string start("112168:\x08\0\0\0\0", 12);
    // The declared length leaves room for the 12 header bytes, so the header alone stays within
    // kMaxFrameBytes and the length is accepted.
    const std::uint32_t length = LinkWire::kMaxFrameBytes - 12;
    for (int i = 0; i < 4; ++i)
        start[8 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    EXPECT_TRUE(reader.feed(start).empty());
    const std::string chunk(1024 * 1024, 'x');
    int fed = 0;
    try {
        for (; fed < 17; ++fed) {
            (void)reader.feed(chunk);
            // The buffer must never grow past the frame bound between feeds, however much input
            // arrives.
            EXPECT_LE(reader.bufferedBytes(), LinkWire::kMaxFrameBytes);
        }
        FAIL() << "17 MiB were taken";
    } catch (const ProtocolError&) {
        EXPECT_EQ(fed, 15); // the 16th mebibyte passes the bound by the frame's first 12 bytes
    }
    EXPECT_EQ(reader.bufferedBytes(), 0u);
}

TEST(LinkWire, TooManyPairsAndTooLargeEventsAreRefused) {
    std::string payload;
    // Runs kMaxPairs + 1 times, one pair more than allowed, so the limit is reached even though no
    // pair is kept.
    for (std::size_t i = 0; i <= LinkWire::kMaxPairs; ++i)
        payload += std::string("\x03\x03", 2); // null keys and values: nothing kept, all counted
    EXPECT_THROW((void)LinkWire::decodePairs(payload), ProtocolError);

    OVRemoteEvent large("Large");
    // The text alone is as long as the whole frame bound, so building the frame must throw rather
    // than produce an oversized frame.
    large.addNamedParameter("text", std::string(LinkWire::kMaxFrameBytes, 'x'));
    EXPECT_THROW((void)frameOf(large), ProtocolError);
}

TEST(RAMDictionary, DataRoundTripsAndBadDataLeavesItEmpty) {
    RAMDictionary dictionary;
    dictionary.setValue("Code", 801);
    dictionary.setValue("text", "x");
    // The copy is built from the serialized bytes; the lookups below use a different letter case,
    // so keys must match regardless of case.
    const RAMDictionary copy(dictionary.data());
    EXPECT_EQ(copy.value("code"), 801);
    EXPECT_EQ(copy.value("TEXT"), "x");

    RAMDictionary broken;
    broken.setValue("kept", 1);
    // The payload is cut short of the length it declares.
    EXPECT_THROW(broken.setData(std::string("\x08\0\0\0\x05"
                                            "ab",
                                            7)),
                 ProtocolError);
    // A failed setData leaves the dictionary empty, dropping even the pair that was set before the
    // call.
    EXPECT_TRUE(broken.isEmpty());
}

} // namespace
