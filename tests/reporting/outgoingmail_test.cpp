// Outgoing mail against a real SMTP server: reports end to end, several messages in one
// session, and what becomes of a message the server refuses, puts off or never answers.
#include "model/messagetypes.h"
#include "reporting/outgoingenvelope.h"
#include "reporting/smtpdata.h"
#include "tests/reporting/outgoingfixture.h"
#include "tests/support/logcapture.h"
#include "tests/support/relay.h"

#include <gtest/gtest.h>

namespace {

using KestrixTest::OutgoingFixture;
using KestrixTest::StoredSmtpMessage;

TEST(OutgoingEnvelope, RecipientsComeFromToCcAndBccAndBccIsNotSent) {
    const std::string headers = "From: me@example.org\r\n"
                                "To: \"Bob\" <bob@example.net>,\r\n"
                                " carol@example.net\r\n"
                                "Resent-To: resent@example.net\r\n"
                                "cc: bob@example.net, dave@example.net\r\n"
                                "BCC: eve@example.net\r\n"
                                "\tfrank@example.net\r\n"
                                "Subject: hi";
    // 7 is the record id that the built message carries through.
    const SmtpMessage message =
        OutgoingEnvelope::forRecord(7, headers, "body\r\n", "me@example.org");
    EXPECT_EQ(message.id, 7);
    EXPECT_EQ(message.from, "me@example.org");
    // Recipients come from To, cc and BCC whatever the header's case, including folded
    // continuation lines. Display names are dropped, bob appears once although To and cc both name
    // him, and Resent-To adds nothing.
    EXPECT_EQ(message.recipients,
              (std::vector<std::string>{"bob@example.net", "carol@example.net", "dave@example.net",
                                        "eve@example.net", "frank@example.net"}));
    // The BCC header and its folded line are removed from the text that is sent; a blank line then
    // separates the headers from the body.
    EXPECT_EQ(message.source, "From: me@example.org\r\n"
                              "To: \"Bob\" <bob@example.net>,\r\n"
                              " carol@example.net\r\n"
                              "Resent-To: resent@example.net\r\n"
                              "cc: bob@example.net, dave@example.net\r\n"
                              "Subject: hi\r\n\r\nbody\r\n");
}

class OutgoingMailTest : public OutgoingFixture {};

TEST_F(OutgoingMailTest, ManualReportReachesEachAuthorityAloneThroughStartTlsAndAuth) {
    enable(RevengePrograms::kMaker);
    enable(RevengePrograms::kFTC);
    enable(RevengePrograms::kPayPal);
    // Program 4 gets a report address and the attachment flag, and program 6 has its attachment
    // turned off, so both the attached form and the inline form are exercised.
    myMainDb->execute({"update Revenge set emailaddress = 'abuse@maker.example', "
                       "sendattachment = 1 where programID = 4",
                       {}});
    myMainDb->execute({"update Revenge set sendattachment = 0 where programID = 6", {}});
    const std::int64_t spam = addSpam();
    const std::string spamText = message(spam)->RFC822();

    service().revenge().takeRevengeOn(std::to_string(spam), false);
    // A message only counts as sent once the server holds it, and waitFor also waits until sending
    // has stopped before the status and queue checks below.
    ASSERT_TRUE(waitFor([&] { return server.messages().size() == 3; }));
    EXPECT_EQ(status(spam), MessageTypes::Reported);
    EXPECT_TRUE(inFolder(MailFolders::ReportQueue).empty());
    // After a full success, neither a queued copy nor a report link remains.
    EXPECT_TRUE(ReportLinks::registered()->query("select * from ReportLinks").eof());

    std::map<QString, StoredSmtpMessage> byAuthority;
    for (const StoredSmtpMessage& stored : server.messages()) {
        const QStringList to = recipients(stored);
        // Each authority gets its own message with exactly one envelope recipient; the message is
        // never shared between authorities.
        ASSERT_EQ(to.size(), 1) << to.join(',').toStdString();
        byAuthority[to.front()] = stored;
        // Each session uses STARTTLS and logs in as the test user, because the fixture configures
        // the account with ssl 2 on the real server.
        EXPECT_EQ(stored.envelope.value("mail_from").toString(), KestrixTest::kUserAddress);
        EXPECT_EQ(stored.envelope.value("tls_mode").toString(), "starttls");
        EXPECT_EQ(stored.envelope.value("auth_user").toString(),
                  KestrixTest::TestSmtpServer::kUser);
    }
    ASSERT_EQ(byAuthority.size(), 3u);
    const std::string ftc = byAuthority["reportphishing@apwg.org"].data.toStdString();
    const std::string paypal = byAuthority["phishing@paypal.com"].data.toStdString();
    const std::string maker = byAuthority["abuse@maker.example"].data.toStdString();
    // One inline report keeps the spam's own From line, while the other is sent from the user's
    // address and does not contain the spammer's address anywhere.
    EXPECT_NE(ftc.find("From: \"Winner\" <win@spam.example>\r\n"), std::string::npos);
    EXPECT_NE(paypal.find("From: me@example.org\r\n"), std::string::npos);
    EXPECT_EQ(paypal.find("win@spam.example"), std::string::npos);
    for (const std::string& inlineReport : {ftc, paypal}) {
        EXPECT_EQ(inlineReport.find("friend@example.org"), std::string::npos);
        EXPECT_EQ(inlineReport.find("hidden@example.org"), std::string::npos);
        EXPECT_EQ(inlineReport.find("resent@example.org"), std::string::npos);
        // Inline reports leave out these addresses and end with a blank line followed by the spam
        // body, unchanged.
        EXPECT_TRUE(inlineReport.ends_with("\r\n\r\n" + KestrixTest::kSpamBody));
    }
    // The attachment is the spam, byte for byte, between its part head and the delimiter.
    const std::size_t start = maker.find("Content-Disposition: attachment\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t body = start + std::string("Content-Disposition: attachment\r\n\r\n").size();
    EXPECT_EQ(maker.substr(body, spamText.size()), spamText);
    // Straight after the spam comes CRLF and the "--" that starts the MIME boundary, so nothing
    // was added to or cut from the attachment.
    EXPECT_EQ(maker.substr(body + spamText.size(), 4), "\r\n--");
    EXPECT_NE(maker.find("Subject: Kestrix Spam Report\r\n"), std::string::npos);
}

TEST_F(OutgoingMailTest, MessagesAddedTogetherOrWhileSendingGoInOneSession) {
    // The bodies include a line starting with a dot, one starting with two dots, a bare LF and
    // UTF-8 bytes, so dot stuffing and line ending normalisation take part.
    const std::vector<std::string> bodies = {"one\r\n", ".leading dot\r\n..two\r\n",
                                             "bare\nLF and \xc3\xa9\r\n", "four\r\n"};
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < 3; ++i)
        ids.push_back(addOutgoing("To: r" + std::to_string(i) +
                                      "@example.net\r\nSubject: " + std::to_string(i),
                                  bodies[i]));
    const std::int64_t fourth = addOutgoing("To: r3@example.net\r\nSubject: 3", bodies[3]);
    auto& outgoing = service().outgoing();
    // The fourth comes as the first message's record goes (after its 250), inside the session.
    KestrixTest::EventLog mail;
    mail.listenTo(OVModelGlobals::model("email").get());
    // The fourth message is queued when the first email record is deleted, that is, after the
    // server accepted the first one while the session is still open.
    mail.onEvent = [&](const OVEvent& event) {
        if (event.name() == "RecordDeleted" && mail.count("RecordDeleted") == 1)
            outgoing.addMessage(fourth);
    };
    KestrixTest::LogCapture log;
    for (const std::int64_t id : ids)
        outgoing.addMessage(id);
    ASSERT_TRUE(waitFor([&] { return server.messages().size() == 4; }));
    // A single connection is logged, and all four messages leave from the same client port below,
    // so they shared one session.
    EXPECT_EQ(log.count("Connected to SMTP server localhost: "), 1);
    for (const char* subject : {"Sent message 0", "Sent message 1", "Sent message 3"})
        EXPECT_EQ(log.count(subject), 1) << subject;
    EXPECT_EQ(log.count("All messages in queue have been sent."), 1);
    const auto stored = server.messages();
    ASSERT_EQ(stored.size(), 4u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(peerPort(stored[i]), peerPort(stored[0]));
        // The server stores the data after SmtpData normalisation, so the expectation goes through
        // the same function.
        const std::string expected = SmtpData::normalised(
            "To: r" + std::to_string(i) + "@example.net\r\nSubject: " + std::to_string(i) +
            "\r\n\r\n" + bodies[i]);
        EXPECT_EQ(stored[i].data.toStdString(), expected);
    }
    EXPECT_TRUE(inFolder(MailFolders::ReportQueue).empty());
    // The all-sent event fires once, after the late fourth message, not once per batch.
    EXPECT_EQ(events->count(OutgoingMail::kAllSentEvent), 1);
}

TEST_F(OutgoingMailTest, RefusedMessageStaysMarkedAndTheOthersAreSent) {
    const std::int64_t first = addOutgoing("To: a@example.net\r\nSubject: 1", "1\r\n");
    const std::int64_t refused = addOutgoing("To: reject@example.net\r\nSubject: 2", "2\r\n");
    const std::int64_t third = addOutgoing("To: c@example.net\r\nSubject: 3", "3\r\n");
    KestrixTest::LogCapture log;
    for (const std::int64_t id : {first, refused, third})
        service().outgoing().addMessage(id);
    KestrixTest::EventLog accountEvents;
    // The account's sender broadcasts the per-message send errors.
    accountEvents.listenTo(service().outgoing().sender(myAccount));
    // The recipient reject@ is refused with 550; the other two messages still arrive.
    ASSERT_TRUE(waitFor([&] { return server.messages().size() == 2; }));
    EXPECT_EQ(inFolder(MailFolders::ReportQueue), std::vector<std::int64_t>{refused});
    // A permanent refusal leaves the message in the queue, marked failed, with the server's reply
    // in its violations.
    EXPECT_EQ(message(refused)->folderProcessed(), OutgoingMarks::kFailed);
    EXPECT_NE(message(refused)->violations().find("550"), std::string::npos);
    ASSERT_EQ(accountEvents.count("smtpSendError"), 1);
    const OVEventPtr error = accountEvents.events.front();
    EXPECT_EQ(error->getNamedParameter("recordID").toInt64(), myAccount);
    EXPECT_EQ(error->getNamedParameter("Error").toString().substr(0, 4), "550 ");
    // The session had a failure, so the all-sent line is never logged.
    EXPECT_EQ(log.count("550 error sending '2' through localhost: 550"), 1);
    EXPECT_EQ(log.count("All messages in queue have been sent."), 0);

    // Not tried again on its own, not even at the next start; a resend tries it.
    spin(600);
    service().outgoing().queueWaitingMessages();
    spin(300);
    EXPECT_EQ(server.messages().size(), 2u);
    // An explicit resend does try again; the server refuses once more, so the mark stays failed
    // and a second error is raised.
    service().outgoing().resend(refused);
    ASSERT_TRUE(waitFor([&] { return !service().outgoing().isSending(); }));
    EXPECT_EQ(server.messages().size(), 2u);
    EXPECT_EQ(message(refused)->folderProcessed(), OutgoingMarks::kFailed);
    EXPECT_EQ(accountEvents.count("smtpSendError"), 2);
}

TEST_F(OutgoingMailTest, PutOffDroppedOrUnansweredMessagesAreKeptAndSentOnceLater) {
    const std::int64_t first = addOutgoing("To: a@example.net\r\nSubject: 1", "1\r\n");
    const std::int64_t later = addOutgoing("To: tempfail@example.net\r\nSubject: 2", "2\r\n");
    const std::int64_t dropped = addOutgoing("To: drop@example.net\r\nSubject: 3", "3\r\n");
    const std::int64_t last = addOutgoing("To: d@example.net\r\nSubject: 4", "4\r\n");
    for (const std::int64_t id : {first, later, dropped, last})
        service().outgoing().addMessage(id);
    // The first session takes 1; 2 is put off and the connection drops with 3 (so 4 waits).
    // Retries send 3 and 4; 2 stays put off until its recipient changes.
    ASSERT_TRUE(waitFor([&] { return server.messages().size() == 3; }));
    // The extra half second lets a wrongly repeated send happen, which the single recipient list
    // below would reveal.
    spin(500);
    EXPECT_EQ(inFolder(MailFolders::ReportQueue), std::vector<std::int64_t>{later});
    EXPECT_EQ(message(later)->folderProcessed(), OutgoingMarks::kWaiting);
    const auto record = message(later);
    record->setHeaders("To: b@example.net\r\nSubject: 2");
    // Saving a new recipient on the deferred record is enough to get it sent; the test does not
    // queue it again.
    record->save();
    ASSERT_TRUE(waitFor([&] { return inFolder(MailFolders::ReportQueue).empty(); }));
    QStringList sentTo;
    for (const StoredSmtpMessage& stored : server.messages())
        sentTo << recipients(stored);
    sentTo.sort();
    // Each recipient appears once, so no message was delivered twice.
    EXPECT_EQ(sentTo,
              (QStringList{"a@example.net", "b@example.net", "d@example.net", "drop@example.net"}));
}

TEST_F(OutgoingMailTest, ConnectionCutMidDataKeepsTheMessageAndSendsOnlyItAgain) {
    KestrixTest::TestSmtpServer plain({QStringLiteral("--no-starttls")});
    ASSERT_TRUE(plain.running()) << plain.report().toStdString();
    // The relay forwards to a server without STARTTLS and cuts its first connection after 30000
    // bytes toward the server.
    KestrixTest::TestRelay relay(static_cast<quint16>(plain.port()),
                                 {.kind = KestrixTest::RelayFault::Cut,
                                  .bytes = 30000,
                                  .direction = KestrixTest::RelayFault::ToServer,
                                  .connections = 1});
    ASSERT_TRUE(relay.running()) << relay.report().toStdString();
    // ssl 0 makes the account talk plain SMTP to the relay's port.
    useServer(relay.port(), 0);
    const std::int64_t small = addOutgoing("To: a@example.net\r\nSubject: 1", "small\r\n");
    std::string body;
    // 2000 lines of 52 bytes make about 104000 bytes, so the cut falls inside the large message's
    // DATA.
    for (int line = 0; line < 2000; ++line)
        body += std::string(50, 'x') + "\r\n";
    const std::int64_t large = addOutgoing("To: b@example.net\r\nSubject: 2", body);
    KestrixTest::LogCapture log;
    service().outgoing().addMessage(small);
    service().outgoing().addMessage(large);
    ASSERT_TRUE(waitFor([&] { return inFolder(MailFolders::ReportQueue).empty(); }))
        << ::testing::PrintToString(log.messages()) << relay.log().toStdString();
    const auto stored = plain.messages();
    // Exactly two stored messages show that the small one, already accepted before the cut, was
    // not sent again.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(recipients(stored[0]), QStringList{"a@example.net"});
    EXPECT_EQ(recipients(stored[1]), QStringList{"b@example.net"});
    // The retried large message arrives whole.
    EXPECT_EQ(stored[1].data.toStdString(), "To: b@example.net\r\nSubject: 2\r\n\r\n" + body);
    EXPECT_TRUE(relay.log().contains("cut")) << relay.log().toStdString();
}

TEST_F(OutgoingMailTest, SilentServerTimesOutAndTheNextAttemptWorks) {
    // The peer has no scripted lines, so it accepts the connection and never greets.
    KestrixTest::ScriptedSmtpPeer silent({});
    useServer(silent.port(), 0);
    OutgoingTiming fast = timing();
    fast.smtp = KestrixTest::fastTimeouts();
    // A one-hour backoff keeps any automatic retry out of the test, so only retryNow below can
    // send again.
    fast.backoff = {std::chrono::hours(1)};
    auto& outgoing = service(fast).outgoing();
    const std::int64_t id = addOutgoing("To: a@example.net\r\nSubject: 1", "1\r\n");
    KestrixTest::LogCapture log;
    outgoing.addMessage(id);
    ASSERT_TRUE(waitFor([&] { return log.count("Error sending mail through localhost") == 1; }));
    EXPECT_EQ(inFolder(MailFolders::ReportQueue), std::vector<std::int64_t>{id});
    // After the timeout the message stays queued and counts as waiting in the account's sender.
    EXPECT_EQ(outgoing.sender(myAccount)->waiting(), 1u);

    useServer(server.port(), 2);
    // The account now points at the real server, and the retry picks up that change.
    outgoing.sender(myAccount)->retryNow();
    ASSERT_TRUE(waitFor([&] { return server.messages().size() == 1; }));
    EXPECT_TRUE(inFolder(MailFolders::ReportQueue).empty());
}

TEST_F(OutgoingMailTest, FailuresForThreeDaysMarkTheMessageFailed) {
    // The peer answers 421 at once, a temporary refusal that keeps the message waiting.
    KestrixTest::ScriptedSmtpPeer refusing({"421 go away\r\n"});
    useServer(refusing.port(), 0);
    auto& outgoing = service().outgoing();
    const std::int64_t id = addOutgoing("To: a@example.net\r\nSubject: 1", "1\r\n");
    outgoing.addMessage(id);
    ASSERT_TRUE(waitFor([&] { return outgoing.sender(myAccount)->waiting() == 1; }));
    EXPECT_EQ(message(id)->folderProcessed(), OutgoingMarks::kWaiting);
    // The manual clock moves forward by 3 × 24 × 3600 = 259200 s, so the next failure happens
    // three days after the first.
    clock.advance(3 * 24 * 3600);
    KestrixTest::ScriptedSmtpPeer stillRefusing({"421 go away\r\n"});
    useServer(stillRefusing.port(), 0);
    // The retry is refused again; because three days have passed since the first attempt, the
    // message leaves the waiting list and is marked failed.
    outgoing.sender(myAccount)->retryNow();
    ASSERT_TRUE(waitFor([&] { return outgoing.sender(myAccount)->waiting() == 0; }));
    EXPECT_EQ(message(id)->folderProcessed(), OutgoingMarks::kFailed);
}

TEST_F(OutgoingMailTest, AtStartTheWaitingMessagesGoOutAndTheFailedOnesStay) {
    const std::int64_t waiting = addOutgoing("To: a@example.net\r\nSubject: 1", "1\r\n");
    const std::int64_t failed = addOutgoing("To: b@example.net\r\nSubject: 2", "2\r\n");
    const auto record = message(failed);
    record->setFolderProcessed(OutgoingMarks::kFailed);
    record->save();
    // Only the message still marked waiting is sent at start; the failed one stays in the queue
    // untouched.
    service().start();
    ASSERT_TRUE(waitFor([&] { return server.messages().size() == 1; }));
    EXPECT_EQ(recipients(server.messages().front()), QStringList{"a@example.net"});
    EXPECT_EQ(inFolder(MailFolders::ReportQueue), std::vector<std::int64_t>{failed});
    EXPECT_EQ(ReportLinks::registered()->query("select * from ReportLinks").recordCount(), 0u);
    (void)waiting;
}

TEST_F(OutgoingMailTest, DesktopRequestsGoThroughTheSendQueueAndTryAFailedMessageAgain) {
    // The send queue keeps its default name.
    EXPECT_EQ(service().sendQueue().name(), "Untitled OVQueue");
    const std::int64_t failed = addOutgoing("To: b@example.net\r\nSubject: 2", "2\r\n");
    const auto record = message(failed);
    record->setFolderProcessed(OutgoingMarks::kFailed);
    record->save();
    // A SendingMessage put on the send queue sends the record even though it is marked failed, and
    // removes it from the queue.
    service().sendQueue().Add(std::make_shared<SendingMessage>(failed, service().outgoing()));
    ASSERT_TRUE(waitFor([&] { return server.messages().size() == 1; }));
    EXPECT_TRUE(inFolder(MailFolders::ReportQueue).empty());
}

} // namespace
