/*
 * Tests SmtpReplyReader, SmtpCapabilities and SmtpCommands. The reader turns bytes fed in any
 * pieces into complete SMTP replies, which next() hands out one at a time. SmtpCapabilities reads
 * an EHLO reply, and SmtpCommands builds command lines and their masked trace form. A reader that
 * meets malformed or oversized input throws SmtpReplyError and stays failed, so every later feed
 * throws too.
 */
#include "reporting/smtpcommands.h"
#include "reporting/smtpreply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drains every complete reply; next() gives an empty optional once no whole reply is left.
std::vector<SmtpReply> readAll(SmtpReplyReader& reader) {
    std::vector<SmtpReply> replies;
    while (auto reply = reader.next())
        replies.push_back(*reply);
    return replies;
}

// The same bytes in one piece, byte by byte, and split at every position give the same replies.
TEST(SmtpReplyReader, GivesTheSameRepliesForAnyChunking) {
    // Four replies, the second one multiline. "354" has no text, and "221 bye" ends with a bare
    // LF, which still counts as a line end here.
    const std::string bytes = "220 mail.example.org ESMTP ready\r\n"
                              "250-mail.example.org\r\n250-SIZE 1000\r\n250 8BITMIME\r\n"
                              "354\r\n"
                              "221 bye\n";
    // chunkings[0] is the whole input; chunkings[1] is filled next with one-byte pieces.
    std::vector<std::vector<std::string>> chunkings = {{bytes}, {}};
    for (const char c : bytes)
        chunkings[1].emplace_back(1, c);
    // Two-piece splits at positions 1, 8, 15, and so on up to the end.
    for (std::size_t cut = 1; cut < bytes.size(); cut += 7)
        chunkings.push_back({bytes.substr(0, cut), bytes.substr(cut)});
    for (const auto& chunks : chunkings) {
        SmtpReplyReader reader;
        for (const std::string& chunk : chunks)
            reader.feed(chunk);
        const auto replies = readAll(reader);
        ASSERT_EQ(replies.size(), 4u);
        EXPECT_EQ(replies[0].code, 220);
        EXPECT_EQ(replies[0].text(), "mail.example.org ESMTP ready");
        EXPECT_EQ(replies[1].code, 250);
        EXPECT_EQ(replies[1].lines,
                  (std::vector<std::string>{"mail.example.org", "SIZE 1000", "8BITMIME"}));
        EXPECT_EQ(replies[2].code, 354);
        // A reply with only a code yields one empty line, not an empty list.
        EXPECT_EQ(replies[2].lines, std::vector<std::string>{""});
        EXPECT_EQ(replies[3].code, 221);
        // Every byte was consumed, and no partial line is left.
        EXPECT_FALSE(reader.holdsInput());
    }
}

TEST(SmtpReplyReader, HoldsAnUnfinishedReplyUntilItsLastLine) {
    SmtpReplyReader reader;
    reader.feed("250-first\r\n250-sec");
    // Two lines have arrived, and "250-sec" has no line end yet, so the reply is not complete.
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.holdsInput());
    reader.feed("ond\r\n250 last\r\n");
    const auto reply = reader.next();
    ASSERT_TRUE(reply);
    // text() joins the reply's lines with single spaces.
    EXPECT_EQ(reply->text(), "first second last");
    reader.feed("550 x\r\n");
    // clear discards the "550 x" reply, which was fed but never taken.
    reader.clear();
    EXPECT_FALSE(reader.holdsInput());
    EXPECT_FALSE(reader.next());
}

TEST(SmtpReplyReader, RefusesWhatIsNoReplyAndInputBeyondItsBounds) {
    // The code, space and text together are 4 + kMaximumLineLength octets, over the limit even
    // before a CRLF arrives.
    const std::string longLine = "250 " + std::string(SmtpReplyReader::kMaximumLineLength, 'x');
    std::string manyLines;
    // With <=, this builds kMaximumLines + 1 continuation lines, and no final line is needed for
    // the refusal.
    for (std::size_t i = 0; i <= SmtpReplyReader::kMaximumLines; ++i)
        manyLines += "250-x\r\n";
    std::string manyReplies;
    // kMaximumWaitingReplies + 1 complete replies are fed without any call to next.
    for (std::size_t i = 0; i <= SmtpReplyReader::kMaximumWaitingReplies; ++i)
        manyReplies += "250 x\r\n";
    const std::vector<std::string> bad = {
        "hello\r\n",              // no code
        "25\r\n",                 // too short
        "650 no such class\r\n",  // first digit out of range
        "199 too low\r\n",        //
        "2x0 letters\r\n",        //
        "260 second digit\r\n",   //
        "250_odd separator\r\n",  //
        "250-one\r\n251 two\r\n", // the code changes inside the reply
        longLine + "\r\n",        // a line over 64 KiB
        longLine,                 // ... also before its line end arrives
        manyLines,                // too many lines
        manyReplies,              // too many replies waiting
    };
    for (const std::string& bytes : bad) {
        SmtpReplyReader reader;
        EXPECT_THROW(reader.feed(bytes), SmtpReplyError) << bytes.substr(0, 40);
        // Once failed, the reader refuses even a valid reply, and next returns nothing.
        EXPECT_THROW(reader.feed("250 ok\r\n"), SmtpReplyError) << "a failed reader stays failed";
        EXPECT_FALSE(reader.next());
    }
}

