// Whole POP3 sessions against a scripted server inside the test: the log-on, the fetches, the
// deletions and the log-off as the owner sees them, and what a broken or hostile server, a cancel
// or a silent owner make of a session. Time-outs are scaled down (1 s of the design = 20 ms).
#include "tests/retrieval/inprocesspop3.h"
#include "tests/retrieval/recordingowner.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using KestrixTest::InProcessPop3;
using KestrixTest::join;
using KestrixTest::listing;
using KestrixTest::LogCapture;
using KestrixTest::plainLogIn;
using KestrixTest::Pop3Step;
using KestrixTest::RecordingOwner;
using KestrixTest::retr;
using KestrixTest::Stored;

namespace {

// Multiplies every design time-out: a 5 s wait lasts 100 ms here, which keeps the time-out and
// keep-alive tests short.
constexpr double kScale = 0.02;

// A mail server wired to a recording owner and to POP3 settings for the local test server. owner
// is declared before server, so it exists when server is built with it and is destroyed after
// server.
struct Session {
    explicit Session(int port, std::string password = "secret", double scale = kScale)
        : server(owner, OVMailTiming{scale}) {
        owner.server = &server;
        auto settings = std::make_shared<OVMailConnectionSettings>();
        // Plain POP3 to loopback at the test server's port as user ann; the password parameter
        // lets tests pass hostile passwords, and port 0 gives the invalid-port case.
        settings->setAddress("127.0.0.1");
        settings->setProtocol(OVMailConnectionSettings::POP3);
        settings->setStandardPort(port);
        settings->setUserName("ann");
        settings->setPassword(password);
        server.ConnectionSettings = settings;
    }

    // Runs the session to its end; false when it did not end in time.
    bool run() {
        // LogOn returns while the session runs on, as the Stop tests rely on; the wait on the
        // owner's disconnect is what makes run() report a hang as false.
        server.LogOn();
        return owner.waitUntilDisconnected();
    }

    RecordingOwner owner;
    KXMailServer server;
};

const QByteArray kGreeting = "+OK ready\r\n";

// Bodies as sent on the wire; kFirst's ".." lines check that fetched mail comes back unstuffed,
// and wire.size() feeds the progress counts.
const Stored kFirst{1, "u1", "Subject: one\r\n\r\n..\r\n..x\r\nend\r\n"};
const Stored kSecond{2, "u2", "Subject: two\r\n\r\nbody\r\n"};

TEST(Pop3Session, WithoutStlsOfferedLogsInPlainAndSaysSo) {
    // Debug tracing on, so the captured log holds each command; USER must appear and PASS only
    // with its argument masked.
    const KestrixTest::DebugMode traced;
    LogCapture log;
    // The true flag on the QUIT step is the same one that in the STLS cases closes the connection
    // after the reply.
    InProcessPop3 pop(kGreeting, join({plainLogIn(),
                                       listing({kFirst}),
                                       {retr(kFirst)},
                                       {{"QUIT", "+OK bye\r\n", {}, true}}}));
    Session session(pop.port());
    ASSERT_TRUE(session.run());
    EXPECT_EQ(session.owner.receivedMessages().at("u1"), "Subject: one\r\n\r\n.\r\n.x\r\nend\r\n");
    EXPECT_EQ(log.count("the server offers no STLS"), 1);
    EXPECT_EQ(log.count("> USER ann"), 1);
    EXPECT_EQ(log.count("> PASS ********"), 1);
    EXPECT_EQ(log.count("secret"), 0) << "the password is never logged";
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
    // The final status is the account-finished line, and the server's QUIT reply appears among the
    // statuses before it.
    EXPECT_EQ(session.owner.recordedStatuses().back(), "Account finished.");
    const auto statuses = session.owner.recordedStatuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "+OK bye"), statuses.end());
    EXPECT_EQ(session.owner.uids("UIDsFound"), std::vector<std::string>{"u1"});
}

