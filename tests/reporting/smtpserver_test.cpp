// The SMTP session against a real server (aiosmtpd, scripts/testservers/smtp.sh): TLS and AUTH,
// transparency, several messages in one session, and failures of single messages.
#include "reporting/smtpdata.h"
#include "reporting/smtpsession.h"
#include "tests/reporting/smtpfixtures.h"
#include "tests/reporting/smtpserver.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using KestrixTest::mailTo;
using KestrixTest::ScriptedSmtpPeer;
using KestrixTest::SessionRun;
using KestrixTest::StoredSmtpMessage;
using KestrixTest::TestSmtpServer;

// Which of the server's two listening ports a session connects to.
enum class Port { Plain, ImplicitTls };

// The fixture account's settings on the chosen port and TLS mode. The password defaults to the
// correct one, so a case can pass a wrong one.
SmtpServerSettings settingsFor(const TestSmtpServer& server, Port port, SmtpTls tls,
                               std::string password = TestSmtpServer::kPassword) {
    SmtpServerSettings settings;
    settings.host = "localhost";
    settings.port = port == Port::Plain ? server.port() : server.implicitTlsPort();
    settings.tls = tls;
    settings.user = TestSmtpServer::kUser;
    settings.password = std::move(password);
    settings.caFile = server.caFile().toStdString();
    return settings;
}

// The account's choice as the program makes it, on the fixture's ports: the standard port of
// the way chosen, unless the port is given.
SmtpServerSettings accountSettings(const TestSmtpServer& server, int ssl,
                                   std::optional<Port> port = std::nullopt) {
    // With custom off and port 0, forAccount gives the standard port of the chosen mode. After
    // checking it is 465 or 25, the helper swaps in the server's own port of the same kind,
    // because the server listens on ports it picked.
    const SmtpServerSettings chosen = SmtpServerSettings::forAccount(ssl, false, 0);
    const bool implicit = chosen.tls == SmtpTls::Implicit;
    // EXPECT rather than ASSERT, because an ASSERT can only appear in a function that returns
    // void.
    EXPECT_EQ(chosen.port, implicit ? 465 : 25);
    return settingsFor(server, port.value_or(implicit ? Port::ImplicitTls : Port::Plain),
                       chosen.tls);
}

QStringList recipients(const StoredSmtpMessage& message) {
    QStringList out;
    // rcpt_tos is a JSON array of strings; a missing key gives an empty list.
    for (const auto value : message.envelope.value(QStringLiteral("rcpt_tos")).toArray())
        out << value.toString();
    return out;
}

// A macro, so the failing ASSERT returns from the test itself, which a helper function could not
// do.
#define REQUIRE_SERVER(server) ASSERT_TRUE((server).running()) << (server).report().toStdString()

// One row of the security table. The defaults are: the authority is trusted, the password is
// correct, the session ends with 0, the server sees one AUTH attempt, and no warning is logged.
struct SecurityCase {
    std::string name;
    QStringList flags; // the server's
    int ssl;
    std::optional<Port> port = std::nullopt; // the way's standard one
    bool trusted = true;                     // the test authority is in "CAFile"
    std::string password = TestSmtpServer::kPassword;
    int code = 0;               // the session's end
    QString tlsMode = {};       // of the stored message; empty: nothing stored
    int authAttempts = 1;       // that the server saw
    int plainPasswordLines = 0; // log lines saying the password went without encryption
};

