// The SMTP session against a scripted peer: the protocol's turns that a real server does not
// take (HELO, AUTH LOGIN, hostile and silent servers).
#include "reporting/smtpcommands.h"
#include "reporting/smtpsession.h"
#include "tests/reporting/smtpfixtures.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KestrixTest::mailTo;
using KestrixTest::ScriptedSmtpPeer;
using KestrixTest::SessionRun;

// Aims the session at the scripted peer on the loopback address. User and password default to
// empty, and the by-value strings are moved into the settings.
SmtpServerSettings plainSettings(const ScriptedSmtpPeer& peer, std::string user = {},
                                 std::string password = {}) {
    SmtpServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = peer.port();
    settings.user = std::move(user);
    settings.password = std::move(password);
    return settings;
}

// Returns true at the first received line that begins with the prefix, so "AUTH" matches "AUTH
// LOGIN" and "AUTH PLAIN …" alike. An empty list gives false.
bool sentSomething(const std::vector<std::string>& received, std::string_view prefix) {
    for (const std::string& line : received) {
        if (line.starts_with(prefix))
            return true;
    }
    return false;
}

// A server that does not know EHLO is greeted with HELO and offers nothing: no AUTH, and no
// 8BITMIME, so 8-bit text fails that message only.
TEST(SmtpSession, FallsBackToHeloAndRefusesEightBitTextWithout8BitMime) {
    // The script is consumed one reply per turn: the 220 greeting, 502 to EHLO, 250 to HELO, then
    // MAIL 250, RCPT 250, DATA 354, 250 for the ending dot and 221 to QUIT. That is one
    // transaction only, because message 1 is refused before any command goes out for it.
    ScriptedSmtpPeer peer({"220 old server\r\n", "502 what?\r\n", "250 hello\r\n", "250 ok\r\n",
                           "250 ok\r\n", "354 go on\r\n", "250 taken\r\n", "221 bye\r\n"});
    // Credentials are given, but the HELO reply offers no AUTH and the expected lines hold none.
    // The login is passed over instead of ending the session.
    SessionRun run(plainSettings(peer, "alice", "secret"));
    // Message 1's subject carries a two-byte UTF-8 sequence (bytes above 0x7F); message 2 is pure
    // ASCII.
    run.add({mailTo(1, "bob@example.org", "Subject: caf\xc3\xa9\r\n\r\nx\r\n"),
             mailTo(2, "bob@example.org", "Subject: plain\r\n\r\nx\r\n")});
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    // The greeting is kept without its 220 code and its CRLF.
    EXPECT_EQ(run.greeting, "old server");
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].id, 1);
    EXPECT_EQ(run.results[0].outcome, SmtpOutcome::Refused);
    // The code is the session's own kUnsendable, not a server reply code, since the server never
    // saw this message.
    EXPECT_EQ(run.results[0].code, SmtpErrors::kUnsendable);
    EXPECT_NE(run.results[0].text.find("8BITMIME"), std::string::npos) << run.results[0].text;
    EXPECT_EQ(run.results[1].outcome, SmtpOutcome::Sent);
    const std::vector<std::string> expected = {"EHLO [127.0.0.1]",
                                               "HELO [127.0.0.1]",
                                               "MAIL FROM:<sender@example.org>",
                                               "RCPT TO:<bob@example.org>",
                                               "DATA",
                                               ".",
                                               "QUIT"};
    EXPECT_EQ(peer.received(), expected);
    // The end is reported exactly once, and the session no longer counts as sending when it ends.
    EXPECT_EQ(run.finishedCount, 1);
    EXPECT_FALSE(run.sendingAtEnd);
}

