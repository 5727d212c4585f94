// The POP3 reply reader on its own: replies fed whole, byte by byte and in odd pieces read the
// same; hostile replies end in a protocol error, never in an overrun or a half reply.
#include "retrieval/mailtexts.h"
#include "retrieval/pop3reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = OVPop3Reader::Kind;
using namespace std::string_view_literals;

// Feeds the bytes in pieces of the given size and reads the one reply they make.
std::optional<OVPop3Reply> readInPieces(Kind kind, const std::string& bytes, std::size_t piece,
                                        std::size_t bodyLimit = OVPop3Reader::kMaxMessage) {
    OVPop3Reader reader;
    // The reader is told which kind of reply to read and its body limit before any byte arrives;
    // the limit defaults to the reader's own largest message size.
    reader.expect(kind, bodyLimit);
    std::optional<OVPop3Reply> reply;
    // Each pass hands over at most piece bytes, and substr clips the last piece, so 20 bytes in
    // pieces of 7 arrive as 7, 7 and 6.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // Checked before each feed: a reply already read here means the reader finished before its
        // last byte, which fails the test.
        EXPECT_FALSE(reply) << "a reply came before its last byte";
        reader.feed(std::string_view(bytes).substr(at, piece));
        // next() is polled after every piece, so the returned reply is the one that appeared on
        // the final piece; a reader that finished only on a later poll would return nothing.
        reply = reader.next();
    }
    return reply;
}

// Sizes 1, 2, 3 and 7 split CRLF pairs and the dot terminator at many offsets, while 64 and the
// whole length cover reads in few pieces or one; for "+OK\r\n" the last size is 5.
std::vector<std::size_t> pieceSizes(const std::string& bytes) {
    return {1, 2, 3, 7, 64, bytes.size()};
}

// One expected reply: the bytes fed and the kind asked for, then the ok flag, the status line
// without its line ending and the body the reader must yield.
struct ReplyCase {
    const char* name;
    Kind kind;
    std::string bytes;
    bool ok;
    std::string statusLine;
    std::string body;
};

TEST(Pop3Reader, RepliesReadTheSameInAnyPieces) {
    // Status lines lose their line ending. Multi-line bodies keep each line's own ending, bare LF
    // included, but lose the status line and the dot line, and a doubled leading dot comes back
    // single. A negative status ends even a multi-line reply.
    const std::vector<ReplyCase> cases = {
        {"greeting", Kind::Status, "+OK Dovecot ready.\r\n", true, "+OK Dovecot ready.", ""},
        {"bare +OK", Kind::Status, "+OK\r\n", true, "+OK", ""},
        {"negative", Kind::Status, "-ERR [AUTH] Authentication failed.\r\n", false,
         "-ERR [AUTH] Authentication failed.", ""},
        {"negative ends a multi-line reply", Kind::MultiLine, "-ERR no such message\r\n", false,
         "-ERR no such message", ""},
        {"dot-stuffed body", Kind::MultiLine, "+OK 20 octets\r\nA: b\r\n\r\n..\r\n..x\r\n.\r\n",
         true, "+OK 20 octets", "A: b\r\n\r\n.\r\n.x\r\n"},
        {"bare line feeds kept", Kind::MultiLine, "+OK\nline\n.\n", true, "+OK", "line\n"},
        {"empty body", Kind::MultiLine, "+OK\r\n.\r\n", true, "+OK", ""},
        {"capabilities", Kind::MultiLine, "+OK\r\nUIDL\r\nSTLS\r\n.\r\n", true, "+OK",
         "UIDL\r\nSTLS\r\n"},
        {"AUTH accepted", Kind::Sasl, "+OK Logged in.\r\n", true, "+OK Logged in.", ""},
        {"AUTH refused", Kind::Sasl, "-ERR [AUTH] no\r\n", false, "-ERR [AUTH] no", ""},
        {"SASL challenge", Kind::Sasl, "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", false,
         "+ eyJzdGF0dXMiOiI0MDEifQ==", ""},
        {"empty SASL challenge", Kind::Sasl, "+\r\n", false, "+", ""},
    };
    for (const ReplyCase& c : cases) {
        for (const std::size_t piece : pieceSizes(c.bytes)) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const auto reply = readInPieces(c.kind, c.bytes, piece);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->ok, c.ok);
            EXPECT_EQ(reply->statusLine, c.statusLine);
            EXPECT_EQ(reply->body, c.body);
            // challenge is expected only for a Sasl reply that starts with '+' and is not ok, that
            // is "+ ..." and a bare "+"; "+OK" to AUTH is ok and no challenge.
            EXPECT_EQ(reply->challenge,
                      c.kind == Kind::Sasl && c.statusLine.starts_with('+') && !reply->ok);
        }
    }
}

