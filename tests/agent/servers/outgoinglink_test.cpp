// The real agent sends mail for its desktop over the link: a resend (914), good mail delivered
// again (916) and a spam report (915) go out through the outgoing account, whose password the
// agent reads from the keyring; the desktop hears 801 once all mail is sent, and a send error
// as the account's "smtpSendError". An outgoing account that signs in with OAuth2 sends its
// reports with an access token that the agent renews at a private authorization server.
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "reporting/outgoingmail.h"
#include "reporting/revenge.h"
#include "retrieval/accountmodels.h"
#include "retrieval/oauthtokens.h"
#include "retrieval/password.h"
#include "tests/agent/servers/agentservers.h"
#include "tests/reporting/smtpserver.h"
#include "tests/support/keyring.h"
#include "tests/support/oauth2server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using KestrixTest::codes;
using KestrixTest::named;
using KestrixTest::OAuth2Server;
using KestrixTest::TestSmtpServer;

const ::testing::Environment* const theKeyring = ::testing::AddGlobalTestEnvironment(
    std::make_unique<KestrixTest::KeyringEnvironment>().release());

constexpr const char* kUserAddress = "me@example.org";
constexpr int kReportAuthority = 5; // an inline report to one address

class OutgoingLinkTest : public KestrixTest::AgentServersTest {
protected:
    // smtpFlags: smtp_server.py's options.
    explicit OutgoingLinkTest(const QStringList& smtpFlags = {}) : server(smtpFlags) {}

    void SetUp() override {
        AgentServersTest::SetUp();
        ASSERT_TRUE(server.running()) << server.report().toStdString();
        // The user's address (MAIL FROM), on an account that does not fetch.
        const auto user = AccountModels::accountsTable()->getNewRecord();
        user->setField("username", "me");
        user->setField("mailserver", "mail.example.org");
        user->setField("emailaddress", kUserAddress);
        user->setField("enabled", false);
        user->save();
        setSetting(SettingsKeys::CAFile, server.caFile().toStdString());
    }

    // The enabled outgoing account on the fixture, with STARTTLS and the password in the keyring
    // (none: the account signs in with that OAuth2 provider).
    void addOutAccount(const std::string& password, const std::string& provider = {}) {
        const auto account = std::dynamic_pointer_cast<OutAccountRecord>(
            AccountModels::outAccountsTable()->getNewRecord());
        account->setMailserver("localhost");
        account->setUsername(TestSmtpServer::kUser);
        account->setSsl(2);
        account->setUsecustomport(true);
        account->setPort(server.port());
        account->save();
        if (provider.empty())
            account->setPassword(password);
        else
            account->setSignInProvider(provider);
        account->setEnabled(true);
        account->save();
        myAccount = account->id();
    }
    // A message of folder 22 that failed before: only the desktop's request sends it again.
    std::int64_t addFailedOutgoing(const std::string& headers, const std::string& body) const {
        const EmailRecordCorePtr record = EmailTable::registered()->newRecord();
        record->setHeaders(headers);
        record->setBody(body);
        record->setFolder(MailFolders::ReportQueue);
        record->setFolderProcessed(OutgoingMarks::kFailed);
        record->setSmtpServer(myAccount);
        record->save();
        return record->id();
    }
    static std::int64_t addSpam() {
        const EmailRecordCorePtr record = EmailTable::registered()->newRecord();
        record->setHeaders("From: win@spam.example\r\nTo: me@example.org\r\nSubject: You won");
        record->setBody("Claim your prize.\r\n");
        record->setStatus(MessageTypes::DefiniteSpam);
        record->setFolder(MailFolders::Mailbox);
        record->save();
        return record->id();
    }
    // The shipped authority's address, switched on for manual reports.
    [[nodiscard]] std::string enableAuthority(int programID) const {
        (void)RevengeSettings::RevengeModel();
        const QString settings = KestrixTest::settingsFile(myHome);
        const std::string row = " WHERE programID = " + std::to_string(programID);
        KestrixTest::execute(settings, "UPDATE Revenge SET manualrevenge = 1" + row);
        const auto address = KestrixTest::pairs(settings, "SELECT emailaddress FROM Revenge" + row);
        return address.size() == 1 ? address.front() : std::string();
    }

