// IMAP sessions against a server inside the test program: the commands by UID and what the owner
// hears, a literal that waits for the server's "+", and no expunge when the stored mail could not
// be made durable. These run under ThreadSanitizer (no outside process).
#include "tests/retrieval/dovecotsession.h"
#include "tests/retrieval/inprocessimap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using KestrixTest::ImapStep;
using KestrixTest::InProcessImap;
using KestrixTest::SessionSetup;
using KestrixTest::TestSession;

namespace {

// InProcessImap writes its greeting as raw bytes, so the line carries its own CRLF.
const QByteArray kGreeting = "* OK ready\r\n";

// Concatenates the parts in the order given, making one script from a log-in, a list of steps and
// a logout.
std::vector<ImapStep> join(std::initializer_list<std::vector<ImapStep>> parts) {
    std::vector<ImapStep> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Log-in, then two messages: UID 7 (5 bytes) and UID 9 (6 bytes).
std::vector<ImapStep> logInAndList(const QByteArray& capabilities) {
    // Steps match by the start of the command text after the tag, and "$tag" becomes that
    // command's tag. Only the second CAPABILITY, sent after LOGIN, uses the caller's list. This is
    // how a test offers UIDPLUS or leaves it out.
    return {{"CAPABILITY", "* CAPABILITY IMAP4rev1\r\n$tag OK done\r\n"},
            {"LOGIN", "$tag OK logged in\r\n"},
            {"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n$tag OK done\r\n"},
            {"SELECT \"INBOX\"", "* 2 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n$tag OK selected\r\n"},
            {"UID FETCH 1:* (UID FLAGS RFC822.SIZE)",
             "* 1 FETCH (UID 7 FLAGS () RFC822.SIZE 5)\r\n"
             "* 2 FETCH (UID 9 FLAGS (\\Seen) RFC822.SIZE 6)\r\n$tag OK listed\r\n"}};
}

// The literal {5} is exactly the five bytes "first", so the closing parenthesis follows it on the
// same line.
const ImapStep kFetch7 = {"UID FETCH 7 (BODY.PEEK[])",
                          "* 1 FETCH (UID 7 BODY[] {5}\r\nfirst)\r\n$tag OK\r\n"};
// This reply puts the UID after the literal, so the session must match the body to UID 9 only once
// the whole response is read.
const ImapStep kFetch9 = {"UID FETCH 9 (BODY.PEEK[])",
                          "* 2 FETCH (BODY[] {6}\r\nsecond UID 9)\r\n$tag OK\r\n"};

const std::vector<ImapStep> kLogout = {{"LOGOUT", "* BYE see you\r\n$tag OK bye\r\n"}};

SessionSetup setup(int port, std::string password = "secret") {
    return {.port = port, .user = "ann", .password = std::move(password)};
}

// Only UID 9 is deleted, so UID 7 stays on the server and is reported in UIDsFound. UID 9 is in
// UIDsNewDeleted, and its STORE and expunge by UID both name 9 alone. The BYE text "see you" must
// appear among the statuses.
TEST(ImapSession, FetchesDeletesAndExpungesByUid) {
    InProcessImap imap(kGreeting, join({logInAndList("IMAP4rev1 UIDPLUS"),
                                        {kFetch7,
                                         kFetch9,
                                         {"UID STORE 9 +FLAGS (\\Deleted)", "$tag OK\r\n"},
                                         {"UID EXPUNGE 9", "* 2 EXPUNGE\r\n$tag OK\r\n"}},
                                        kLogout}));
    TestSession session(setup(imap.port()));
    session.owner.onMessage = [&](const OVMailMessagePtr& m) {
        if (m->uid == "9")
            (void)session.server.Delete({"9"});
    };
    ASSERT_TRUE(session.run());
    EXPECT_TRUE(session.owner.recordedErrors().empty());
    EXPECT_EQ(imap.transcript(), (std::vector<QByteArray>{
                                     "CAPABILITY", "LOGIN \"ann\" \"secret\"", "CAPABILITY",
                                     "SELECT \"INBOX\"", "UID FETCH 1:* (UID FLAGS RFC822.SIZE)",
                                     "UID FETCH 7 (BODY.PEEK[])", "UID FETCH 9 (BODY.PEEK[])",
                                     "UID STORE 9 +FLAGS (\\Deleted)", "UID EXPUNGE 9", "LOGOUT"}));
    const auto received = session.owner.receivedMessages();
    EXPECT_EQ(received.at("7"), "first");
    EXPECT_EQ(received.at("9"), "second");
    EXPECT_EQ(session.owner.uids("UIDsFound"), std::vector<std::string>{"7"});
    EXPECT_EQ(session.owner.uids("UIDsNewDeleted"), std::vector<std::string>{"9"});
    const auto statuses = session.owner.recordedStatuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "see you"), statuses.end())
        << "the log-off shows the server's last words";
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
}