TEST(Pop3Reader, ListThenUidlInTwoParts) {
    OVPop3Reader reader;
    // One reader serves two commands in turn: once the LIST reply is taken, expect switches it to
    // UIDL.
    reader.expect(Kind::List);
    reader.feed("+OK 2 messages\r\n1 120\r\n2 3000\r\n.\r\n");
    const auto list = reader.next();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].number, 1);
    EXPECT_EQ(list->entries[0].size, 120);
    EXPECT_EQ(list->entries[1].number, 2);
    EXPECT_EQ(list->entries[1].size, 3000);

    reader.expect(Kind::Uidl);
    // The UIDL reply stops in the middle of its second line; two spaces and a tab both separate
    // number from UID, and the ':' stays part of the UID.
    reader.feed("+OK\r\n1  whqtswO00WBw418f9t5JxYwZ\r\n2\tQhdPYR:");
    EXPECT_FALSE(reader.next());
    reader.feed("00WBw1Ph7x7\r\n.\r\n");
    const auto uidl = reader.next();
    ASSERT_TRUE(uidl);
    ASSERT_EQ(uidl->entries.size(), 2u);
    EXPECT_EQ(uidl->entries[0].uid, "whqtswO00WBw418f9t5JxYwZ");
    EXPECT_EQ(uidl->entries[1].uid, "QhdPYR:00WBw1Ph7x7");
    // Once a reply is taken, next() yields nothing until another reply is expected and fed.
    EXPECT_FALSE(reader.next()) << "one reply is read once";
}

TEST(Pop3Reader, UidlLinesWithoutAUidHaveAnEmptyOne) {
    // Pieces of 5 bytes break lines at uneven points; the four lines give three entries, so the
    // empty line adds none, and "2 a b" gets an empty UID.
    const auto reply = readInPieces(Kind::Uidl, "+OK\r\n1\r\n\r\n2 a b\r\n3 c\r\n.\r\n", 5);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->entries.size(), 3u);
    EXPECT_EQ(reply->entries[0].uid, "");
    EXPECT_EQ(reply->entries[1].uid, "") << "a UID holds no space";
    EXPECT_EQ(reply->entries[2].uid, "c");
}

TEST(Pop3Reader, HostileRepliesAreProtocolErrors) {
    // The "overlong LIST line" case puts "1 " before kMaxLine digits, so that line is at least two
    // bytes over the limit before its line ending.
    const std::size_t line = OVPop3Reader::kMaxLine;
    const struct {
        const char* name;
        Kind kind;
        std::string bytes;
        // Passed to expect; the last two cases use 100, so a 200-byte body is too long whether or
        // not its line ever ends.
        std::size_t bodyLimit;
    } cases[] = {
        {"no status indicator", Kind::Status, "HELLO\r\n", OVPop3Reader::kMaxMessage},
        {"lower-case indicator", Kind::Status, "+ok\r\n", OVPop3Reader::kMaxMessage},
        {"indicator run on", Kind::Status, "+OKAY\r\n", OVPop3Reader::kMaxMessage},
        {"challenge to another command", Kind::Status, "+ abc\r\n", OVPop3Reader::kMaxMessage},
        {"challenge run on", Kind::Sasl, "+abc\r\n", OVPop3Reader::kMaxMessage},
        {"100 KiB status line", Kind::Status, "+OK " + std::string(100 * 1024, 'x'),
         OVPop3Reader::kMaxMessage},
        {"overlong LIST line", Kind::List, "+OK\r\n1 " + std::string(line, '1') + "\r\n.\r\n",
         OVPop3Reader::kMaxMessage},
        {"junk LIST number", Kind::List, "+OK\r\nx 10\r\n.\r\n", OVPop3Reader::kMaxMessage},
        {"negative LIST number", Kind::List, "+OK\r\n-1 10\r\n.\r\n", OVPop3Reader::kMaxMessage},
        {"message number 0", Kind::List, "+OK\r\n0 10\r\n.\r\n", OVPop3Reader::kMaxMessage},
        {"number too large", Kind::List, "+OK\r\n2147483648 10\r\n.\r\n",
         OVPop3Reader::kMaxMessage},
        {"size missing", Kind::List, "+OK\r\n1\r\n.\r\n", OVPop3Reader::kMaxMessage},
        {"junk size", Kind::List, "+OK\r\n1 12k\r\n.\r\n", OVPop3Reader::kMaxMessage},
        {"absurd size", Kind::List, "+OK\r\n1 99999999999999999999\r\n.\r\n",
         OVPop3Reader::kMaxMessage},
        {"duplicate LIST number", Kind::List, "+OK\r\n1 10\r\n1 20\r\n.\r\n",
         OVPop3Reader::kMaxMessage},
        {"duplicate UIDL number", Kind::Uidl, "+OK\r\n1 a\r\n1 b\r\n.\r\n",
         OVPop3Reader::kMaxMessage},
        {"message past its limit", Kind::MultiLine, "+OK\r\n" + std::string(200, 'x') + "\r\n",
         100},
        {"long unterminated message line", Kind::MultiLine, "+OK\r\n" + std::string(200, 'x'), 100},
    };
    for (const auto& c : cases) {
        // Single bytes, 4096-byte pieces and one whole feed, so the error must come whether the
        // overrun is seen at once or spread over many feeds; the 100 KiB status line has no line
        // ending and must fail on length alone.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            // The throw may come from feed or from next inside readInPieces; either counts.
            // 2147483648 is one past the largest 32-bit signed int, and twenty nines overflow 64
            // bits.
            EXPECT_THROW((void)readInPieces(c.kind, c.bytes, piece, c.bodyLimit),
                         OVPop3ProtocolError);
        }
    }
}

