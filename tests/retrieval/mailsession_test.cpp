// The session's pieces that need no server: connection settings from an account, the error
// texts, the socket errors' numbers and the time-outs.
#include "retrieval/mailerror.h"
#include "retrieval/mailsettings.h"
#include "retrieval/mailtexts.h"
#include "retrieval/mailtiming.h"
#include "retrieval/pop3protocol.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name, ssl, type, customPort and port are the account's input. The other fields are the
// settings the test expects to be derived from it.
struct SettingsCase {
    const char* name;
    int ssl;
    int type;
    bool customPort;
    int port;
    int negotiation;
    int protocol;
    int standardPort;
    int securePort;
    int sslProtocol;
};

TEST(MailConnectionSettings, FromAccounts) {
    // According to these rows, ssl 1 gives negotiation 2 and ssl 2 gives 1, both with SSL protocol
    // 1. Values 3 to 5 pass through, and any unknown value becomes 0. Types 0 and 3 map to
    // protocol 1 (ports 110 and 995), and type 1 maps to protocol 2 (ports 143 and 993). A custom
    // port replaces the secure port, zeroing the standard one, when negotiation is 1 or 4.
    // Otherwise it replaces the standard port and zeroes the secure one.
    const SettingsCase cases[] = {
        {"ssl 0, POP3", 0, 0, false, 0, 0, 1, 110, 995, 0},
        {"ssl 1 is always", 1, 0, false, 0, 2, 1, 110, 995, 1},
        {"ssl 2 is when possible", 2, 0, false, 0, 1, 1, 110, 995, 1},
        {"ssl 3", 3, 0, false, 0, 3, 1, 110, 995, 0},
        {"ssl 4", 4, 0, false, 0, 4, 1, 110, 995, 0},
        {"IMAP", 0, 1, false, 0, 0, 2, 143, 993, 0},
        {"old POP3 is POP3", 0, 3, false, 0, 0, 1, 110, 995, 0},
        {"custom plain port", 0, 0, true, 1110, 0, 1, 1110, 0, 0},
        {"ssl 2, custom port 2995", 2, 0, true, 2995, 1, 1, 0, 2995, 1},
        {"IMAP, custom secure port", 4, 1, true, 1993, 4, 2, 0, 1993, 0},
        {"ssl 5 is STARTTLS on the plain port", 5, 0, false, 0, 5, 1, 110, 995, 0},
        {"ssl 5, custom port", 5, 1, true, 1143, 5, 2, 1143, 0, 0},
        {"unknown ssl value", 9, 0, false, 0, 0, 1, 110, 995, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The password is supplied through a callable. A space, a quote and a backslash must come
        // back unchanged, since quoting is not done at this layer.
        const KXMailConnectionSettings settings(
            {.mailserver = "mail.example.org",
             .username = "ann",
             .password = [] { return std::string("p a\"s\\s"); },
             .renewToken = {},
             .ssl = c.ssl,
             .useCustomPort = c.customPort,
             .originalPort = c.port,
             .accountType = c.type});
        EXPECT_EQ(settings.Address(), "mail.example.org");
        EXPECT_EQ(settings.UserName(), "ann");
        EXPECT_EQ(settings.Password(), "p a\"s\\s");
        EXPECT_EQ(settings.SSLNegotiation(), c.negotiation);
        EXPECT_EQ(settings.Protocol(), c.protocol);
        EXPECT_EQ(settings.StandardPort(), c.standardPort);
        EXPECT_EQ(settings.SecurePort(), c.securePort);
        EXPECT_EQ(settings.SSLProtocol(), c.sslProtocol);
        // Every row expects an EncryptPasswordNegotiation of 0.
        EXPECT_EQ(settings.EncryptPasswordNegotiation(), 0);
    }
}

TEST(MailConnectionSettings, StandardPortsFollowTheProtocolAndCustomPortsStay) {
    // Switching protocols moves both ports only while they are standard. After
    // setSecurePort(1993), switching back to POP3 keeps 143 and 1993. With SSL on, connectionPort
    // is that secure port.
    OVMailConnectionSettings settings;
    settings.setProtocol(OVMailConnectionSettings::POP3);
    EXPECT_TRUE(settings.UsesStandardPorts());
    settings.setProtocol(OVMailConnectionSettings::IMAP);
    EXPECT_EQ(settings.StandardPort(), 143);
    EXPECT_EQ(settings.SecurePort(), 993);
    settings.setSecurePort(1993);
    settings.setProtocol(OVMailConnectionSettings::POP3);
    EXPECT_EQ(settings.StandardPort(), 143);
    EXPECT_EQ(settings.SecurePort(), 1993);
    settings.setSSL(true);
    EXPECT_EQ(settings.connectionPort(), 1993);
}

// An empty message takes the text for its number. Unknown numbers show "Error number N.", and 0
// shows the unknown-error text. The -306 text keeps its "\1" blank unfilled. A server reply loses
// a trailing CRLF, but a lone LF is kept. The number and the fatal flag pass through unchanged.
TEST(MailErrorText, EmptyMessagesGetTheTextOfTheirNumber) {
    const struct {
        int number;
        std::string message;
        std::string shown;
    } cases[] = {
        {103, "",
         "Couldn't locate the server. The domain name provided does not resolve on the internet."},
        {101, "", "There was an unknown problem connecting to the server."},
        {109, "", "There was an unknown problem connecting to the server."},
        {-302, "", "User canceled the mail fetch."},
        {-305, "", "The server stopped responding. Check your internet connection."},
        {-306, "", "There is no message id \\1 on the server."},
        {0, "", "An unknown error occurred."},
        {-303, "", "Error number -303."},
        {42, "", "Error number 42."},
        {1, "-ERR [AUTH] Authentication failed.\r\n", "-ERR [AUTH] Authentication failed."},
        {1, "-ERR bye\n", "-ERR bye\n"},
        {-223, "The server's certificate could not be verified: it expired.",
         "The server's certificate could not be verified: it expired."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        OVFuture future;
        // A future whose value is a mail exception must make ovMailIsError throw that exception;
        // if it returns instead, the case fails.
        future.setValue(std::make_shared<OVMailException>(c.number, c.message, 0, true));
        try {
            (void)ovMailIsError(future, {});
            ADD_FAILURE() << "not raised";
        } catch (const OVMailException& error) {
            EXPECT_EQ(error.message(), c.shown);
            EXPECT_EQ(error.ErrorNumber(), c.number);
            EXPECT_TRUE(error.fatal());
        }
    }
}

// A plain answer is not an error. A general OVException must be rethrown as itself, not wrapped as
// a mail error, with its message and location stack intact.
TEST(MailErrorText, OtherValuesAndOtherErrors) {
    OVFuture answered;
    answered.setValue("+OK bye");
    EXPECT_FALSE(ovMailIsError(answered, {}));

    auto unexpected = std::make_shared<OVException>("it broke");
    unexpected->addLocation("OVPOPProtocol.Fetch");
    OVFuture failed;
    failed.setValue(unexpected);
    try {
        (void)ovMailIsError(failed, {});
        ADD_FAILURE() << "not raised";
    } catch (const OVMailException&) {
        ADD_FAILURE() << "not a mail error";
    } catch (const OVException& error) {
        EXPECT_EQ(error.message(), "it broke") << "the trace is for the log";
        EXPECT_EQ(error.stack(), std::vector<std::string>{"OVPOPProtocol.Fetch"});
    }
}

TEST(MailTexts, LookedUpWithTheirDefaultsAndFilled) {
    EXPECT_EQ(ovMailText(OVMailText::NoNewMail), "No new mail on the server.");
    EXPECT_EQ(ovMailText(OVMailText::StateDisconnected), "Account finished.");
    // fillintheBlanks fills the text's blanks in order. Here that is the count first and then the
    // plural word.
    EXPECT_EQ(OVLog::fillintheBlanks(ovMailText(OVMailText::StatusDownloadCount),
                                     {"3", ovMailText(OVMailText::MessagePlural)}),
              "Preparing to download 3 new messages.");
    EXPECT_EQ(OVLog::fillintheBlanks(ovMailText(OVMailText::StatusFetching), {"1", "3"}),
              "Fetching message 1 of 3.");
}

// Several socket errors share a number. Refused and failed-handshake connections both give 101,
// and the network, unknown and SSL-internal errors all give 109.
TEST(MailSocketErrors, KeepTheirNumbers) {
    const struct {
        QAbstractSocket::SocketError error;
        int number;
    } cases[] = {
        {QAbstractSocket::ConnectionRefusedError, 101},
        {QAbstractSocket::SslHandshakeFailedError, 101},
        {QAbstractSocket::RemoteHostClosedError, 102},
        {QAbstractSocket::HostNotFoundError, 103},
        {QAbstractSocket::SocketTimeoutError, 104},
        {QAbstractSocket::SocketAddressNotAvailableError, 105},
        {QAbstractSocket::UnsupportedSocketOperationError, 106},
        {QAbstractSocket::SocketResourceError, 108},
        {QAbstractSocket::NetworkError, 109},
        {QAbstractSocket::UnknownSocketError, 109},
        {QAbstractSocket::SslInternalError, 109},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovMailSocketErrorNumber(c.error), c.number) << c.error;
}

// Sizes up to 150,000 bytes get the 90-second floor. 1 MiB gives 500 s and 5 MiB gives 2420 s, so
// 4 more MiB adds 1920 s. A fractional size still yields whole seconds: 200,000.5 bytes gives 111.
TEST(MailTiming, FetchTimeOutsGrowWithTheSize) {
    const struct {
        double size;
        int seconds;
    } cases[] = {{0, 90},         {10, 90},       {100'000, 90},
                 {150'000, 90},   {1048576, 500}, {5 * 1048576, 2420},
                 {200'000.5, 111}};
    for (const auto& c : cases)
        EXPECT_EQ(ovFetchTimeoutSeconds(c.size), c.seconds) << c.size;

    const OVMailTiming production;
    EXPECT_EQ(production.commandTimeout(), std::chrono::seconds(90));
    EXPECT_EQ(production.keepAliveInterval(), std::chrono::seconds(20));
    EXPECT_EQ(production.loopPause(), std::chrono::milliseconds(200));
    EXPECT_EQ(production.handshakeTimeout(), std::chrono::seconds(25));
    EXPECT_EQ(production.drainTimeout(), std::chrono::seconds(5));
    EXPECT_EQ(production.ownerBudget(), std::chrono::seconds(120));
    EXPECT_EQ(production.fetchTimeout(1048576), std::chrono::seconds(500));
    // The scale multiplies every duration. At 0.01, the 90-second command time-out becomes 900 ms
    // and the 200 ms loop pause becomes 2 ms.
    const OVMailTiming scaled{.scale = 0.01};
    EXPECT_EQ(scaled.commandTimeout(), std::chrono::milliseconds(900));
    EXPECT_EQ(scaled.loopPause(), std::chrono::milliseconds(2));
}

// Lists the UIDs in the messages' order, so results can be compared as plain strings.
std::vector<std::string> uidsOf(const std::vector<OVMailMessagePtr>& messages) {
    std::vector<std::string> uids;
    for (const auto& message : messages)
        uids.push_back(message->uid);
    return uids;
}

// Only entries 1 and 2 enter the picture, and they can be looked up by UID or by number. Entries 3
// and 4 share a UID. Entry 5's UID is empty and entry 6's is 71 characters long. Entry 7 has no
// UIDL line, and entry 8 is over 64 MiB. Each of these gives one warning, six in all. UIDL entry
// 9, which LIST does not name, is dropped without a warning.
TEST(Pop3Picture, OnlyFetchableMessagesEnterThePicture) {
    const std::vector<OVPop3Entry> list = {
        {1, 120, ""}, {2, 3000, ""}, {3, 5, ""}, {4, 5, ""},
        {5, 5, ""},   {6, 5, ""},    {7, 5, ""}, {8, 64 * 1024 * 1024 + 1, ""}};
    const std::vector<OVPop3Entry> uidl = {{1, 0, "whqtswO00WBw418f9t5JxYwZ"},
                                           {2, 0, "QhdPYR:00WBw1Ph7x7"},
                                           {3, 0, "twin"},
                                           {4, 0, "twin"},
                                           {5, 0, ""},
                                           {6, 0, std::string(71, 'a')},
                                           {9, 0, "unlisted"},
                                           {8, 0, "huge"}};
    std::vector<std::string> warnings;
    const auto picture = ovPop3Picture(list, uidl, warnings);
    EXPECT_EQ(picture->UIDsAll(),
              (std::vector<std::string>{"whqtswO00WBw418f9t5JxYwZ", "QhdPYR:00WBw1Ph7x7"}));
    EXPECT_EQ(picture->MailMessage("QhdPYR:00WBw1Ph7x7")->index, 2);
    EXPECT_EQ(picture->MailMessage(1)->size, 120);
    EXPECT_FALSE(picture->MailMessage("unlisted"));
    EXPECT_EQ(warnings.size(), 6u) << "3 and 4 share, 5 and 6 are invalid, 7 has none, 8 is huge";
}

// A 10-byte listing allows 65,556 bytes, while a 40 MiB listing is capped at the reader's maximum.
TEST(Pop3Picture, MessageLimits) {
    EXPECT_EQ(ovPop3MessageLimit(10), 20u + 65536u);
    EXPECT_EQ(ovPop3MessageLimit(40 * 1024 * 1024), OVPop3Reader::kMaxMessage);
}

// The four messages weigh 10 to 40. After u1, u2 and the unknown "gone" are marked old, u3 and u4
// are new, with transactionIndex 2 for u4 and a new size of 30 + 40 = 70. Before ProcessDeletions,
// only the known UIDs marked deleted are listed as possibly not deleted. Afterwards, u4, being
// new, counts as new-deleted. The others, including the unknown UIDs, count as deleted, and u3
// stays new.
TEST(MailServerRemoteInfo, WhatBecameOfEveryUid) {
    OVMailServerRemoteInfo info;
    for (int i = 1; i <= 4; ++i)
        info.add(std::make_shared<OVMailMessage>(i, 10.0 * i, "u" + std::to_string(i)));
    info.markAsOld({"u1", "u2", "gone"});
    EXPECT_EQ(uidsOf(info.newMessages()), (std::vector<std::string>{"u3", "u4"}));
    EXPECT_EQ(info.MailMessage("u4")->transactionIndex, 2);
    EXPECT_EQ(info.numberOfNewMessages(), 2u);
    EXPECT_EQ(info.sizeOfAllNewMail(), 70.0);
    info.markAsDownloaded(*info.MailMessage("u3"));
    info.markAsDownloaded(*info.MailMessage("u4"));
    info.markAsDeleted("u1");
    info.markAsDeleted("u4");
    info.markAsDeleted("also gone");
    EXPECT_EQ(info.UIDsPossiblyNotDeleted(), (std::vector<std::string>{"u1", "u4"}));
    info.ProcessDeletions();
    EXPECT_TRUE(info.UIDsPossiblyNotDeleted().empty());
    EXPECT_EQ(info.UIDsNew(), std::vector<std::string>{"u3"});
    EXPECT_EQ(info.UIDsDeleted(), (std::vector<std::string>{"u1", "gone", "also gone"}));
    EXPECT_EQ(info.UIDsNewDeleted(), std::vector<std::string>{"u4"});
}

} // namespace
