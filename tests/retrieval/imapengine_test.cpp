// The IMAP engine apart from any socket: command text and argument encoding, the tokenizer, the
// response parser with its literals, the reading loop's bounds and the sequences.
#include "retrieval/imapprotocol.h"
#include "retrieval/imapreader.h"
#include "retrieval/imapsequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string afterTag(const IMAPCommand& command) {
    const std::string text = command.Text();
    return text.substr(command.Tag().size() + 1);
}

TEST(IMAPCommandText, RangesArgumentsAndData) {
    const struct {
        std::int64_t start, end;
        std::string data;
        std::string expected;
    } cases[] = {
        {3, 3, "", "FETCH 3 (FLAGS)\r\n"},
        {1, 7, "", "FETCH 1:7 (FLAGS)\r\n"},
        {0, 0, "", "FETCH (FLAGS)\r\n"},
        {0, 0, "hello", "FETCH (FLAGS) {5}\r\nhello\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const IMAPCommand command("FETCH", c.start, c.end, c.data, {"(FLAGS)"});
        // A FETCH without a UID is ignored. The one for message 2 that carries UID 8 is kept, even
        // though its attributes come in a different order.
        EXPECT_EQ(afterTag(command), c.expected);
    }
}

TEST(IMAPCommandText, StringsAreQuotedOrSentAsLiteralsAfterTheContinuation) {
    IMAPCommand login("LOGIN", 0, 0, "", {});
    ASSERT_TRUE(login.addString("ann"));
    ASSERT_TRUE(login.addString("p a\"s\\s"));
    // A tagged response with another tag neither completes nor fails the sequence. Only its own
    // tag's NO ends it as failed, keeping the server's text.
    EXPECT_EQ(afterTag(login), "LOGIN \"ann\" \"p a\\\"s\\\\s\"\r\n");
    EXPECT_EQ(login.pieces(false).size(), 1u);

    IMAPCommand eightBit("LOGIN", 0, 0, "", {});
    ASSERT_TRUE(eightBit.addString("ann"));
    ASSERT_TRUE(eightBit.addString("p\xc3\xa4ss"));
    EXPECT_EQ(
        eightBit.pieces(false),
        (std::vector<std::string>{eightBit.Tag() + " LOGIN \"ann\" {5}\r\n", "p\xc3\xa4ss\r\n"}));
    EXPECT_EQ(eightBit.pieces(true),
              std::vector<std::string>{eightBit.Tag() + " LOGIN \"ann\" {5+}\r\np\xc3\xa4ss\r\n"});
    eightBit.setSecret(true);
    EXPECT_EQ(eightBit.logText().find("p\xc3\xa4ss"), std::string::npos);
    EXPECT_EQ(eightBit.logText().find("ann"), std::string::npos);

    for (const std::string& bad :
         {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        IMAPCommand refused("LOGIN", 0, 0, "", {});
        EXPECT_FALSE(refused.addString(bad));
    }
}

TEST(IMAPCommandText, TagsComeFromOneCounterWhicheverConnectionSends) {
    const long long first = std::stoll(IMAPCommand().Tag());
    std::string last;
    // Forty more commands from two clients' sequences in turn.
    for (int i = 0; i < 20; ++i) {
        IMAPCommandSequence one("NOOP", IMAPCommand("NOOP", 0, 0, "", {}));
        IMAPCommandSequence two("NOOP", IMAPCommand("NOOP", 0, 0, "", {}));
        (void)one.getCommand();
        last = two.getCommand()->Tag();
    }
    EXPECT_EQ(last, std::to_string(first + 40)); // "41" in a program whose first command it was
}

// Every response in the text, fed in pieces of that size.
std::vector<IMAPResponse> readAll(const std::string& text, std::size_t piece = 1 << 20) {
    IMAPReader reader;
    std::vector<IMAPResponse> responses;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        reader.feed(std::string_view(text).substr(at, piece));
        while (auto response = reader.next())
            responses.push_back(std::move(*response));
    }
    return responses;
}

TEST(IMAPResponseParse, TheLinesOfTheConversation) {
    auto r = readAll("* 1 FETCH (UID 101 FLAGS (\\Seen) RFC822.SIZE 2040)\r\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].Untagged);
    EXPECT_EQ(r[0].Number, 1);
    EXPECT_EQ(r[0].Command, "FETCH");
    EXPECT_EQ(r[0].Data("UID"), "101");
    EXPECT_EQ(r[0].Data("flags"), "\\Seen");
    EXPECT_EQ(r[0].Data("RFC822.SIZE"), "2040");

    r = readAll("* 12 EXISTS\r\n7 NO [TRYCREATE] no such mailbox\r\n+ go ahead\r\n");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].Number, 12);
    EXPECT_EQ(r[0].Command, "EXISTS");
    EXPECT_EQ(r[1].Tag, "7");
    EXPECT_EQ(r[1].Command, "NO");
    EXPECT_EQ(r[1].Text, "[TRYCREATE] no such mailbox");
    EXPECT_TRUE(r[1].Unsuccessful());
    EXPECT_TRUE(r[2].Continuation);
    EXPECT_EQ(r[2].Text, "go ahead");

    r = readAll("* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* BYE Logging out\r\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Data("UIDVALIDITY"), "3857529045");
    EXPECT_EQ(r[1].Command, "BYE");
    EXPECT_EQ(r[1].Text, "Logging out");
}

TEST(IMAPResponseParse, QuotedStringsKeepSpacesAndEscapes) {
    IMAPTokenizer tokens;
    tokens.parseText(R"(* LIST "a b" "q\"x\\" (x "y)z") BODY[HEADER.FIELDS (A B)])");
    ASSERT_EQ(tokens.tokenCount(), 6u);
    EXPECT_EQ(tokens.getToken(2), "\"a b\"");
    EXPECT_EQ(ovIMAPUnquoted(tokens.getToken(3)), "q\"x\\");
    EXPECT_EQ(tokens.getToken(4), "(x \"y)z\")");
    EXPECT_EQ(tokens.getToken(5), "BODY[HEADER.FIELDS (A B)]");
    EXPECT_EQ(IMAPTokenizer::stripString("(a)"), "a");
    EXPECT_EQ(IMAPTokenizer::stripString("{12}"), "12");
    EXPECT_EQ(IMAPTokenizer::stripString("(x {12}"), "x {12}");
    EXPECT_TRUE(IMAPTokenizer::isAtom("(a"));
    EXPECT_FALSE(IMAPTokenizer::isAtom("a("));
}

TEST(IMAPResponseParse, LiteralsCompleteOnlyAfterTheClosingLineInAnyPieces) {
    const std::string header(342, 'h');
    const std::string text = std::string(1199, 't') + ")";
    const std::string wire = "* 3 FETCH (UID 9 BODY[HEADER] {342}\r\n" + header +
                             " BODY[TEXT] {1200}\r\n" + text + ")\r\n4 OK done\r\n";
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), wire.size()}) {
        SCOPED_TRACE(piece);
        const auto r = readAll(wire, piece);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].Data("UID"), "9");
        EXPECT_EQ(r[0].Data("BODY[HEADER]"), header);
        EXPECT_EQ(r[0].Data("BODY[TEXT]"), text);
        EXPECT_EQ(r[1].Tag, "4");
    }
    IMAPReader reader;
    reader.feed("* 3 FETCH (UID 9 BODY[] {5}\r\nab");
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.literalBytes(), 2u);
    reader.feed("cde)\r\n* 4 EXI");
    const auto whole = reader.next();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->Data("BODY[]"), "abcde");
    EXPECT_FALSE(reader.next()) << "data ending mid-line waits for its line end";
    reader.feed("STS\r\n");
    EXPECT_EQ(reader.next()->Command, "EXISTS");
}