TEST(Pop3Session, ThreeMessagesShowEveryStepAndItsProgress) {
    const Stored third{3, "u3", "Subject: three\r\n\r\nthree\r\n"};
    InProcessPop3 pop(kGreeting,
                      join({plainLogIn(),
                            listing({kFirst, kSecond, third}),
                            {retr(kFirst), retr(kSecond), retr(third), {"QUIT", "+OK bye\r\n"}}}));
    Session session(pop.port());
    ASSERT_TRUE(session.run());
    // Each step shows a "..." status when it starts and a "." status when it ends; the count of
    // new messages sets the "of 3" in each fetch line.
    EXPECT_EQ(session.owner.recordedStatuses(),
              (std::vector<std::string>{
                  "Logging in...", "Getting list of messages...", "Getting list of messages.",
                  "Getting message ids...", "Getting message ids.", "Logging in.",
                  "Preparing to download 3 new messages.", "Fetching message 1 of 3...",
                  "Fetching message 1 of 3.", "Fetching message 2 of 3...",
                  "Fetching message 2 of 3.", "Fetching message 3 of 3...",
                  "Fetching message 3 of 3.", "Logging off...", "+OK bye", "Account finished."}));
    // Cumulative wire sizes after the first, second and third message; progress steps whose done
    // count hits one of them are collected in afterEach.
    const double one = kFirst.wire.size();
    const double two = one + kSecond.wire.size();
    const double all = two + third.wire.size();
    std::vector<std::pair<double, double>> afterEach;
    for (const auto& step : session.owner.recordedProgress()) {
        if (step.first == one || step.first == two || step.first == all)
            afterEach.push_back(step);
    }
    // The last collected step is all bytes of all bytes, and the collected steps never go
    // backwards.
    EXPECT_EQ(afterEach.back(), std::make_pair(all, all));
    EXPECT_TRUE(std::is_sorted(afterEach.begin(), afterEach.end()));
    // Once the session ends, progress is reset to 0 of 0.
    EXPECT_EQ(session.owner.recordedProgress().back(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(session.owner.uids("UIDsFound"), (std::vector<std::string>{"u1", "u2", "u3"}));
}

TEST(Pop3Session, AFailedStlsUpgradeIsAnErrorAndNoUserNameIsSent) {
    // A CAPA reply listing STLS, so the session tries the upgrade before any USER.
    const QByteArray offer = "+OK\r\nUIDL\r\nSTLS\r\n.\r\n";
    const struct {
        const char* name;
        Pop3Step stls;
        // The refused case expects error number 0; the others name how the upgrade broke: junk
        // inside the reply, junk as a handshake, a close, or silence until the time-out.
        int error;
    } cases[] = {
        {"STLS refused", {"STLS", "-ERR not now\r\n"}, 0},
        {"no TLS after +OK",
         {"STLS", "+OK\r\nthis is no TLS record\r\n"},
         OVMailError::ProtocolViolation},
        {"junk instead of a handshake",
         {"STLS", "+OK\r\n", {}, false, "this is no TLS record\r\n"},
         OVMailError::Refused},
        {"closed after +OK", {"STLS", "+OK\r\n", {}, true}, OVMailError::RemoteClosed},
        {"silence after +OK", {"STLS", "+OK\r\n"}, OVMailError::SecureConnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // USER is scripted so that a session which went on would get an answer; every case must
        // stop before sending it.
        InProcessPop3 pop(kGreeting, {{"CAPA", offer}, c.stls, {"USER", "+OK\r\n"}});
        Session session(pop.port());
        ASSERT_TRUE(session.run());
        const auto errors = session.owner.recordedErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].number, c.error);
        EXPECT_TRUE(errors[0].fatal);
        if (c.error == OVMailError::SecureConnect) {
            EXPECT_EQ(errors[0].message, "Couldn't connect to SSL. This may just be a temporary "
                                         "problem. Please try again.");
        }
        EXPECT_EQ(pop.count("USER"), 0);
        EXPECT_EQ(session.owner.count("Disconnected"), 1);
    }
}

TEST(Pop3Session, ARequiredStlsNotOfferedEndsBeforeTheUserName) {
    InProcessPop3 pop(kGreeting, plainLogIn());
    Session session(pop.port());
    // The settings are reached through the server's pointer, so changing them after the Session is
    // built still takes effect when run() starts.
    session.server.ConnectionSettings->setSSLNegotiation(OVMailConnectionSettings::RequireStartTls);
    ASSERT_TRUE(session.run());
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    // The server offers no STLS, so a required upgrade leaves no way to log in, and neither USER
    // nor PASS may be sent.
    EXPECT_EQ(errors[0].number, OVMailError::NoCommonLogIn);
    EXPECT_TRUE(errors[0].fatal);
    EXPECT_EQ(pop.count("USER"), 0);
    EXPECT_EQ(pop.count("PASS"), 0);
}

TEST(Pop3Session, AnUnknownNegotiationUsesTheStandardSocket) {
    InProcessPop3 pop(kGreeting,
                      join({plainLogIn(), listing({}), {{"QUIT", "+OK bye\r\n", {}, true}}}));
    Session session(pop.port());
    // An unknown negotiation value still logs on and off, reporting the standard socket as its
    // first status.
    session.server.ConnectionSettings->setSSLNegotiation(7);
    ASSERT_TRUE(session.run());
    EXPECT_EQ(session.owner.recordedStatuses().front(), "Using standard socket security.");
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
}

TEST(Pop3Session, AnEmptyMailboxLogsOffAtOnce) {
    InProcessPop3 pop(kGreeting,
                      join({plainLogIn(), listing({}), {{"QUIT", "+OK bye\r\n", {}, true}}}));
    Session session(pop.port());
    ASSERT_TRUE(session.run());
    const auto statuses = session.owner.recordedStatuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "No new mail on the server."),
              statuses.end());
    EXPECT_EQ(pop.count("QUIT"), 1);
    // With nothing to fetch, QUIT follows the listing at once, with no NOOP keep-alive before it.
    EXPECT_EQ(pop.count("NOOP"), 0);
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
}