TEST(SmtpSessionSecurity, TlsAndAuthAsTheAccountSays) {
    const QStringList none;
    const QStringList noStartTls{QStringLiteral("--no-starttls")};
    // ssl 2 against a server without STARTTLS still authenticates over plain text and logs one
    // warning. An untrusted authority ends the session before any AUTH. ssl 1 on the plain port
    // ends with 101, also before AUTH. A wrong password reaches the server, so one attempt is
    // counted, and the session ends with the server's 535.
    const std::vector<SecurityCase> cases = {
        {.name = "ssl 1: implicit TLS", .flags = none, .ssl = 1, .tlsMode = "implicit"},
        {.name = "ssl 0: STARTTLS when offered", .flags = none, .ssl = 0, .tlsMode = "starttls"},
        {.name = "ssl 2: STARTTLS, AUTH only after it",
         .flags = {QStringLiteral("--auth-require-tls")},
         .ssl = 2,
         .tlsMode = "starttls"},
        {.name = "unknown authority, STARTTLS",
         .flags = none,
         .ssl = 2,
         .trusted = false,
         .code = SmtpErrors::kCertificate,
         .authAttempts = 0},
        {.name = "unknown authority, implicit TLS",
         .flags = none,
         .ssl = 1,
         .trusted = false,
         .code = SmtpErrors::kCertificate,
         .authAttempts = 0},
        {.name = "no STARTTLS offered, ssl 2: plain AUTH",
         .flags = noStartTls,
         .ssl = 2,
         .tlsMode = "null",
         .plainPasswordLines = 1},
        {.name = "ssl 1 against a plain-only server",
         .flags = noStartTls,
         .ssl = 1,
         .port = Port::Plain,
         .code = 101,
         .authAttempts = 0},
        {.name = "wrong password", .flags = none, .ssl = 2, .password = "nope", .code = 535},
    };
    for (const SecurityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created fresh in each pass, so log counts do not add up across cases.
        KestrixTest::DebugMode debug;
        KestrixTest::LogCapture log;
        // A new server per case, so stored messages and AUTH attempts belong to this case alone.
        TestSmtpServer server(c.flags);
        REQUIRE_SERVER(server);
        SmtpServerSettings settings = accountSettings(server, c.ssl, c.port);
        settings.password = c.password;
        if (!c.trusted)
            settings.caFile.clear();
        SessionRun run(settings);
        run.add({mailTo(7, "bob@example.net", "Subject: hi\r\n\r\nhello\r\n")});
        ASSERT_TRUE(run.run());
        EXPECT_EQ(run.end->code, c.code) << run.end->text;
        ASSERT_EQ(run.results.size(), 1u);
        EXPECT_EQ(run.results[0].outcome,
                  c.tlsMode.isEmpty() ? SmtpOutcome::NotSent : SmtpOutcome::Sent);
        const auto stored = server.messages();
        if (c.tlsMode.isEmpty()) {
            EXPECT_TRUE(stored.empty());
        } else {
            ASSERT_EQ(stored.size(), 1u);
            const QJsonValue mode = stored[0].envelope.value(QStringLiteral("tls_mode"));
            // A JSON null tls_mode becomes the string "null", which the table uses for a message
            // sent without TLS.
            EXPECT_EQ(mode.isNull() ? QStringLiteral("null") : mode.toString(), c.tlsMode);
            EXPECT_EQ(stored[0].envelope.value(QStringLiteral("auth_user")).toString(),
                      QLatin1String(TestSmtpServer::kUser));
        }
        EXPECT_EQ(server.authAttempts().size(), c.authAttempts)
            << server.authAttempts().join(QLatin1Char('\n')).toStdString();
        // Counts the logged warnings that the password went out unencrypted.
        EXPECT_EQ(log.count("the password goes to it without encryption"), c.plainPasswordLines);
        if (c.code == SmtpErrors::kCertificate) {
            EXPECT_NE(run.end->text.find("certificate could not be verified"), std::string::npos)
                << run.end->text;
        }
        // Whatever the case, no captured log line may contain the password.
        for (const std::string& line : log.messages())
            EXPECT_EQ(line.find(TestSmtpServer::kPassword), std::string::npos) << line;
    }
}