TEST(Pop3Reader, AMessageIsWholeOnlyAfterItsTerminator) {
    OVPop3Reader reader;
    reader.expect(Kind::MultiLine, 100);
    reader.feed("+OK\r\nSubject: x\r\n\r\nbody\r\n");
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.bodyBytes(), 20u);
    // A dot and CR without the LF is not yet the terminator, so no reply is returned.
    reader.feed(".\r");
    EXPECT_FALSE(reader.next());
    reader.feed("\n");
    const auto reply = reader.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "Subject: x\r\n\r\nbody\r\n");
}

TEST(Pop3Reader, AMessageMayFillItsLimitExactly) {
    const std::string body = std::string(98, 'x') + "\r\n";
    // The body is 98 'x' plus CRLF, 100 bytes, and the limit is exactly that size, so filling the
    // limit is allowed, unlike the 200-byte "message past its limit" case.
    const auto reply = readInPieces(Kind::MultiLine, "+OK\r\n" + body + ".\r\n", 9, body.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, body);
}

TEST(Pop3Reader, BytesNobodyAskedForAreBounded) {
    OVPop3Reader reader;
    // Fed before any expect: the bytes are held and read once the kind is set.
    reader.feed("+OK early greeting\r\n");
    reader.expect(Kind::Status);
    const auto reply = reader.next();
    ASSERT_TRUE(reply) << "bytes that came before the question belong to its answer";
    EXPECT_EQ(reply->statusLine, "+OK early greeting");
    // With nothing expected, kMaxLine + 1 bytes without a line ending throw from feed itself, so
    // unrequested input cannot grow without bound.
    EXPECT_THROW(reader.feed(std::string(OVPop3Reader::kMaxLine + 1, 'x')), OVPop3ProtocolError);
}

TEST(Pop3Reader, NumbersUidsAndShownText) {
    // Only plain decimal digits within [0, max] pass: "11" is over 10, empty and signed text fail,
    // and a 19-digit value is refused even though it is below INT64_MAX.
    EXPECT_EQ(ovPop3Number("0", 10), 0);
    EXPECT_EQ(ovPop3Number("10", 10), 10);
    EXPECT_FALSE(ovPop3Number("11", 10));
    EXPECT_FALSE(ovPop3Number("", 10));
    EXPECT_FALSE(ovPop3Number("+1", 10));
    EXPECT_FALSE(ovPop3Number("1234567890123456789", INT64_MAX));

    // A single '!' and 70 '~' pass; empty, 71 characters, a space, DEL and UTF-8 bytes fail.
    EXPECT_TRUE(ovIsValidPop3Uid("!"));
    EXPECT_TRUE(ovIsValidPop3Uid(std::string(70, '~')));
    EXPECT_FALSE(ovIsValidPop3Uid(""));
    EXPECT_FALSE(ovIsValidPop3Uid(std::string(71, 'a')));
    EXPECT_FALSE(ovIsValidPop3Uid("a b"));
    EXPECT_FALSE(ovIsValidPop3Uid("a\x7f"));
    EXPECT_FALSE(ovIsValidPop3Uid("caf\xc3\xa9"));

    // CR, LF, ESC and NUL are dropped while the printable rest of the escape sequence stays; the
    // sv literal keeps the NUL and the 'x' after it, which a plain C string would cut off.
    EXPECT_EQ(ovPrintableServerText("-ERR bad\r\n\x1b[31m\0x"sv), "-ERR bad[31mx");
    // Longer text is cut to 512 bytes.
    EXPECT_EQ(ovPrintableServerText(std::string(600, 'a')).size(), 512u);
    std::string wide = "a";
    for (int i = 0; i < 300; ++i)
        wide += "\xc3\xa9";
    // "a" plus 300 two-byte characters is 601 bytes; a cut at 512 would split a character after
    // "a" and 255 pairs, so the cut falls back to 511.
    EXPECT_EQ(ovPrintableServerText(wide).size(), 511u) << "a character is never cut in two";
}

} // namespace