TEST(Pop3Session, ANegativeQuitIsTriedOnce) {
    InProcessPop3 pop(kGreeting, join({plainLogIn(),
                                       listing({kFirst}),
                                       {retr(kFirst)},
                                       {{"QUIT", "-ERR cannot commit\r\n"}}}));
    Session session(pop.port());
    ASSERT_TRUE(session.run());
    // A refused QUIT is not retried; the session disconnects without LoggedOff and reports the
    // server's line as the error.
    EXPECT_EQ(pop.count("QUIT"), 1);
    EXPECT_FALSE(session.owner.seen("LoggedOff"));
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
    ASSERT_EQ(session.owner.recordedErrors().size(), 1u);
    EXPECT_EQ(session.owner.recordedErrors()[0].message, "-ERR cannot commit");
}

TEST(Pop3Session, AWrongPasswordEndsTheSessionBeforeAnyList) {
    InProcessPop3 pop(kGreeting, {{"CAPA", "+OK\r\n.\r\n"},
                                  {"USER ann", "+OK\r\n"},
                                  {"PASS ", "-ERR [AUTH] Authentication failed.\r\n"}});
    Session session(pop.port());
    ASSERT_TRUE(session.run());
    KestrixTest::expectOneError(session.owner, 1, "-ERR [AUTH] Authentication failed.", true);
    EXPECT_EQ(pop.count("LIST"), 0);
    EXPECT_EQ(pop.count("QUIT"), 0);
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

TEST(Pop3Session, LineBreaksInCredentialsRefuseTheLogOnBeforeConnecting) {
    for (const std::string& password :
         std::vector<std::string>{"a\r\nDELE 1", std::string("a\0b", 3), "a\nb"}) {
        InProcessPop3 pop(kGreeting, plainLogIn());
        Session session(pop.port(), password);
        ASSERT_TRUE(session.run());
        EXPECT_EQ(pop.connections(), 0);
        ASSERT_EQ(session.owner.recordedErrors().size(), 1u);
        EXPECT_EQ(session.owner.recordedErrors()[0].number, OVMailError::UnsafeCredentials);
    }
}

TEST(Pop3Session, WithoutSettingsOrAPortThereIsNoConnection) {
    RecordingOwner owner;
    KXMailServer server(owner, OVMailTiming{kScale});
    // With no settings LogOn throws at once instead of reporting through the owner.
    try {
        server.LogOn();
        ADD_FAILURE() << "not raised";
    } catch (const OVMailException& error) {
        EXPECT_EQ(error.ErrorNumber(), OVMailError::NoConnectionSettings);
        EXPECT_EQ(error.message(),
                  "Developer, you tried to log on before providing a connection setting.");
    }
    // Delete with no session running queues nothing and returns false.
    EXPECT_FALSE(server.Delete({"u1"}));

    // Port 0 gets past the settings check but fails as InvalidPort, reported through the owner
    // instead of thrown.
    Session session(0);
    ASSERT_TRUE(session.run());
    ASSERT_EQ(session.owner.recordedErrors().size(), 1u);
    EXPECT_EQ(session.owner.recordedErrors()[0].number, OVMailError::InvalidPort);
    EXPECT_EQ(session.owner.recordedErrors()[0].message,
              "There was an unknown problem connecting to the server.");
}

TEST(Pop3Session, DeletionsAskedWhileFetchesAreQueuedRunNextInOrder) {
    const Stored third{3, "u3", "Subject: three\r\n\r\nx\r\n"};
    const Stored fourth{4, "u4", "Subject: four\r\n\r\ny\r\n"};
    InProcessPop3 pop(kGreeting, join({plainLogIn(),
                                       listing({kFirst, kSecond, third, fourth}),
                                       {retr(third),
                                        {"DELE 2", "+OK\r\n"},
                                        {"DELE 1", "+OK\r\n"},
                                        retr(fourth),
                                        {"QUIT", "+OK bye\r\n", {}, true}}}));
    Session session(pop.port());
    // With u1 and u2 in the skip list only messages 3 and 4 are fetched; "gone" is listed but not
    // on the server, and UIDsDeleted still reports it.
    session.owner.skip = {"u1", "u2", "gone"};
    session.owner.onMessage = [&](const OVMailMessagePtr& message) {
        if (message->uid == "u3") {
            // Asked while message 4 is still to be fetched: both DELE commands go out before RETR
            // 4, in the order the UIDs were given.
            EXPECT_TRUE(session.server.Delete({"u2", "u1"}));
        }
    };
    ASSERT_TRUE(session.run());
    std::vector<QByteArray> commands;
    for (const QByteArray& line : pop.transcript())
        commands.push_back(line.left(6));
    // The first five commands are the log-on and listing; each line is cut to six characters,
    // enough for "RETR n" and "DELE n".
    EXPECT_EQ(std::vector<QByteArray>(commands.begin() + 5, commands.end()),
              (std::vector<QByteArray>{"RETR 3", "DELE 2", "DELE 1", "RETR 4", "QUIT"}));
    EXPECT_EQ(session.owner.uids("UIDsDeleted"), (std::vector<std::string>{"u1", "u2", "gone"}));
    EXPECT_TRUE(session.owner.uids("UIDsNewDeleted").empty());
    EXPECT_TRUE(session.owner.uids("UIDsPossiblyNotDeleted").empty());
    EXPECT_EQ(session.owner.count("MessageMarkedForDeletion u2"), 1);
    EXPECT_FALSE(session.server.Delete({"u4"})) << "after the session nothing is queued";
}

TEST(Pop3Session, AFailedFetchCountsAsProcessed) {
    InProcessPop3 pop(
        kGreeting,
        join({plainLogIn(),
              listing({kFirst, kSecond}),
              {{"RETR 1", "-ERR \x1b[2Jgone\r\n"}, retr(kSecond), {"QUIT", "+OK bye\r\n"}}}));
    Session session(pop.port());
    ASSERT_TRUE(session.run());
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    // A refused RETR is a non-fatal error numbered 6; the next message is still fetched, and the
    // failed one counts as processed, so no keep-alive waits on it.
    EXPECT_EQ(errors[0].number, 6);
    EXPECT_EQ(errors[0].message, "-ERR [2Jgone") << "control characters never reach the user";
    EXPECT_FALSE(errors[0].fatal);
    EXPECT_EQ(pop.count("NOOP"), 0) << "nothing is left to wait for";
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_EQ(session.owner.uids("UIDsFound"), std::vector<std::string>{"u2"});
}

TEST(Pop3Session, AnOwnersFailingHandlerIsLoggedWithItsPlaceAndTheSessionGoesOn) {
    LogCapture log;
    InProcessPop3 pop(kGreeting, join({plainLogIn(),
                                       listing({kFirst, kSecond}),
                                       {retr(kFirst), retr(kSecond), {"QUIT", "+OK bye\r\n"}}}));
    Session session(pop.port());
    session.owner.onMessage = [&](const OVMailMessagePtr& m) {
        // Marked processed before the throw, so the exception is the only thing that goes wrong
        // for u1.
        session.server.MessageIsProcessed(m->uid);
        if (m->uid == "u1")
            throw std::runtime_error("the owner broke");
    };
    ASSERT_TRUE(session.run());
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_EQ(session.owner.receivedMessages().size(), 2u);
    EXPECT_TRUE(session.owner.recordedErrors().empty());
    bool traced = false;
    // Looks for a log line that carries both the exception text and the
    // OVMailServer.MessageReceived location.
    for (const auto& line : log.lines()) {
        traced |= line.message.find("the owner broke") != std::string::npos &&
                  std::find(line.locations.begin(), line.locations.end(),
                            "OVMailServer.MessageReceived") != line.locations.end();
    }
    EXPECT_TRUE(traced);
}

TEST(Pop3Session, AnOwnerThatNeverReportsGetsFiveKeepAlivesThenALogOff) {
    std::vector<Pop3Step> script = join({plainLogIn(), listing({kFirst}), {retr(kFirst)}});
    for (int i = 0; i < 5; ++i)
        script.push_back({"NOOP", "+OK\r\n"});
    script.push_back({"QUIT", "+OK bye\r\n", {}, true});
    InProcessPop3 pop(kGreeting, script);
    Session session(pop.port());
    // The owner never marks messages processed, so the session sends five NOOPs while waiting and
    // then logs off without an error.
    session.owner.reportProcessed = false;
    ASSERT_TRUE(session.run());
    EXPECT_EQ(pop.count("NOOP"), 5);
    EXPECT_EQ(pop.count("QUIT"), 1);
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
    EXPECT_TRUE(session.owner.recordedErrors().empty());
}

TEST(Pop3Session, WhenStoredMailCannotBeMadeDurableNothingIsQuit) {
    InProcessPop3 pop(
        kGreeting,
        join({plainLogIn(), listing({kFirst}), {retr(kFirst)}, {{"DELE 1", "+OK\r\n"}}}));
    Session session(pop.port());
    // The owner cannot make stored mail durable, so the queued DELE is sent but no QUIT, which
    // keeps the server from committing it, and u1 is reported possibly not deleted.
    session.owner.durable = false;
    session.owner.onMessage = [&](const OVMailMessagePtr&) { (void)session.server.Delete({"u1"}); };
    ASSERT_TRUE(session.run());
    EXPECT_EQ(pop.count("QUIT"), 0);
    EXPECT_FALSE(session.owner.seen("LoggedOff"));
    EXPECT_EQ(session.owner.uids("UIDsPossiblyNotDeleted"), std::vector<std::string>{"u1"});
    EXPECT_TRUE(session.owner.uids("UIDsNewDeleted").empty());
}

TEST(Pop3Session, ASilentServerTimesOutWithoutALogOff) {
    InProcessPop3 pop(kGreeting,
                      join({plainLogIn(),
                            listing({kFirst, kSecond}),
                            {retr(kFirst), {"DELE 1", "+OK\r\n"}, {"RETR 2", "+OK\r\nSubj"}}}));
    Session session(pop.port());
    session.owner.onMessage = [&](const OVMailMessagePtr& m) {
        if (m->uid == "u1")
            (void)session.server.Delete({"u1"});
    };
    ASSERT_TRUE(session.run());
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, OVMailError::Timeout);
    EXPECT_EQ(errors[0].message, "The server stopped responding. Check your internet connection.");
    EXPECT_EQ(pop.count("QUIT"), 0);
    EXPECT_EQ(session.owner.uids("UIDsPossiblyNotDeleted"), std::vector<std::string>{"u1"});
    EXPECT_FALSE(session.owner.receivedMessages().contains("u2"));
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

TEST(Pop3Session, StopDuringADownloadFailsItAtOnceThenQuits) {
    InProcessPop3 pop(kGreeting, join({plainLogIn(),
                                       listing({kFirst, kSecond}),
                                       {{"RETR 1", "+OK\r\nSubject: one\r\n", "\r\nx\r\n.\r\n"},
                                        {"QUIT", "+OK bye\r\n", {}, true}}}));
    Session session(pop.port());
    session.server.LogOn();
    // Waits until RETR 1 has gone out; the step's third part, the end of the message, is held back
    // by the test server.
    ASSERT_TRUE(session.owner.waitFor([&] { return pop.count("RETR 1") == 1; }));
    session.server.Stop();
    // The Cancelled error arrives while the end of the message is still held, so Stop fails the
    // fetch at once.
    ASSERT_TRUE(session.owner.waitFor([&] { return !session.owner.recordedErrors().empty(); }));
    // Releasing the held end lets the RETR reply finish, after which QUIT goes out and message 2
    // is never asked for.
    pop.releaseHeld();
    ASSERT_TRUE(session.owner.waitUntilDisconnected());
    const auto errors = session.owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, OVMailError::Cancelled);
    EXPECT_EQ(errors[0].message, "User canceled the mail fetch.");
    EXPECT_FALSE(errors[0].fatal);
    EXPECT_EQ(pop.count("QUIT"), 1);
    EXPECT_EQ(pop.count("RETR 2"), 0);
    EXPECT_TRUE(session.owner.receivedMessages().empty());
    EXPECT_EQ(session.owner.count("LoggedOff"), 1);
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

TEST(Pop3Session, ADownloadThatNeverDrainsClosesWithoutQuit) {
    InProcessPop3 pop(kGreeting, join({plainLogIn(),
                                       listing({kFirst}),
                                       {{"RETR 1", "+OK\r\nSubject: one\r\n", "never sent"},
                                        {"QUIT", "+OK bye\r\n", {}, true}}}));
    Session session(pop.port());
    session.server.LogOn();
    ASSERT_TRUE(session.owner.waitFor([&] { return pop.count("RETR 1") == 1; }));
    session.server.Stop();
    // Nothing is released here, so the RETR reply never ends; the session still disconnects,
    // without QUIT and without LoggedOff.
    ASSERT_TRUE(session.owner.waitUntilDisconnected());
    EXPECT_EQ(pop.count("QUIT"), 0);
    EXPECT_FALSE(session.owner.seen("LoggedOff"));
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

TEST(Pop3Session, StopDuringTheLogOnClosesWithoutALogOff) {
    // The empty reply to USER leaves the log-on waiting, so Stop falls before PASS.
    InProcessPop3 pop(kGreeting, {{"CAPA", "+OK\r\n.\r\n"}, {"USER ann", ""}});
    Session session(pop.port());
    session.server.LogOn();
    ASSERT_TRUE(session.owner.waitFor([&] { return pop.count("USER") == 1; }));
    session.server.Stop();
    ASSERT_TRUE(session.owner.waitUntilDisconnected());
    EXPECT_FALSE(session.owner.seen("LoggedOff"));
    EXPECT_FALSE(session.owner.seen("LoggedIn"));
    EXPECT_EQ(pop.count("PASS"), 0);
    EXPECT_EQ(pop.count("QUIT"), 0);
    EXPECT_EQ(session.owner.count("Disconnected"), 1);
}

TEST(Pop3Session, HostileRepliesEndInABoundedErrorOrASkip) {
    // A 300 KiB message, far past the 10 bytes its LIST line announces.
    const Stored big{1, "big", QByteArray(300 * 1024, 'x') + "\r\n"};
    const struct {
        const char* name;
        std::vector<Pop3Step> script;
        int error; // 0: no error
        std::vector<std::string> handedOn;
    } cases[] = {
        {"100 KiB greeting", {}, OVMailError::ProtocolViolation, {}},
        {"junk LIST",
         join({plainLogIn(), {{"LIST", "+OK\r\nfoo bar\r\n.\r\n"}}}),
         OVMailError::ProtocolViolation,
         {}},
        {"duplicate and missing UIDs",
         join({plainLogIn(),
               {{"LIST", "+OK\r\n1 5\r\n2 5\r\n3 5\r\n4 5\r\n.\r\n"},
                {"UIDL", "+OK\r\n1 same\r\n2 same\r\n3\r\n4 ok\r\n9 unknown\r\n.\r\n"},
                {"RETR 4", "+OK\r\nabc\r\n.\r\n"},
                {"QUIT", "+OK\r\n", {}, true}}}),
         0,
         {"ok"}},
        {"no terminator, then closed",
         join({plainLogIn(), listing({kFirst}), {{"RETR 1", "+OK\r\nSubject: one\r\n", {}, true}}}),
         OVMailError::RemoteClosed,
         {}},
        {"LIST size over 64 MiB",
         join({plainLogIn(),
               {{"LIST", "+OK\r\n1 67108865\r\n.\r\n"},
                {"UIDL", "+OK\r\n1 huge\r\n.\r\n"},
                {"QUIT", "+OK\r\n"}}}),
         0,
         {}},
        {"RETR far past its LIST size",
         join({plainLogIn(),
               {{"LIST", "+OK\r\n1 10\r\n.\r\n"},
                {"UIDL", "+OK\r\n1 big\r\n.\r\n"},
                {"RETR 1", "+OK\r\n" + big.wire + ".\r\n"}}}),
         OVMailError::ProtocolViolation,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray greeting =
            c.script.empty() ? "+OK " + QByteArray(100 * 1024, 'g') + "\r\n" : kGreeting;
        InProcessPop3 pop(greeting, c.script);
        Session session(pop.port());
        ASSERT_TRUE(session.run());
        const auto errors = session.owner.recordedErrors();
        if (c.error == 0) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].number, c.error);
            EXPECT_TRUE(errors[0].fatal);
            // Even when the server sent 100 KiB, the reported text stays within 600 bytes.
            EXPECT_LE(errors[0].message.size(), 600u);
        }
        std::vector<std::string> handedOn;
        // Each case hands on at most one message, so the map's iteration order cannot change the
        // result.
        for (const auto& [uid, source] : session.owner.receivedMessages())
            handedOn.push_back(uid);
        EXPECT_EQ(handedOn, c.handedOn);
        EXPECT_EQ(session.owner.count("Disconnected"), 1);
    }
}

} // namespace