// Dots, bare line ends, 8-bit text and "\n.\n" each arrive as one message equal to the
// normalised original; 8-bit text goes with BODY=8BITMIME.
TEST(SmtpSessionTransparency, EveryMessageArrivesWhole) {
    TestSmtpServer server;
    REQUIRE_SERVER(server);
    // Each body tests one transparency edge. Dots are needed at the very start ("first line a
    // dot") and at the very end (".." without a line end). One body mixes a bare-LF dot line with
    // a CRLF dot line. 998 octets is the longest line SMTP allows.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"a lone dot", "A: b\r\n\r\nbefore\r\n.\r\nafter\r\n"},
        {"dot-x", "A: b\r\n\r\n..x\r\n.x\r\n"},
        {"first line a dot", ".\r\nA: b\r\n\r\nx"},
        {"bare LF", "A: b\n\nbody\n.\nend\n"},
        {"bare CR", "A: b\r\rbody\r.\rend"},
        {"8-bit", "A: b\r\n\r\ncaf\xc3\xa9 \xff\n.\nend"},
        {"lf-dot-lf inside", "A: b\r\n\r\nstart\n.\nmiddle\r\n.\r\nend"},
        {"no final line end", "A: b\r\n\r\n.."},
        {"a line of 998 octets", "A: b\r\n\r\n" + std::string(998, 'y') + "\r\n"},
    };
    // All bodies go in one session, each message's id being its index.
    SessionRun run(settingsFor(server, Port::Plain, SmtpTls::StartTlsWhenOffered));
    for (std::size_t i = 0; i < bodies.size(); ++i)
        run.add({mailTo(static_cast<std::int64_t>(i), "bob@example.net", bodies[i].second)});
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    EXPECT_EQ(run.outcomes(), std::vector<SmtpOutcome>(bodies.size(), SmtpOutcome::Sent));
    const auto stored = server.messages();
    ASSERT_EQ(stored.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i].first);
        // The stored data, with stuffed dots removed, must equal the normalised body: every line
        // end CRLF and a final line end added.
        EXPECT_EQ(stored[i].data.toStdString(), SmtpData::normalised(bodies[i].second));
        const QJsonArray options =
            stored[i].envelope.value(QStringLiteral("mail_options")).toArray();
        // BODY=8BITMIME appears in the MAIL FROM options exactly when the body holds a byte above
        // 0x7f.
        EXPECT_EQ(options.contains(QStringLiteral("BODY=8BITMIME")),
                  SmtpData::hasEightBitText(bodies[i].second));
    }
}

// A line over 998 octets goes unchanged; the server refuses it, which fails only that message.
TEST(SmtpSessionTransparency, ALineTooLongForTheServerFailsOnlyItsMessage) {
    TestSmtpServer server;
    REQUIRE_SERVER(server);
    SessionRun run(settingsFor(server, Port::Plain, SmtpTls::StartTlsWhenOffered));
    // 3000 octets is over the server's line limit. The session sends the line unchanged, the
    // server answers 500, and the next message still goes in the same session.
    run.add({mailTo(1, "bob@example.net", "A: b\r\n\r\n" + std::string(3000, 'y') + "\r\n"),
             mailTo(2, "bob@example.net", "A: b\r\n\r\nshort\r\n")});
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    using enum SmtpOutcome;
    EXPECT_EQ(run.outcomes(), (std::vector<SmtpOutcome>{Refused, Sent}));
    // A 500 marks only this message Refused; the session itself ends with 0.
    EXPECT_EQ(run.results[0].code, 500) << run.results[0].text;
    const auto stored = server.messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].data, QByteArray("A: b\r\n\r\nshort\r\n"));
}

// Without 8BITMIME, 8-bit text fails that message clearly, and the others go.
TEST(SmtpSessionTransparency, EightBitTextNeeds8BitMime) {
    // --no-8bitmime removes 8BITMIME from the server's EHLO reply.
    TestSmtpServer server({QStringLiteral("--no-8bitmime")});
    REQUIRE_SERVER(server);
    SessionRun run(settingsFor(server, Port::Plain, SmtpTls::StartTlsWhenOffered));
    run.add({mailTo(1, "bob@example.net", "A: b\r\n\r\nplain\r\n"),
             mailTo(2, "bob@example.net", "A: b\r\n\r\ncaf\xc3\xa9\r\n"),
             mailTo(3, "bob@example.net", "A: b\r\n\r\nplain too\r\n")});
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    using enum SmtpOutcome;
    EXPECT_EQ(run.outcomes(), (std::vector<SmtpOutcome>{Sent, Refused, Sent}));
    // The refused message's text names the 8-bit cause; the two plain messages are stored.
    EXPECT_NE(run.results[1].text.find("8-bit"), std::string::npos) << run.results[1].text;
    EXPECT_EQ(server.messages().size(), 2u);
}