    void sendText(int code, std::int64_t id) const {
        myDesktop->send("SendTextToApp\tcode\ti:" + std::to_string(code) +
                        "\ttext\ts:" + std::to_string(id));
    }
    [[nodiscard]] long listUpdates() const {
        const auto all = codes(*myDesktop);
        return std::count(all.begin(), all.end(), 801);
    }
    // The message's row: "<status>" or nothing when it is gone.
    [[nodiscard]] std::vector<std::string> statusOf(std::int64_t id) const {
        return KestrixTest::pairs(emailFile(),
                                  "SELECT status FROM email WHERE emailid = " + std::to_string(id));
    }
    [[nodiscard]] std::vector<std::string> folder22() const {
        return KestrixTest::pairs(emailFile(), "SELECT emailid FROM email WHERE folder = 22");
    }

    TestSmtpServer server;
    std::int64_t myAccount = -1;
};

TEST_F(OutgoingLinkTest, ResendDeliveryAndReportGoOutAndTheDesktopHearsWhenAllIsSent) {
    addOutAccount(TestSmtpServer::kPassword);
    const std::int64_t resend = addFailedOutgoing("To: bob@example.net\r\nSubject: 914", "one\r\n");
    const std::int64_t deliver =
        addFailedOutgoing("To: carol@example.net\r\nSubject: 916", "two\r\n");
    const std::int64_t spam = addSpam();
    const std::string authority = enableAuthority(kReportAuthority);
    ASSERT_FALSE(authority.empty());
    ASSERT_TRUE(startAgent());
    // Nothing goes out before the desktop asks: both messages failed before.
    EXPECT_TRUE(server.messages().empty());

    const struct {
        int code;
        std::int64_t id;
        const char* source;
        const char* recipient;
    } sends[] = {
        {914, resend, "To: bob@example.net\r\nSubject: 914\r\n\r\none\r\n", "bob@example.net"},
        {916, deliver, "To: carol@example.net\r\nSubject: 916\r\n\r\ntwo\r\n", "carol@example.net"},
    };
    for (std::size_t i = 0; i < std::size(sends); ++i) {
        SCOPED_TRACE(sends[i].code);
        const long before = listUpdates();
        sendText(sends[i].code, sends[i].id);
        // The command's own refresh, and the one once the message is sent.
        ASSERT_TRUE(eventually([&] { return listUpdates() >= before + 2; })) << agentLog();
        const auto stored = server.messages();
        ASSERT_EQ(stored.size(), i + 1);
        EXPECT_EQ(stored[i].data.toStdString(), sends[i].source);
        EXPECT_EQ(stored[i].envelope.value("rcpt_tos").toArray().first().toString(),
                  sends[i].recipient);
        EXPECT_EQ(stored[i].envelope.value("mail_from").toString(), kUserAddress);
        EXPECT_EQ(stored[i].envelope.value("auth_user").toString(), TestSmtpServer::kUser);
        EXPECT_TRUE(statusOf(sends[i].id).empty());
    }

    // A report refreshes nothing of its own: the one 801 comes once the report is sent.
    const long before = listUpdates();
    sendText(915, spam);
    ASSERT_TRUE(eventually([&] { return listUpdates() > before; })) << agentLog();
    const auto stored = server.messages();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].envelope.value("rcpt_tos").toArray().first().toString().toStdString(),
              authority);
    EXPECT_EQ(stored[2].envelope.value("tls_mode").toString(), "starttls");
    EXPECT_TRUE(eventually([&] { return statusOf(spam) == std::vector<std::string>{"12"}; }));
    EXPECT_TRUE(folder22().empty());
    EXPECT_EQ(listUpdates(), before + 1);
    EXPECT_EQ(agentLog().find(TestSmtpServer::kPassword), std::string::npos);
}

TEST_F(OutgoingLinkTest, ASendErrorReachesTheDesktopWithTheServersCode) {
    addOutAccount("not the password");
    const std::int64_t resend = addFailedOutgoing("To: bob@example.net\r\nSubject: 914", "one\r\n");
    ASSERT_TRUE(startAgent());
    sendText(914, resend);
    ASSERT_TRUE(eventually([&] { return !named(*myDesktop, "smtpSendError").empty(); }))
        << agentLog();
    const OVEvent error = named(*myDesktop, "smtpSendError").front();
    EXPECT_EQ(error.getNamedParameter("recordID").toInt64(), myAccount);
    EXPECT_TRUE(error.getNamedParameter("haserror").toBool());
    EXPECT_EQ(error.getNamedParameter("errornumber").toInt64(), 535);
    EXPECT_FALSE(error.getNamedParameter("errormessage").toString().empty());
    EXPECT_TRUE(server.messages().empty());
    // The message waits for the next attempt.
    EXPECT_EQ(statusOf(resend).size(), 1u);
}