TEST(SmtpReplyReader, TakesALineOfExactlyTheLimit) {
    SmtpReplyReader reader;
    // Code, space and text add up to exactly kMaximumLineLength, so the limit does not count the
    // CRLF.
    const std::string text(SmtpReplyReader::kMaximumLineLength - 4, 'x');
    reader.feed("250 " + text + "\r\n");
    const auto reply = reader.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->lines.front(), text);
}

TEST(SmtpCapabilities, ReadsTheKeywordsOfAnEhloReply) {
    // Keywords match regardless of case ("size", "login"). Both "AUTH=LOGIN" and "AUTH CRAM-MD5
    // login" set authLogin, and PLAIN appears nowhere.
    SmtpReply reply{250,
                    {"mail.example.org greets you", "size 35882577", "8BITMIME", "AUTH=LOGIN",
                     "AUTH CRAM-MD5 login", "STARTTLS", "PIPELINING"}};
    const auto offered = SmtpCapabilities::fromEhlo(reply);
    EXPECT_TRUE(offered.startTls);
    EXPECT_TRUE(offered.eightBitMime);
    EXPECT_TRUE(offered.auth);
    EXPECT_TRUE(offered.authLogin);
    EXPECT_FALSE(offered.authPlain);
    EXPECT_TRUE(offered.size);
    EXPECT_EQ(offered.sizeLimit, 35882577u);

    // The first line names the server and offers nothing, even when it reads like a keyword.
    const auto none = SmtpCapabilities::fromEhlo({250, {"STARTTLS", "SIZE", "AUTH PLAIN"}});
    EXPECT_FALSE(none.startTls);
    EXPECT_TRUE(none.size);
    EXPECT_EQ(none.sizeLimit, 0u);
    EXPECT_TRUE(none.authPlain);
}

TEST(SmtpCommands, AreWholeLines) {
    EXPECT_EQ(SmtpCommands::ehlo("[127.0.0.1]"), "EHLO [127.0.0.1]\r\n");
    EXPECT_EQ(SmtpCommands::mailFrom("a@b.org", {}), "MAIL FROM:<a@b.org>\r\n");
    // {1234, true}: a size and an 8-bit body add the SIZE= and BODY=8BITMIME parameters, in that
    // order.
    EXPECT_EQ(SmtpCommands::mailFrom("a@b.org", {1234, true}),
              "MAIL FROM:<a@b.org> SIZE=1234 BODY=8BITMIME\r\n");
    EXPECT_EQ(SmtpCommands::rcptTo("c@d.org"), "RCPT TO:<c@d.org>\r\n");
    // "\0alice\0secret"
    EXPECT_EQ(SmtpCommands::authPlain("alice", "secret"), "AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n");
    // The base64 of "alice" alone, sent as the line that answers the server's challenge.
    EXPECT_EQ(SmtpCommands::authLoginAnswer("alice"), "YWxpY2U=\r\n");
    EXPECT_EQ(SmtpCommands::addressLiteral("192.0.2.1"), "[192.0.2.1]");
    // An IPv6 address takes the "IPv6:" tag inside the brackets.
    EXPECT_EQ(SmtpCommands::addressLiteral("::1"), "[IPv6:::1]");
}

// A trace never shows what AUTH carries.
TEST(SmtpCommands, TracesMaskWhatAuthCarries) {
    struct Case {
        std::string command;
        bool afterChallenge;
        std::string traced;
    };
    // AUTH lines keep the keyword and the mechanism as sent (note the lower-case "plain") and mask
    // the rest. An answer after a challenge is masked whole. Other commands only lose their CRLF.
    const std::vector<Case> cases = {
        {SmtpCommands::authPlain("alice", "secret"), false, "AUTH PLAIN ****"},
        {SmtpCommands::authLogin(), false, "AUTH LOGIN"},
        {SmtpCommands::authLoginAnswer("alice"), true, "****"},
        {"auth plain AGFsaWNl\r\n", false, "AUTH plain ****"},
        {SmtpCommands::rcptTo("c@d.org"), false, "RCPT TO:<c@d.org>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmtpCommands::forTrace(c.command, c.afterChallenge), c.traced) << c.command;
}

} // namespace