// Messages go out in one session (one connection), a message added while it runs joins it, and
// the session ends once.
TEST(SmtpSessionBatching, SendsEveryMessageInOneSession) {
    TestSmtpServer server;
    REQUIRE_SERVER(server);
    SessionRun run(settingsFor(server, Port::ImplicitTls, SmtpTls::Implicit));
    run.add({mailTo(1, "one@example.net", "Subject: 1\r\n\r\none\r\n"),
             mailTo(2, "two@example.net", "Subject: 2\r\n\r\ntwo\r\n"),
             mailTo(3, "three@example.net", "Subject: 3\r\n\r\nthree\r\n")});
    bool joined = false;
    // onResult runs after each message's result. The first call adds message 4 to the running
    // session, and add returning true means it joined.
    run.onResult = [&](const SmtpMessageResult&) {
        if (!joined)
            joined = run.session.add(mailTo(4, "four@example.net", "Subject: 4\r\n\r\nfour\r\n"));
    };
    ASSERT_TRUE(run.run());
    EXPECT_TRUE(joined);
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    // The session reports its end once, even with the late addition.
    EXPECT_EQ(run.finishedCount, 1);
    ASSERT_EQ(run.results.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.results[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(run.results[i].outcome, SmtpOutcome::Sent);
    }
    const auto stored = server.messages();
    ASSERT_EQ(stored.size(), 4u);
    // All four messages share the first message's peer value, which shows they came over one
    // connection.
    const QJsonValue peer = stored[0].envelope.value(QStringLiteral("peer"));
    for (const auto& message : stored)
        EXPECT_EQ(message.envelope.value(QStringLiteral("peer")), peer) << "one connection";
    EXPECT_EQ(recipients(stored[3]), QStringList{QStringLiteral("four@example.net")});
    EXPECT_EQ(stored[1].data, QByteArray("Subject: 2\r\n\r\ntwo\r\n"));
    EXPECT_EQ(stored[0].envelope.value(QStringLiteral("mail_from")).toString(),
              QStringLiteral("sender@example.org"));
}

// A refusal fails only its message: 550 for good, 451 for now; the others are stored.
TEST(SmtpSessionFailures, ARefusalFailsOnlyItsMessage) {
    TestSmtpServer server;
    REQUIRE_SERVER(server);
    SessionRun run(settingsFor(server, Port::Plain, SmtpTls::StartTlsWhenOffered));
    // The server refuses "reject-me" for good and defers "tempfail" for now, as the codes checked
    // below show.
    run.add({mailTo(1, "first@example.net", "A: 1\r\n\r\n1\r\n"),
             mailTo(2, "reject-me@example.net", "A: 2\r\n\r\n2\r\n"),
             mailTo(3, "third@example.net", "A: 3\r\n\r\n3\r\n"),
             mailTo(4, "tempfail@example.net", "A: 4\r\n\r\n4\r\n"),
             mailTo(5, "fifth@example.net", "A: 5\r\n\r\n5\r\n")});
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.end->code, 0) << run.end->text;
    using enum SmtpOutcome;
    // A 5xx reply gives Refused, a 4xx reply gives Deferred, and the session goes on in both
    // cases.
    EXPECT_EQ(run.outcomes(), (std::vector<SmtpOutcome>{Sent, Refused, Sent, Deferred, Sent}));
    EXPECT_EQ(run.results[1].code, 550);
    EXPECT_EQ(run.results[3].code, 451);
    const auto stored = server.messages();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(recipients(stored[0]), QStringList{QStringLiteral("first@example.net")});
    EXPECT_EQ(recipients(stored[1]), QStringList{QStringLiteral("third@example.net")});
    EXPECT_EQ(recipients(stored[2]), QStringList{QStringLiteral("fifth@example.net")});
}