// AUTH LOGIN when only that is offered; over a plain connection (no STARTTLS offered) with one
// log line that says so; the secret in no log line, not even in debug mode's trace.
TEST(SmtpSession, LogsInWithLoginAndNeverLogsTheSecret) {
    // Debug mode switches on the protocol trace whose "SMTP > " lines are checked below.
    KestrixTest::DebugMode debug;
    KestrixTest::LogCapture log;
    // The EHLO reply offers AUTH LOGIN and no STARTTLS. Each 334 is answered with the next base64
    // credential line, and 235 closes the login.
    ScriptedSmtpPeer peer({"220 hi\r\n", "250-hi\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n",
                           "334 UGFzc3dvcmQ6\r\n", "235 2.7.0 ok\r\n", "221 bye\r\n"});
    const std::string password = "p4ss word";
    SessionRun run(plainSettings(peer, "alice", password));
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    // The user name and the password each go base64-encoded on a line of their own. No MAIL
    // follows, since no message was added.
    const std::vector<std::string> expected = {
        "EHLO [127.0.0.1]", "AUTH LOGIN", QByteArray("alice").toBase64().toStdString(),
        QByteArray::fromStdString(password).toBase64().toStdString(), "QUIT"};
    EXPECT_EQ(peer.received(), expected);
    EXPECT_EQ(log.count("offers no STARTTLS: the password goes to it without encryption"), 1);
    EXPECT_GT(log.count("SMTP > "), 0) << "the trace runs in debug mode";
    // Every captured line is checked for the raw password and for both base64 lines. The trace
    // must therefore hide the credential lines, not merely their plain form.
    for (const std::string& line : log.messages()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find(expected[3]), std::string::npos) << line;
        EXPECT_EQ(line.find(expected[2]), std::string::npos) << line;
    }
}

// One scripted session that must end in an error, with what it may and may not have done.
struct FailureCase {
    std::string name;
    std::vector<std::string> script;
    // This is either a server reply code (554, 454, 421) or a SmtpErrors value.
    int code; // the session's end
    // One outcome per message, in the order they were added.
    std::vector<SmtpOutcome> outcomes;
    std::vector<std::string> neverSent; // no line the client sent begins with these
};

// Sessions that must end with an error, and never send the password or a message after it.
TEST(SmtpSession, EndsWithAnErrorWhereItCannotGoOnSafely) {
    using enum SmtpOutcome;
    // This EHLO reply offers STARTTLS and AUTH PLAIN, so the client has to upgrade before any
    // AUTH.
    const std::string ehloTls = "250-hi\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n";
    // For the injected case, the 220 to STARTTLS arrives in one chunk with further lines that were
    // sent in the clear. Taking them would let plaintext pose as the encrypted EHLO reply, so the
    // session ends with kProtocol before AUTH.
    const std::vector<FailureCase> cases = {
        {"a silent server", {}, SmtpErrors::kTimeout, {NotSent, NotSent}, {"EHLO"}},
        {"refused greeting", {"554 go away\r\n"}, 554, {NotSent, NotSent}, {"EHLO"}},
        {"not a reply",
         {"220 hi\r\n", "hello there\r\n"},
         SmtpErrors::kProtocol,
         {NotSent, NotSent},
         {"MAIL"}},
        {"a reply nobody asked for",
         {"220 hi\r\n250 extra\r\n"},
         SmtpErrors::kProtocol,
         {NotSent, NotSent},
         {"MAIL"}},
        {"STARTTLS refused",
         {"220 hi\r\n", ehloTls, "454 not now\r\n"},
         454,
         {NotSent, NotSent},
         {"AUTH", "MAIL"}},
        {"bytes injected after the STARTTLS reply",
         {"220 hi\r\n", ehloTls, "220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n"},
         SmtpErrors::kProtocol,
         {NotSent, NotSent},
         {"AUTH", "MAIL"}},
        {"AUTH offered without PLAIN or LOGIN",
         {"220 hi\r\n", "250-hi\r\n250 AUTH CRAM-MD5\r\n"},
         SmtpErrors::kLogIn,
         {NotSent, NotSent},
         {"AUTH", "MAIL"}},
        {"the server closes down at RCPT",
         {"220 hi\r\n", "250 hi\r\n", "250 ok\r\n", "421 closing\r\n"},
         421,
         {NotSent, NotSent},
         {"DATA"}},
        {"silent after the data",
         {"220 hi\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"},
         SmtpErrors::kTimeout,
         {NotSent, NotSent},
         {"QUIT"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpPeer peer(c.script);
        // The silent cases reach kTimeout through the timeouts passed here, not the defaults.
        SessionRun run(plainSettings(peer, "alice", "secret"), KestrixTest::fastTimeouts());
        run.add({mailTo(1, "bob@example.org", "A: b\r\n\r\nx\r\n"),
                 mailTo(2, "bob@example.org", "A: b\r\n\r\ny\r\n")});
        // run() must succeed before end is dereferenced; a session that ends in an error still
        // counts as run.
        ASSERT_TRUE(run.run());
        EXPECT_EQ(run.end->code, c.code) << run.end->text;
        EXPECT_FALSE(run.end->text.empty());
        EXPECT_EQ(run.outcomes(), c.outcomes);
        for (const std::string& prefix : c.neverSent)
            EXPECT_FALSE(sentSomething(peer.received(), prefix)) << prefix;
        EXPECT_EQ(run.finishedCount, 1);
        EXPECT_FALSE(run.sendingAtEnd);
        // Once ended, the session refuses a third message instead of queuing it.
        EXPECT_FALSE(run.session.add(mailTo(3, "bob@example.org", "late")))
            << "an ended session takes nothing more";
    }
}

// A message refused by one of its recipients fails as a whole (sending it again later must not
// reach the others twice); RSET, and the next message goes out.
TEST(SmtpSession, FailsAMessageThatOneRecipientRefusesAndGoesOn) {
    // The trace runs as EHLO 250, MAIL 250, RCPT a 250, RCPT nobody 550, RSET 250, then MAIL 250,
    // RCPT 250, DATA 354, 250 and QUIT 221 for message 2.
    ScriptedSmtpPeer peer({"220 hi\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n",
                           "550 5.1.1 no such user\r\n", "250 reset\r\n", "250 ok\r\n",
                           "250 ok\r\n", "354 go\r\n", "250 taken\r\n", "221 bye\r\n"});
    SessionRun run(plainSettings(peer));
    // Message 1 is built by hand (id, sender, recipients, body) so that it has two recipients, the
    // second of which the server refuses.
    run.add({{1, "sender@example.org", {"a@example.org", "nobody@example.org"}, "x"},
             mailTo(2, "a@example.org", "y")});
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].outcome, SmtpOutcome::Refused);
    EXPECT_EQ(run.results[0].code, 550);
    // The result text is the server's whole reply line, code included, without the CRLF.
    EXPECT_EQ(run.results[0].text, "550 5.1.1 no such user");
    EXPECT_EQ(run.results[1].outcome, SmtpOutcome::Sent);
    // Message 1 never reaches DATA: the refused RCPT is followed by RSET, which clears the
    // transaction before message 2's MAIL.
    const std::vector<std::string> expected = {"EHLO [127.0.0.1]",
                                               "MAIL FROM:<sender@example.org>",
                                               "RCPT TO:<a@example.org>",
                                               "RCPT TO:<nobody@example.org>",
                                               "RSET",
                                               "MAIL FROM:<sender@example.org>",
                                               "RCPT TO:<a@example.org>",
                                               "DATA",
                                               ".",
                                               "QUIT"};
    EXPECT_EQ(peer.received(), expected);
}