TEST(IMAPResponseParse, OverABoundTheReaderRaises) {
    const struct {
        const char* name;
        std::string wire;
    } cases[] = {
        {"1 MiB without a line end", std::string(1 << 20, 'x')},
        {"a line of 64 KiB and one", std::string(64 * 1024 + 1, 'x') + "\r\n"},
        {"a literal of 2^40 bytes", "* 1 FETCH (BODY[] {1099511627776}\r\n"},
        {"a literal one byte over 64 MiB", "* 1 FETCH (BODY[] {67108865}\r\n"},
        {"10,000 parentheses", "* 1 FETCH " + std::string(10000, '(') + "\r\n"},
        {"a message number over 32 bits", "* 4294967296 EXISTS\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW((void)readAll(c.wire, 4096), OVIMAPProtocolError);
    }
    EXPECT_EQ(readAll("* 1 FETCH " + std::string(64, '(') + "\r\n").size(), 1u);
    EXPECT_EQ(ovIMAPNumber("4294967295"), 4294967295LL);
    EXPECT_FALSE(ovIMAPNumber("-1"));
    EXPECT_FALSE(ovIMAPNumber("12a"));
}

IMAPResponsePtr parsed(const std::string& line) {
    auto response = std::make_shared<IMAPResponse>();
    response->Parse(line);
    return response;
}

TEST(IMAPSequences, ListSelectsThenFetchesByUidOnlyWhenMessagesExist) {
    for (const int exists : {0, 2}) {
        SCOPED_TRACE(exists);
        IMAPListSequence list;
        const auto select = list.getCommand();
        ASSERT_TRUE(select);
        EXPECT_EQ(afterTag(*select), "SELECT \"INBOX\"\r\n");
        std::optional<IMAPCommand> next;
        EXPECT_FALSE(list.processResponse(parsed("* " + std::to_string(exists) + " EXISTS"), next));
        EXPECT_FALSE(list.processResponse(parsed("* OK [UIDVALIDITY 77] ok"), next));
        const bool fetches = list.processResponse(parsed(select->Tag() + " OK done"), next);
        EXPECT_EQ(fetches, exists > 0);
        EXPECT_EQ(list.Complete(), exists == 0);
        EXPECT_EQ(list.result().UIDValidity, 77);
        if (!fetches)
            continue;
        EXPECT_EQ(afterTag(*next), "UID FETCH 1:* (UID FLAGS RFC822.SIZE)\r\n");
        const std::string tag = next->Tag();
        EXPECT_FALSE(
            list.processResponse(parsed("* 1 FETCH (UID 5 FLAGS () RFC822.SIZE 10)"), next));
        EXPECT_FALSE(list.processResponse(parsed("* 2 FETCH (FLAGS (\\Seen))"), next));
        EXPECT_FALSE(
            list.processResponse(parsed("* 2 FETCH (UID 8 RFC822.SIZE 20 FLAGS (\\Seen))"), next));
        EXPECT_FALSE(list.processResponse(parsed(tag + " OK done"), next));
        EXPECT_TRUE(list.Complete());
        EXPECT_FALSE(list.Failed());
        EXPECT_EQ(list.result().UIDs, (std::vector<std::string>{"5", "8"}));
        EXPECT_EQ(list.result().Sizes, (std::vector<std::string>{"10", "20"}));
    }
}

TEST(IMAPSequences, AFailedCommandFailsItsSequenceAndOtherTagsAreDropped) {
    IMAPCommandSequence login("LOGIN", IMAPCommand("LOGIN", 0, 0, "", {}));
    const auto command = login.getCommand();
    std::optional<IMAPCommand> next;
    EXPECT_FALSE(login.processResponse(parsed("999999 OK not ours"), next));
    EXPECT_FALSE(login.Complete());
    EXPECT_FALSE(
        login.processResponse(parsed(command->Tag() + " NO [AUTHENTICATIONFAILED] no"), next));
    EXPECT_TRUE(login.Complete());
    EXPECT_TRUE(login.Failed());
    EXPECT_EQ(login.commandResponse()->Text, "[AUTHENTICATIONFAILED] no");
}

TEST(IMAPSequences, UidSetsAreWrittenAsRanges) {
    EXPECT_EQ(ovIMAPUidSet({1, 2, 3, 7, 9, 10}), "1:3,7,9:10");
    EXPECT_EQ(ovIMAPUidSet({4}), "4");
}

TEST(IMAPPicture, OnlyMessagesWithAValidUidAndSizeEnterIt) {
    MailboxData data;
    data.UIDValidity = 42;
    const struct {
        std::int64_t number;
        std::string uid, size;
        bool kept;
    } rows[] = {
        {1, "7", "100", true},        {2, "", "100", false},
        {3, "0", "100", false},       {4, "x9", "100", false},
        {5, "11", "", false},         {6, "7", "100", false}, // a UID twice
        {7, "12", "67108865", false}, {8, "4294967295", "67108864", true},
    };
    for (const auto& row : rows) {
        data.Numbers.push_back(row.number);
        data.UIDs.push_back(row.uid);
        data.Sizes.push_back(row.size);
        data.Flags.emplace_back();
    }
    std::vector<std::string> warnings;
    const auto picture = ovIMAPPicture(data, warnings);
    EXPECT_EQ(picture->UIDsAll(), (std::vector<std::string>{"7", "4294967295"}));
    EXPECT_EQ(picture->MailMessage("4294967295")->index, 8);
    EXPECT_EQ(picture->UIDValidity, 42);
    EXPECT_EQ(warnings.size(), 6u);
}

} // namespace