// A connection that goes down before the verdict on the data leaves the message (and those
// after it) unsent, not failed; the next session sends them, and each is stored once.
TEST(SmtpSessionFailures, AConnectionLostBeforeTheVerdictLeavesMessagesUnsent) {
    TestSmtpServer server;
    REQUIRE_SERVER(server);
    // The test relies on the server dropping the connection for "drop@" before it answers that
    // message's data.
    const std::vector<SmtpMessage> messages = {mailTo(1, "before@example.net", "A: 1\r\n\r\n1\r\n"),
                                               mailTo(2, "drop@example.net", "A: 2\r\n\r\n2\r\n"),
                                               mailTo(3, "after@example.net", "A: 3\r\n\r\n3\r\n")};
    SessionRun first(settingsFor(server, Port::Plain, SmtpTls::StartTlsWhenOffered));
    first.add(messages);
    ASSERT_TRUE(first.run());
    // The session ends with 102, and messages 2 and 3 stay NotSent rather than Refused, so they
    // can be sent again.
    EXPECT_EQ(first.end->code, 102) << first.end->text;
    using enum SmtpOutcome;
    EXPECT_EQ(first.outcomes(), (std::vector<SmtpOutcome>{Sent, NotSent, NotSent}));
    // Only message 1 is stored, so the server did not keep message 2 before the drop.
    EXPECT_EQ(server.messages().size(), 1u);

    SessionRun second(settingsFor(server, Port::Plain, SmtpTls::StartTlsWhenOffered));
    // The same two messages in a new session to the same server now go through.
    second.add({messages[1], messages[2]});
    ASSERT_TRUE(second.run());
    EXPECT_EQ(second.end->code, 0) << second.end->text;
    EXPECT_EQ(second.outcomes(), (std::vector<SmtpOutcome>{Sent, Sent}));
    const auto stored = server.messages();
    // Three messages in all, so each one is stored exactly once despite the retry.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(recipients(stored[1]), QStringList{QStringLiteral("drop@example.net")});
    EXPECT_EQ(recipients(stored[2]), QStringList{QStringLiteral("after@example.net")});
}

// A silent server times out (the time-outs scaled down), and the next session works.
TEST(SmtpSessionFailures, ASilentServerTimesOutAndTheNextSessionWorks) {
    // A peer that sends only its greeting and then stays silent.
    ScriptedSmtpPeer silent({"220 hi\r\n"});
    // Only host and port are set; everything else keeps its defaults.
    SmtpServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = silent.port();
    // fastTimeouts scales the time-outs down, so the test waits only briefly.
    SessionRun stalled(settings, KestrixTest::fastTimeouts());
    stalled.add({mailTo(1, "bob@example.net", "A: 1\r\n\r\n1\r\n")});
    ASSERT_TRUE(stalled.run());
    EXPECT_EQ(stalled.end->code, SmtpErrors::kTimeout);
    // A timeout leaves the message NotSent, so it can go in a later session.
    EXPECT_EQ(stalled.outcomes(), std::vector<SmtpOutcome>{SmtpOutcome::NotSent});

    // A real server right after the timeout: the earlier failure does not affect the next session.
    TestSmtpServer server;
    REQUIRE_SERVER(server);
    SessionRun next(settingsFor(server, Port::Plain, SmtpTls::StartTlsWhenOffered));
    next.add({mailTo(1, "bob@example.net", "A: 1\r\n\r\n1\r\n")});
    ASSERT_TRUE(next.run());
    EXPECT_EQ(next.end->code, 0) << next.end->text;
    EXPECT_EQ(server.messages().size(), 1u);
}

} // namespace