// The authorization server comes up before the SMTP server that asks it about tokens.
struct ProviderFirst {
    OAuth2Server provider;
};

class OutgoingOAuthTest : protected ProviderFirst, public OutgoingLinkTest {
protected:
    OutgoingOAuthTest()
        : OutgoingLinkTest(
              {QStringLiteral("--oauth2-introspection"), provider.introspectionUrl()}) {}

    void SetUp() override {
        ASSERT_TRUE(provider.running()) << provider.report().toStdString();
        OutgoingLinkTest::SetUp();
        KestrixTest::writeFile(myHome.config() + "/Orvale Media/Kestrix 2/OAuth2 Providers.json",
                               QJsonDocument(QJsonArray{provider.providerEntry()}).toJson());
        const auto test = OAuthProviders::find("test");
        ASSERT_TRUE(test.has_value());
        // The sign-in, as kestrixctl or the desktop keeps it, with an access token that runs out
        // within the agent's margin.
        ASSERT_TRUE(provider.setAccessLifetime(120));
        myGrant = provider.signIn(TestSmtpServer::kUser);
        ASSERT_TRUE(myGrant.valid()) << myGrant.error.toStdString();
        ASSERT_TRUE(provider.setAccessLifetime(3600));
        OAuthTokens(*test, TestSmtpServer::kUser)
            .store({myGrant.accessToken.toStdString(),
                    myGrant.expiresIn,
                    myGrant.refreshToken.toStdString(),
                    {},
                    {}});
        addOutAccount({}, "test");
    }

    // Sends the spam report and waits until the agent says all mail is sent.
    void report(std::int64_t spam) {
        const long before = listUpdates();
        sendText(915, spam);
        ASSERT_TRUE(eventually([&] { return listUpdates() > before; })) << agentLog();
    }
    // The access token the agent keeps in the keyring now.
    [[nodiscard]] static QByteArray storedAccessToken() {
        const std::string item =
            OVPassword(TestSmtpServer::kUser, "test", "oauth2-access").Password();
        return QByteArray::fromStdString(item.substr(item.find(' ') + 1));
    }

    KestrixTest::OAuth2Tokens myGrant;
};

TEST_F(OutgoingOAuthTest, ReportsGoOutWithATokenTheAgentRenewsBeforeLogOnAndAfterARefusal) {
    const std::int64_t first = addSpam();
    const std::int64_t second = addSpam();
    ASSERT_FALSE(enableAuthority(kReportAuthority).empty());
    ASSERT_TRUE(startAgent());

    // The stored token runs out within five minutes: a new one before the log-on.
    report(first);
    EXPECT_EQ(provider.grants(QStringLiteral("refresh_token")), 1);
    EXPECT_EQ(server.authAttempts(), QStringList{"auth OAUTHBEARER alice ok tls=starttls"});
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0].envelope.value("auth_user").toString(), TestSmtpServer::kUser);
    const QByteArray renewed = storedAccessToken();
    EXPECT_NE(renewed, myGrant.accessToken);

    // The server stops taking the token before its time: a new one is asked once, and the
    // report goes out once.
    ASSERT_TRUE(provider.expireAccessTokens());
    report(second);
    EXPECT_EQ(provider.grants(QStringLiteral("refresh_token")), 2);
    EXPECT_EQ(server.authAttempts(), (QStringList{"auth OAUTHBEARER alice ok tls=starttls",
                                                  "auth OAUTHBEARER alice failed tls=starttls",
                                                  "auth OAUTHBEARER alice ok tls=starttls"}));
    EXPECT_EQ(server.messages().size(), 2u);
    EXPECT_TRUE(folder22().empty());

    // No token in a file of the home (databases, logs), in a server's log or on a command line.
    for (const QByteArray& token :
         {myGrant.refreshToken, myGrant.accessToken, renewed, storedAccessToken()}) {
        EXPECT_TRUE(KestrixTest::filesContaining(myHome.root(), token).isEmpty()) << token.data();
        EXPECT_FALSE(server.log().contains(token));
        EXPECT_FALSE(KestrixTest::onSomeCommandLine(token));
    }
}

} // namespace