TEST(ImapSession, AnEightBitPasswordWaitsForTheServersContinuation) {
    InProcessImap imap(kGreeting, join({logInAndList("IMAP4rev1"), {kFetch7, kFetch9}, kLogout}));
    // The password is 7 bytes and contains bytes above 0x7F, so it cannot be sent as a quoted
    // string. The client must announce a {7} literal and wait for the server's "+" before sending
    // the bytes. The in-process server then joins the two lines with a space.
    TestSession session(setup(imap.port(), "s\xc3\xa9same"));
    ASSERT_TRUE(session.run());
    EXPECT_TRUE(session.owner.recordedErrors().empty());
    EXPECT_EQ(imap.transcript().at(1), "LOGIN \"ann\" {7} s\xc3\xa9same");
    EXPECT_EQ(session.owner.receivedMessages().size(), 2u);
}

// Each connection sends 8 commands: CAPABILITY, LOGIN, CAPABILITY, SELECT, the listing, two
// fetches and LOGOUT. Two connections give 16 tags, and each must be one more than the last, even
// across the second session.
TEST(ImapSession, TagsCountOnAcrossConnections) {
    std::vector<long long> tags;
    for (int connection = 0; connection < 2; ++connection) {
        InProcessImap imap(kGreeting,
                           join({logInAndList("IMAP4rev1"), {kFetch7, kFetch9}, kLogout}));
        TestSession session(setup(imap.port()));
        ASSERT_TRUE(session.run());
        for (const QByteArray& tag : imap.tags())
            tags.push_back(tag.toLongLong());
    }
    ASSERT_EQ(tags.size(), 16u);
    for (std::size_t i = 1; i < tags.size(); ++i)
        EXPECT_EQ(tags[i], tags[i - 1] + 1) << "a plain count, one for the whole program";
}

// With durable false, the STORE for UID 7 still goes out and UID 9 is still fetched. No UID
// EXPUNGE or LOGOUT follows, so the script has neither. UID 7 ends up in UIDsPossiblyNotDeleted,
// and the session still disconnects once.
TEST(ImapSession, WhenStoredMailCannotBeMadeDurableNothingIsExpunged) {
    InProcessImap imap(
        kGreeting, join({logInAndList("IMAP4rev1 UIDPLUS"),
                         {kFetch7, {"UID STORE 7 +FLAGS (\\Deleted)", "$tag OK\r\n"}, kFetch9}}));
    TestSession session(setup(imap.port()));
    session.owner.durable = false;
    session.owner.onMessage = [&](const OVMailMessagePtr& m) {
        if (m->uid == "7")
            (void)session.server.Delete({"7"});
    };
    ASSERT_TRUE(session.run());
    EXPECT_TRUE(session.owner.recordedErrors().empty());
    EXPECT_EQ(imap.count("UID EXPUNGE"), 0);
    EXPECT_EQ(imap.count("LOGOUT"), 0);
    EXPECT_EQ(session.owner.uids("UIDsPossiblyNotDeleted"), std::vector<std::string>{"7"});
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

} // namespace
