// IMAP sessions against a scripted server that answers in ways a well-behaved server would not:
// every such answer ends in a bounded, clear error (or the right outcome), never a crash, a hang
// or half a message handed on.
#include "tests/retrieval/dovecotsession.h"
#include "tests/support/scriptedserver.h"

#include <gtest/gtest.h>

#include <string>

using KestrixTest::ScriptedServer;
using KestrixTest::ScriptStep;
using KestrixTest::SessionSetup;
using KestrixTest::TestSession;

namespace {

// Expects a tagged CAPABILITY command and captures its number, so the tagged "OK done" reuses the
// client's own tag. For example, "3 CAPABILITY" is answered with "* CAPABILITY IMAP4rev1" and then
// "3 OK done".
QList<ScriptStep> capabilities(const QByteArray& list) {
    return {ScriptStep::expect(QStringLiteral("(\\d+) CAPABILITY")),
            ScriptStep::line("* CAPABILITY " + list), ScriptStep::reply("\\1 OK done")};
}

// From after the greeting to the request of the one message, UID 7 of 5 bytes.
QList<ScriptStep> upToTheFetch() {
    // The first CAPABILITY offers only IMAP4rev1. The one after LOGIN adds UIDPLUS. SELECT reports
    // one message under UIDVALIDITY 5, and the listing names UID 7 with RFC822.SIZE 5. The script
    // ends on the expected body request, so each case goes on with whatever the server does once
    // the client asks for the message.
    return capabilities("IMAP4rev1") +
           QList<ScriptStep>{ScriptStep::expect(QStringLiteral("(\\d+) LOGIN \"ann\" \"secret\"")),
                             ScriptStep::reply("\\1 OK logged in")} +
           capabilities("IMAP4rev1 UIDPLUS") +
           QList<ScriptStep>{
               ScriptStep::expect(QStringLiteral("(\\d+) SELECT \"INBOX\"")),
               ScriptStep::line("* 1 EXISTS"),
               ScriptStep::line("* OK [UIDVALIDITY 5] valid"),
               ScriptStep::reply("\\1 OK selected"),
               ScriptStep::expect(
                   QStringLiteral("(\\d+) UID FETCH 1:\\* \\(UID FLAGS RFC822.SIZE\\)")),
               ScriptStep::line("* 1 FETCH (UID 7 FLAGS () RFC822.SIZE 5)"),
               ScriptStep::reply("\\1 OK listed"),
               ScriptStep::expect(QStringLiteral("(\\d+) UID FETCH 7 \\(BODY.PEEK\\[\\]\\)"))};
}

// After its BYE and tagged OK, the server waits up to 5 seconds for the client to close the line.
QList<ScriptStep> logout() {
    return {ScriptStep::expect(QStringLiteral("(\\d+) LOGOUT")), ScriptStep::line("* BYE bye"),
            ScriptStep::reply("\\1 OK done"), ScriptStep::waitClose(std::chrono::seconds(5))};
}

// The expected end of one session. An error of 0 means the owner recorded no error at all. The
// message and fatal flag are checked only when error is nonzero. When received is set, exactly one
// message was handed on; otherwise none was.
struct Outcome {
    int error;           // 0: none
    std::string message; // of the error
    bool fatal;
    bool received; // the message came
};

// Whatever else happens, every session must report Disconnected exactly once, whether it ended in
// an error or in a clean log-off.
void expectOutcome(const TestSession& session, const Outcome& outcome) {
    if (outcome.error == 0)
        EXPECT_TRUE(session.owner.recordedErrors().empty());
    else
        KestrixTest::expectOneError(session.owner, outcome.error, outcome.message, outcome.fatal);
    EXPECT_EQ(session.owner.receivedMessages().size(), outcome.received ? 1u : 0u);
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

// Each case either breaks a limit (a line over 64 KiB, a literal over 64 MiB, nesting deeper than
// 64) or sends a BYE or a capability set that leaves no way to log in. Those cases are fatal. A
// reply for the wrong UID or no reply at all is not fatal, so the script goes on to LOGOUT. A
// reply whose UID follows the literal is legal and delivers the message. The 3-second pauses keep
// the connection open after the bad data.
TEST(ImapHostileServer, EveryBadAnswerEndsInABoundedError) {
    const QByteArray greeting = "* OK ready";
    // A shared prefix; each violation case appends the limit it broke.
    const QByteArray violation = "The server broke the rules of IMAP: ";
    const struct {
        const char* name;
        QList<ScriptStep> script;
        Outcome outcome;
    } cases[] = {
        {"1 MiB without a line end",
         {ScriptStep::send(QByteArray(1024 * 1024, 'x')),
          ScriptStep::pause(std::chrono::seconds(3))},
         {OVMailError::ProtocolViolation, (violation + "a line longer than 64 KiB.").toStdString(),
          true, false}},
        {"a literal of 2^40 bytes",
         QList<ScriptStep>{ScriptStep::line(greeting)} + upToTheFetch() +
             QList<ScriptStep>{ScriptStep::line("* 1 FETCH (UID 7 BODY[] {1099511627776}"),
                               ScriptStep::pause(std::chrono::seconds(3))},
         {OVMailError::ProtocolViolation,
          (violation + "a literal larger than 64 MiB.").toStdString(), true, false}},
        {"10,000 parentheses",
         QList<ScriptStep>{ScriptStep::line(greeting)} + upToTheFetch() +
             QList<ScriptStep>{ScriptStep::line("* 1 FETCH " + QByteArray(10000, '(')),
                               ScriptStep::pause(std::chrono::seconds(3))},
         {OVMailError::ProtocolViolation,
          (violation + "lists nested deeper than 64.").toStdString(), true, false}},
        {"a BYE greeting",
         {ScriptStep::line("* BYE too busy, try later"),
          ScriptStep::pause(std::chrono::seconds(3))},
         {OVMailError::RemoteClosed, "too busy, try later", true, false}},
        {"a BYE in the middle",
         QList<ScriptStep>{ScriptStep::line(greeting)} + upToTheFetch() +
             QList<ScriptStep>{ScriptStep::line("* BYE shutting down"),
                               ScriptStep::pause(std::chrono::seconds(3))},
         {OVMailError::RemoteClosed, "shutting down", true, false}},
        {"LOGINDISABLED without STARTTLS",
         QList<ScriptStep>{ScriptStep::line(greeting)} + capabilities("IMAP4rev1 LOGINDISABLED") +
             QList<ScriptStep>{ScriptStep::pause(std::chrono::seconds(3))},
         {OVMailError::NoCommonLogIn,
          "The server accepts no password over a plain connection and offers no STARTTLS. "
          "Choose SSL for this account.",
          true, false}},
        {"a FETCH reply for another UID",
         QList<ScriptStep>{ScriptStep::line(greeting)} + upToTheFetch() +
             QList<ScriptStep>{ScriptStep::line("* 1 FETCH (UID 8 BODY[] {5}"),
                               ScriptStep::line("hello)"), ScriptStep::reply("\\1 OK fetched")} +
             logout(),
         {OVMailError::WrongMessage, "Error number -304.", false, false}},
        {"no FETCH reply at all",
         QList<ScriptStep>{ScriptStep::line(greeting)} + upToTheFetch() +
             QList<ScriptStep>{ScriptStep::reply("\\1 OK nothing")} + logout(),
         {OVMailError::NoSuchMessage, "There is no message id 7 on the server.", false, false}},
        {"a FETCH reply with the data before the UID",
         QList<ScriptStep>{ScriptStep::line(greeting)} + upToTheFetch() +
             QList<ScriptStep>{ScriptStep::line("* 1 FETCH (BODY[] {5}"),
                               ScriptStep::line("hello UID 7)"),
                               ScriptStep::reply("\\1 OK fetched")} +
             logout(),
         {0, "", false, true}},
    };
    // Each case gets a fresh server and session. SCOPED_TRACE labels any failure with the case's
    // name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptedServer server(c.script);
        // If the scripted server could not start, its report explains why, and the case stops
        // here.
        ASSERT_TRUE(server.running()) << server.report().toStdString();
        TestSession session(
            SessionSetup{.port = server.port(), .user = "ann", .password = "secret"});
        // run() must succeed even in the cases that end in an error. The error itself is checked
        // through the owner's records.
        ASSERT_TRUE(session.run());
        expectOutcome(session, c.outcome);
    }
}

// An account that requires STARTTLS sends neither LOGIN nor anything secret to a server that
// does not offer it, even one that would take the password in the clear.
TEST(ImapHostileServer, ARequiredStartTlsNotOfferedEndsBeforeTheLogIn) {
    // The server offers only IMAP4rev1, with no STARTTLS, and its script has no LOGIN step.
    const ScriptedServer server(QList<ScriptStep>{ScriptStep::line("* OK ready")} +
                                capabilities("IMAP4rev1") +
                                QList<ScriptStep>{ScriptStep::pause(std::chrono::seconds(3))});
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    // With RequireStartTls, the missing STARTTLS must end the session right after the capability
    // check.
    TestSession session(SessionSetup{.negotiation = OVMailConnectionSettings::RequireStartTls,
                                     .port = server.port(),
                                     .user = "ann",
                                     .password = "secret"});
    ASSERT_TRUE(session.run());
    expectOutcome(session, {OVMailError::NoCommonLogIn,
                            "The server offers no STARTTLS, which this account requires, so "
                            "nothing was sent to it. Check the server's name and port, or choose "
                            "SSL.",
                            true, false});
    // The transcript proves the check was made, and that neither the LOGIN command nor the
    // password ever left the client.
    const QByteArray sent = server.transcript();
    EXPECT_TRUE(sent.contains("CAPABILITY")) << sent.toStdString();
    EXPECT_FALSE(sent.contains("LOGIN"));
    EXPECT_FALSE(sent.contains("secret"));
}

// The close that follows the LOGOUT command decides the result. A BYE before the close counts as a
// clean log-off with no error. A bare close is a fatal RemoteClosed error with the generic
// connection text, yet the message fetched earlier still counts as received.
TEST(ImapHostileServer, AServerThatClosesAfterTheByeToLogoutHasLoggedUsOff) {
    // The session flags and expunges its one message, then logs out; the server closes the
    // line without the tagged OK, after its BYE or without one.
    const auto script = [](const QList<ScriptStep>& end) {
        // UIDPLUS, offered after log-in in upToTheFetch, is what lets the session expunge by UID 7
        // alone. Each case's own steps follow the expected LOGOUT.
        return QList<ScriptStep>{ScriptStep::line("* OK ready")} + upToTheFetch() +
               QList<ScriptStep>{ScriptStep::line("* 1 FETCH (UID 7 BODY[] {5}"),
                                 ScriptStep::line("hello)"),
                                 ScriptStep::reply("\\1 OK fetched"),
                                 ScriptStep::expect(QStringLiteral(
                                     "(\\d+) UID STORE 7 \\+FLAGS \\(\\\\Deleted\\)")),
                                 ScriptStep::reply("\\1 OK flagged"),
                                 ScriptStep::expect(QStringLiteral("(\\d+) UID EXPUNGE 7")),
                                 ScriptStep::line("* 1 EXPUNGE"),
                                 ScriptStep::reply("\\1 OK expunged"),
                                 ScriptStep::expect(QStringLiteral("(\\d+) LOGOUT"))} +
               end;
    };
    // The case's outcome comes from what the server does after LOGOUT, and loggedOff says whether
    // LoggedOff must be reported.
    const struct {
        const char* name;
        QList<ScriptStep> end;
        Outcome outcome;
        bool loggedOff;
    } cases[] = {
        {"BYE, then closed",
         {ScriptStep::line("* BYE see you"), ScriptStep::close()},
         {0, "", false, true},
         true},
        {"closed without a word",
         {ScriptStep::close()},
         {OVMailError::RemoteClosed, "There was an unknown problem connecting to the server.", true,
          true},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptedServer server(script(c.end));
        ASSERT_TRUE(server.running()) << server.report().toStdString();
        TestSession session(
            SessionSetup{.port = server.port(), .user = "ann", .password = "secret"});
        // Deleting each message as it arrives is what drives the STORE and EXPUNGE steps in the
        // script. The Delete call's result is not needed here.
        session.owner.onMessage = [&](const OVMailMessagePtr& m) {
            (void)session.server.Delete({m->uid});
        };
        ASSERT_TRUE(session.run());
        expectOutcome(session, c.outcome);
        EXPECT_EQ(session.owner.count("LoggedOff"), c.loggedOff ? 1 : 0);
        // Only a clean log-off confirms the deletion. UID 7 was both new and deleted in this
        // session, so it is the one entry in UIDsNewDeleted.
        if (c.loggedOff) {
            EXPECT_EQ(session.owner.uids("UIDsNewDeleted"), std::vector<std::string>{"7"});
        }
    }
}

// A PREAUTH greeting means the session is already authenticated, so the script goes from
// CAPABILITY straight to SELECT. With 0 EXISTS there is no listing or fetch before LOGOUT, and no
// message is received.
TEST(ImapHostileServer, APreauthGreetingLogsInWithoutAPassword) {
    const ScriptedServer server(
        QList<ScriptStep>{ScriptStep::line("* PREAUTH welcome back")} +
        capabilities("IMAP4rev1 UIDPLUS") +
        QList<ScriptStep>{ScriptStep::expect(QStringLiteral("(\\d+) SELECT \"INBOX\"")),
                          ScriptStep::line("* 0 EXISTS"), ScriptStep::reply("\\1 OK selected")} +
        logout());
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    TestSession session(SessionSetup{.port = server.port(), .user = "ann", .password = "secret"});
    ASSERT_TRUE(session.run());
    expectOutcome(session, {0, "", false, false});
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    // The transcript must hold neither LOGIN nor the password, even though both were set up for
    // the session.
    EXPECT_FALSE(server.transcript().contains("LOGIN")) << server.transcript().toStdString();
    EXPECT_FALSE(server.transcript().contains("secret"));
}

} // namespace