// Settings that could change a command, and messages whose addresses could, never reach the
// server.
TEST(SmtpSession, RefusesUnsafeSettingsAndAddressesBeforeSending) {
    // Only the second run reaches this script; the first sends nothing, so the greeting is still
    // unread.
    ScriptedSmtpPeer peer({"220 hi\r\n", "250 hi\r\n", "221 bye\r\n"});
    // The user name carries CRLF and a whole second command.
    SessionRun refused(plainSettings(peer, "alice\r\nMAIL FROM:<x@example.org>", "secret"));
    refused.add({mailTo(1, "bob@example.org", "x")});
    ASSERT_TRUE(refused.run());
    EXPECT_EQ(refused.end->code, SmtpErrors::kSettings);
    EXPECT_EQ(refused.outcomes(), std::vector<SmtpOutcome>{SmtpOutcome::NotSent});
    // Not even EHLO was sent: the settings are refused before any exchange.
    EXPECT_TRUE(peer.received().empty());

    // The same peer is reused, and its script still starts at the 220 greeting.
    SessionRun run(plainSettings(peer));
    // These are four ways a message could change or break a command: CRLF inside the recipient,
    // "<>" as sender, no recipient at all, and a NUL byte in the body (length 8 keeps the NUL).
    run.add({mailTo(2, "bob@example.org>\r\nRCPT TO:<eve@example.org", "x"),
             {3, "<>", {"bob@example.org"}, "x"},
             {4, "sender@example.org", {}, "x"},
             mailTo(5, "bob@example.org", std::string("nul\0byte", 8))});
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    EXPECT_EQ(run.outcomes(), std::vector<SmtpOutcome>(4, SmtpOutcome::Refused));
    for (const auto& result : run.results)
        EXPECT_EQ(result.code, SmtpErrors::kUnsendable) << result.text;
    // The session itself ends with 0 after EHLO and QUIT, even though every message was refused
    // locally.
    EXPECT_EQ(peer.received(), (std::vector<std::string>{"EHLO [127.0.0.1]", "QUIT"}));
}

} // namespace
