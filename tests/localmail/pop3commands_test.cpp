// The local POP3 server's command interpreter and line reader, without sockets: the answers
// byte for byte, the states of RFC 1939, and what QUIT (and only QUIT) marks and deletes.
#include "localmail/pop3lines.h"
#include "tests/localmail/fakemailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using KestrixTest::FakeMailbox;

namespace {

// The declared sizes (100 and 200) differ from the lengths of the sources. Listings report the
// declared sizes, so STAT gives 2 messages and 100 + 200 = 300.
const std::vector<FakeMailbox::Message> kTwoMessages = {
    {"uid-1", "Subject: one\r\n\r\nfirst body\r\n", 100},
    {"uid-2", "Subject: two\r\n\r\nsecond body\r\n", 200},
};

class Pop3CommandsTest : public ::testing::Test {
protected:
    // Keeps only the text of the answer and drops its failedLogIn and close flags.
    std::string say(const std::string& line) { return box.getResponse(line).text; }
    void logIn() {
        ASSERT_EQ(say("USER alice%127.0.0.1"), "+OK Username accepted\r\n");
        ASSERT_EQ(say("PASS secret"), "+OK Password accepted\r\n");
    }
    FakeMailbox box{kTwoMessages};
};

TEST_F(Pop3CommandsTest, BeforeLogInOnlyUserPassCapaAndQuitAreServed) {
    EXPECT_EQ(OVPOPServerLocalInfo::greeting(),
              "+OK Welcome to the Orvale Mail Server version 1.0b9\r\n");
    for (const char* line :
         {"STAT", "LIST", "LIST 1", "UIDL", "RETR 1", "TOP 1 0", "DELE 1", "RSET", "stat"})
        EXPECT_EQ(say(line), "-ERR Log in first\r\n") << line;
    EXPECT_EQ(say("CAPA"), "+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n"
                           "IMPLEMENTATION Kestrix 22\r\n.\r\n");
    // USER without a name gets its own refusal instead of being taken as an empty user.
    EXPECT_EQ(say("USER"), "-ERR Bye bye Nemo\r\n");
    for (const char* line : {"NOOP", "APOP alice 0123", "", "XYZZY 1"})
        EXPECT_EQ(say(line), "-ERR I don't understand that command\r\n") << line;
    // The mailbox is loaded only by a successful PASS, never before log-in.
    EXPECT_EQ(box.logIns, 0);
}

TEST_F(Pop3CommandsTest, CommandsMatchWithoutRegardToCase) {
    EXPECT_EQ(say("user alice%127.0.0.1"), "+OK Username accepted\r\n");
    EXPECT_EQ(say("pAsS secret"), "+OK Password accepted\r\n");
    EXPECT_EQ(say("Stat"), "+OK 2 300\r\n");
}

TEST_F(Pop3CommandsTest, APasswordIsTheWholeRestOfTheLine) {
    box.password = "with two  spaces ";
    ASSERT_EQ(say("USER alice%127.0.0.1"), "+OK Username accepted\r\n");
    // PASS takes everything after "PASS " as the password, spaces included, so the first word
    // alone does not match.
    EXPECT_TRUE(box.getResponse("PASS with two").failedLogIn);
    EXPECT_EQ(say("PASS with two  spaces "), "+OK Password accepted\r\n");
}

TEST_F(Pop3CommandsTest, RefusedLogInsArePausedAndTheFifthCloses) {
    // PASS before any USER already counts as a failed log-in.
    EXPECT_TRUE(box.getResponse("PASS secret").failedLogIn); // no USER yet
    ASSERT_EQ(say("USER alice%127.0.0.1"), "+OK Username accepted\r\n");
    for (const char* wrong : {"Secret", "", "secret "}) {
        const OVPop3Answer answer = box.getResponse(std::string("PASS ") + wrong);
        EXPECT_EQ(answer.text, "-ERR Username or password not recognized\r\n");
        EXPECT_TRUE(answer.failedLogIn);
        EXPECT_FALSE(answer.close);
    }
    // This is the fifth refused attempt: the PASS without USER plus the three wrong passwords make
    // four. Only now does the answer ask to close the connection.
    const OVPop3Answer fifth = box.getResponse("PASS wrong");
    EXPECT_TRUE(fifth.failedLogIn);
    EXPECT_TRUE(fifth.close);
    EXPECT_FALSE(box.loggedIn());
}

TEST_F(Pop3CommandsTest, ListingsAfterLogIn) {
    logIn();
    EXPECT_EQ(box.logIns, 1);
    EXPECT_EQ(say("STAT"), "+OK 2 300\r\n");
    EXPECT_EQ(say("LIST"), "+OK \r\n1 100\r\n2 200\r\n.\r\n");
    EXPECT_EQ(say("LIST 2"), "+OK 2 200\r\n");
    EXPECT_EQ(say("UIDL"), "+OK \r\n1 uid-1\r\n2 uid-2\r\n.\r\n");
    EXPECT_EQ(say("UIDL 1"), "+OK 1 uid-1\r\n");
    // Message numbers start at 1. Zero, a number past the end, a missing number, a non-number, a
    // negative number and a number too big for an integer all get the same answer. TOP with no
    // arguments also gets it.
    for (const char* line : {"LIST 3", "UIDL 0", "RETR 3", "RETR", "RETR x", "RETR -1", "TOP",
                             "TOP 9 1", "DELE", "DELE 3", "LIST 99999999999999999999"})
        EXPECT_EQ(say(line), "-ERR No such message\r\n") << line;
    // TOP with a valid message number but no line count has its own error.
    EXPECT_EQ(say("TOP 1"), "-ERR Line count required\r\n");
    EXPECT_EQ(say("USER bob%host"), "-ERR Already logged in\r\n");
    EXPECT_EQ(say("PASS x"), "-ERR Already logged in\r\n");
}

TEST_F(Pop3CommandsTest, AnEmptyMailboxListsNothing) {
    FakeMailbox empty;
    ASSERT_EQ(empty.getResponse("USER alice%127.0.0.1").text, "+OK Username accepted\r\n");
    ASSERT_EQ(empty.getResponse("PASS secret").text, "+OK Password accepted\r\n");
    // An empty mailbox gives zero count and size, and each listing is only its "+OK" line and the
    // closing ".".
    EXPECT_EQ(empty.getResponse("STAT").text, "+OK 0 0\r\n");
    EXPECT_EQ(empty.getResponse("LIST").text, "+OK \r\n.\r\n");
    EXPECT_EQ(empty.getResponse("UIDL").text, "+OK \r\n.\r\n");
}

TEST(Pop3CommandsServing, SourcesAreServedWithCRLFAndStuffed) {
    struct Case {
        const char* source;
        const char* served; // RETR's answer after "+OK \r\n"
    };
    const std::vector<Case> cases = {
        {"Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n.\r\n"},
        // No line end at the end: exactly one before the ".".
        {"Subject: a\r\n\r\nbody", "Subject: a\r\n\r\nbody\r\n.\r\n"},
        // Bare LF and bare CR become CR LF.
        {"Subject: a\n\nline\rnext\n", "Subject: a\r\n\r\nline\r\nnext\r\n.\r\n"},
        // A line of the message that begins with "." gets one more.
        {"Subject: a\r\n\r\n.\r\n..x\r\n.end", "Subject: a\r\n\r\n..\r\n...x\r\n..end\r\n.\r\n"},
        {"", ".\r\n"},
    };
    for (const Case& c : cases) {
        // The size is left at 0, so the listing uses the length of the source.
        FakeMailbox box(std::vector<FakeMailbox::Message>{{"u", c.source}});
        (void)box.getResponse("USER alice%127.0.0.1");
        (void)box.getResponse("PASS secret");
        EXPECT_EQ(box.getResponse("RETR 1").text, std::string("+OK \r\n") + c.served) << c.source;
    }
}

TEST(Pop3CommandsServing, TopCutsAfterTheLinesOfTheBody) {
    FakeMailbox box(std::vector<FakeMailbox::Message>{
        {"u", "Subject: a\nX-Kestrix-Status: Good\n\none\n.two\nthree\n"},
        {"v", "Subject: no body"}});
    (void)box.getResponse("USER alice%127.0.0.1");
    (void)box.getResponse("PASS secret");
    // The headers and the blank line after them are always sent. TOP's count applies only to the
    // body lines after that blank line.
    const std::string head = "+OK \r\nSubject: a\r\nX-Kestrix-Status: Good\r\n\r\n";
    EXPECT_EQ(box.getResponse("TOP 1 0").text, head + ".\r\n");
    // With a count of 2 the body is cut after ".two", which is dot-stuffed like RETR. A count
    // larger than the body (10) sends every body line.
    EXPECT_EQ(box.getResponse("TOP 1 2").text, head + "one\r\n..two\r\n.\r\n");
    EXPECT_EQ(box.getResponse("TOP 1 10").text, head + "one\r\n..two\r\nthree\r\n.\r\n");
    // A message with no body and no line end still gets its line end and the blank separator line.
    EXPECT_EQ(box.getResponse("TOP 2 5").text, "+OK \r\nSubject: no body\r\n\r\n.\r\n");
    EXPECT_EQ(box.getResponse("QUIT").text, "+OK Vale\r\n");
    EXPECT_TRUE(box.marked.empty()); // TOP alone collects nothing
}

TEST_F(Pop3CommandsTest, QuitMarksWhatWasRetrievedOrDeletedAndPassesTheDeletionsOn) {
    logIn();
    ASSERT_TRUE(say("RETR 1").starts_with("+OK \r\n"));
    // A repeated DELE of the same message is accepted, but it appears only once in the deletions
    // passed on at QUIT.
    EXPECT_EQ(say("DELE 2"), "+OK Scheduled deletion\r\n");
    EXPECT_EQ(say("DELE 2"), "+OK Scheduled deletion\r\n");
    // Nothing is marked or deleted until QUIT.
    EXPECT_TRUE(box.marked.empty());
    EXPECT_TRUE(box.deletions.empty());
    const OVPop3Answer quit = box.getResponse("QUIT");
    EXPECT_EQ(quit.text, "+OK Vale\r\n");
    EXPECT_TRUE(quit.close);
    // Both the retrieved message and the deleted one are marked.
    EXPECT_EQ(box.marked, (std::vector<std::string>{"uid-1", "uid-2"}));
    EXPECT_EQ(box.deletions, (std::vector<std::vector<std::string>>{{"uid-2"}}));
}

TEST_F(Pop3CommandsTest, RsetCancelsOnlyTheDeletions) {
    logIn();
    ASSERT_TRUE(say("RETR 2").starts_with("+OK \r\n"));
    ASSERT_EQ(say("DELE 1"), "+OK Scheduled deletion\r\n");
    EXPECT_EQ(say("RSET"), "+OK Cancelled deletions\r\n");
    ASSERT_EQ(say("QUIT"), "+OK Vale\r\n");
    EXPECT_EQ(box.marked, (std::vector<std::string>{"uid-2"}));
    // RSET undoes DELE but not the retrieval mark. QUIT after log-in still calls Delete, here with
    // an empty list.
    EXPECT_EQ(box.deletions, (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(Pop3CommandsTest, AMessageWhoseRecordIsGoneIsNoSuchMessageAndNotMarked) {
    logIn();
    // The message stays listed, but its source can no longer be found.
    box.gone = {"uid-1"};
    EXPECT_EQ(say("RETR 1"), "-ERR No such message\r\n");
    EXPECT_EQ(say("TOP 1 0"), "-ERR No such message\r\n");
    ASSERT_EQ(say("QUIT"), "+OK Vale\r\n");
    EXPECT_TRUE(box.marked.empty());
}

TEST_F(Pop3CommandsTest, QuitBeforeLogInChangesNothing) {
    const OVPop3Answer quit = box.getResponse("QUIT");
    EXPECT_EQ(quit.text, "+OK Vale\r\n");
    EXPECT_TRUE(quit.close);
    // Unlike QUIT after log-in, QUIT before log-in does not call Delete at all, not even with an
    // empty list.
    EXPECT_TRUE(box.deletions.empty());
    EXPECT_TRUE(box.marked.empty());
}

// --- Lines ----------------------------------------------------------------------------------

std::vector<std::string> linesOf(OVPop3LineReader& reader) {
    // Drains every complete line the reader holds at the moment; an unfinished tail stays inside
    // it.
    std::vector<std::string> lines;
    while (auto line = reader.next())
        lines.push_back(*line);
    return lines;
}

TEST(Pop3Lines, EveryCompleteLineInOrderWhateverThePieces) {
    // The input includes a bare LF ("STAT\n"), an empty line and a trailing "QU" without a line
    // end. Lines come out without their line ends.
    const std::string bytes = "USER a%b\r\nPASS x y\r\n\r\nSTAT\nLIST\r\nQU";
    // Pieces of 1, 3 and the whole input must all give the same lines.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), bytes.size()}) {
        OVPop3LineReader reader;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.feed(std::string_view(bytes).substr(at, piece));
            for (std::string& line : linesOf(reader))
                lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"USER a%b", "PASS x y", "", "STAT", "LIST"}))
            << piece;
        // The held "QU" is joined with the rest of the line when that arrives.
        reader.feed("IT\r\n");
        EXPECT_EQ(linesOf(reader), std::vector<std::string>{"QUIT"});
        EXPECT_FALSE(reader.overlong());
    }
}

TEST(Pop3Lines, ALineOverTheLimitEndsTheReading) {
    const std::size_t limit = OVPop3LineReader::kMaxLine;
    OVPop3LineReader fits;
    // kMaxLine includes the CR LF: limit - 2 characters plus 2 bytes fits exactly.
    fits.feed(std::string(limit - 2, 'a') + "\r\n");
    EXPECT_EQ(linesOf(fits).size(), 1u);
    EXPECT_FALSE(fits.overlong());

    OVPop3LineReader over;
    // limit - 1 characters plus CR LF is one byte over. The line is refused, and "LIST" after it
    // is never returned.
    over.feed("STAT\r\n" + std::string(limit - 1, 'a') + "\r\nLIST\r\n");
    EXPECT_EQ(linesOf(over), std::vector<std::string>{"STAT"});
    EXPECT_TRUE(over.overlong());
    // A line that never ends is refused as soon as it is too long.
    OVPop3LineReader endless;
    // limit + 1 bytes with no line end are already known to be too long, so the reader does not
    // wait for a line end.
    endless.feed(std::string(limit + 1, 'a'));
    EXPECT_TRUE(linesOf(endless).empty());
    EXPECT_TRUE(endless.overlong());
}

} // namespace
