// kestrixctl and the agent with an account that signs in with OAuth2: the sign-in in a scripted
// browser against a private authorization server, the tokens in a private GNOME Keyring, and a
// private Dovecot that takes only access tokens the authorization server calls active.
#include "retrieval/password.h"
#include "tests/ctl/ctlfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/oauth2browser.h"
#include "tests/support/oauth2server.h"
#include "tests/support/program.h"
#include "tests/support/testca.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using CtlTest::ctl;
using CtlTest::CtlRun;
using CtlTest::describe;
using KestrixTest::BrowserPlay;
using KestrixTest::OAuth2Server;
using KestrixTest::ScriptedBrowser;
using KestrixTest::TestDovecot;

const QByteArray kReady = "Kestrix Agent v. " KESTRIX_VERSION " ready.";

QByteArray message(const std::string& subject) {
    return QByteArray::fromStdString(
        "From: friend@good.example\r\nTo: alice@home.example\r\n"
        "Subject: " +
        subject + "\r\nDate: Tue, 5 Mar 2002 09:15:00 +0000\r\n\r\nAbout " + subject + ".\r\n");
}

// A server entry for the provider file. implicitTls is true because the entries point at Dovecot's
// IMAPS and POP3S ports.
QJsonObject server(quint16 port) {
    return {{"host", "127.0.0.1"}, {"port", port}, {"implicitTls", true}};
}

class CtlOAuth : public CtlTest::CtlFixture {
protected:
    // The provider starts before Dovecot, whose options need its introspection URL. myMechanisms
    // is read here, after the fixture's constructor, so a subclass constructor can change it.
    void SetUp() override {
        myKeyring = std::make_unique<KestrixTest::PrivateKeyring>();
        ASSERT_TRUE(myKeyring->running()) << myKeyring->report().toStdString();
        myProvider = std::make_unique<OAuth2Server>();
        ASSERT_TRUE(myProvider->running()) << myProvider->report().toStdString();
        KestrixTest::DovecotOptions options;
        options.oauth2IntrospectionUrl = myProvider->introspectionUrl();
        options.oauth2Mechanisms = myMechanisms;
        myDovecot = std::make_unique<TestDovecot>(
            QList<KestrixTest::MailUser>{{"alice", "not-used"}}, options);
        ASSERT_TRUE(myDovecot->running()) << myDovecot->report().toStdString();
        ASSERT_TRUE(KestrixTest::runAgentOnce(myHome));
        KestrixTest::storeSetting(myHome, "CAFile", KestrixTest::testCaCertificate().toStdString());
        // The "test" provider exists only in the user's file of providers.
        QJsonObject test = myProvider->providerEntry();
        // The provider entry gets the private Dovecot's TLS endpoints for both protocols.
        test.insert("imap", server(myDovecot->imapsPort()));
        test.insert("pop3", server(myDovecot->pop3sPort()));
        // The provider file is written into the config directory before the agent process starts.
        KestrixTest::writeFile(myHome.config() + "/Orvale Media/Kestrix 2/OAuth2 Providers.json",
                               QJsonDocument(QJsonArray{test}).toJson());
        myAgent = std::make_unique<KestrixTest::AgentProcess>(myHome);
        ASSERT_TRUE(myAgent->waitForLog(kReady));
    }
    void TearDown() override {
        myAgent.reset();
        myDovecot.reset();
        myProvider.reset();
        myKeyring.reset();
    }

    // kestrixctl accounts add --oauth2 test, with the browser following the printed address.
    CtlRun signIn(const QString& protocol, BrowserPlay play = BrowserPlay::Honest) {
        // Runs kestrixctl by hand rather than through ctl, because its output must be read while
        // it is still running and waiting for the browser.
        QProcess process;
        process.start(QStringLiteral(KESTRIXCTL_PATH), {"accounts", "add", "--oauth2", "test",
                                                        "--user", "alice", "--protocol", protocol});
        CtlRun run;
        // If the process cannot start, the CtlRun is returned as built, with no output.
        if (!process.waitForStarted())
            return run;
        // Standard input is closed, so nothing can be read from it.
        process.closeWriteChannel();
        // Collects stdout until the waiting line appears, or until 30 seconds pass with no new
        // output.
        while (!run.out.contains("Waiting for the browser") && process.waitForReadyRead(30000))
            run.out += process.readAllStandardOutput();
        QString address;
        for (const QByteArray& line : run.out.split('\n')) {
            if (line.trimmed().startsWith("https://"))
                address = QString::fromUtf8(line.trimmed());
        }
        EXPECT_FALSE(address.isEmpty()) << run.out.toStdString();
        // The scripted browser follows the address. Plays other than Honest alter the redirect.
        ScriptedBrowser browser(address, play);
        EXPECT_TRUE(browser.waitForFinished()) << browser.output().toStdString();
        myBrowserOutput = browser.output();
        // Waits up to 60 seconds, then kills the process. run.code is set only on a normal exit,
        // so a killed or crashed run keeps its default code.
        if (!process.waitForFinished(60000))
            process.kill();
        run.out += process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        if (process.exitStatus() == QProcess::NormalExit)
            run.code = process.exitCode();
        return run;
    }
    // The keyring's item, looked up from outside with secret-tool.
    [[nodiscard]] static std::string keyringItem(const char* kind) {
        // Looks up the item whose attributes are server=Kestrix and user set to the key for this
        // kind of token. An item that is missing gives empty output.
        const KestrixTest::ProgramRun lookup = KestrixTest::runProgram(
            QStringLiteral("secret-tool"), {"lookup", "server", "Kestrix", "user",
                                            OVPassword("alice", "test", kind).keychainKey()});
        return lookup.output.toStdString();
    }
    [[nodiscard]] int storedMessages() const {
        // Counts rows in the email table; each row gives one pair.
        return int(KestrixTest::pairs(emailFile(), "SELECT emailid, 0 FROM email").size());
    }
    // Neither token is in a file of the home (databases and logs) or on a command line.
    void expectTokensKeptSecret() {
        // The access item's text is cut after its first space to get the token. With no space,
        // find returns npos, npos + 1 wraps to 0, and the whole text is used.
        const std::string access = keyringItem("oauth2-access");
        const std::string refresh = keyringItem("oauth2-refresh");
        // A refresh token must exist, or the checks below would search for an empty string.
        ASSERT_FALSE(refresh.empty());
        for (const std::string& token : {refresh, access.substr(access.find(' ') + 1)}) {
            const QByteArray secret = QByteArray::fromStdString(token);
            EXPECT_TRUE(KestrixTest::filesContaining(myHome.root(), secret).isEmpty()) << token;
            EXPECT_FALSE(KestrixTest::onSomeCommandLine(secret)) << token;
        }
    }

    // Signs in for an IMAP account and collects with it, then does the same with a POP3 account
    // of the same user in its place; both log in with the mechanism ("OAUTHBEARER", "XOAUTH2").
    void collectOverImapsThenPop3s(const QByteArray& mechanism) {
        ASSERT_TRUE(myDovecot->deliver("alice", {message("over imap")}));
        const CtlRun imap = signIn("imap");
        ASSERT_EQ(imap.code, 0) << describe(imap) << myBrowserOutput.toStdString();
        EXPECT_TRUE(imap.out.contains("Signed in as alice.")) << describe(imap);
        // The code was exchanged once, with the verifier; the tokens are in the keyring.
        EXPECT_EQ(myProvider->grants("authorization_code"), 1);
        EXPECT_FALSE(keyringItem("oauth2-refresh").empty());
        EXPECT_FALSE(keyringItem("oauth2-access").empty());

        const CtlRun fetched = ctl({"fetch", "--wait"});
        ASSERT_EQ(fetched.code, 0) << describe(fetched);
        EXPECT_EQ(storedMessages(), 1);
        // Dovecot's login line names the SASL mechanism the agent used.
        EXPECT_TRUE(
            myDovecot->log().contains("imap-login: Info: Login: user=<alice>, method=" + mechanism))
            << myDovecot->log().toStdString();

        // A POP3 account of the same user takes the same tokens.
        const CtlRun removed = ctl({"accounts", "remove", QString::number(lastAccountID())});
        ASSERT_EQ(removed.code, 0) << describe(removed);
        ASSERT_TRUE(myDovecot->deliver("alice", {message("over pop3")}));
        const CtlRun pop3 = signIn("pop3");
        ASSERT_EQ(pop3.code, 0) << describe(pop3) << myBrowserOutput.toStdString();
        const CtlRun again = ctl({"fetch", "--wait"});
        // On failure, both Dovecot's log and the agent's log are printed.
        ASSERT_EQ(again.code, 0) << describe(again) << myDovecot->log().toStdString()
                                 << KestrixTest::readFile(myHome.state() +
                                                          "/Orvale Media/Kestrix Agent.log")
                                        .toStdString();
        EXPECT_TRUE(
            myDovecot->log().contains("pop3-login: Info: Login: user=<alice>, method=" + mechanism))
            << myDovecot->log().toStdString();
        // Both sign-ins gave tokens that were still fresh, so neither fetch asked for a refresh.
        EXPECT_EQ(myProvider->grants("refresh_token"), 0);
        expectTokensKeptSecret();
    }

    // The token mechanisms Dovecot offers.
    QString myMechanisms = QStringLiteral("xoauth2 oauthbearer");
    std::unique_ptr<KestrixTest::PrivateKeyring> myKeyring;
    std::unique_ptr<OAuth2Server> myProvider;
    std::unique_ptr<TestDovecot> myDovecot;
    std::unique_ptr<KestrixTest::AgentProcess> myAgent;
    QByteArray myBrowserOutput;
};

TEST_F(CtlOAuth, SignedInAccountsCollectOverImapsAndPop3sWithTheirTokens) {
    collectOverImapsThenPop3s("OAUTHBEARER");
}

// A server that offers XOAUTH2 alone, as many did before OAUTHBEARER.
class CtlOAuthXOAuth2 : public CtlOAuth {
protected:
    // The constructor runs before SetUp, so this Dovecot offers only xoauth2.
    CtlOAuthXOAuth2() { myMechanisms = QStringLiteral("xoauth2"); }
};

TEST_F(CtlOAuthXOAuth2, SignedInAccountsCollectOverImapsAndPop3sWithXOAuth2) {
    collectOverImapsThenPop3s("XOAUTH2");
}

TEST_F(CtlOAuth, ATokenNearItsEndIsRefreshedBeforeLogOnAndARefusedOneOnce) {
    // A 120-second token from sign-in makes the first fetch refresh it. The lifetime is set back
    // to 3600 first, so the new token is not near its end again, and exactly one refresh_token
    // grant is expected.
    ASSERT_TRUE(myProvider->setAccessLifetime(120)); // within the 5 minutes
    const CtlRun added = signIn("imap");
    ASSERT_EQ(added.code, 0) << describe(added) << myBrowserOutput.toStdString();
    ASSERT_TRUE(myProvider->setAccessLifetime(3600));
    ASSERT_TRUE(myDovecot->deliver("alice", {message("first")}));
    const CtlRun first = ctl({"fetch", "--wait"});
    ASSERT_EQ(first.code, 0) << describe(first);
    EXPECT_EQ(myProvider->grants("refresh_token"), 1);
    EXPECT_EQ(storedMessages(), 1);

    // The server stops taking the token before its time: a new one is tried once.
    ASSERT_TRUE(myProvider->expireAccessTokens());
    ASSERT_TRUE(myDovecot->deliver("alice", {message("second")}));
    const CtlRun second = ctl({"fetch", "--wait"});
    ASSERT_EQ(second.code, 0) << describe(second);
    // The count rises by exactly one, so a token the server refuses is refreshed once and not in a
    // loop.
    EXPECT_EQ(myProvider->grants("refresh_token"), 2);
    EXPECT_EQ(storedMessages(), 2);
    expectTokensKeptSecret();
}

TEST_F(CtlOAuth, ARevokedGrantAsksToSignInAgainAndLeavesTheMailOnTheServer) {
    const CtlRun added = signIn("pop3");
    ASSERT_EQ(added.code, 0) << describe(added) << myBrowserOutput.toStdString();
    ASSERT_TRUE(myDovecot->deliver("alice", {message("kept")}));
    // With the grant revoked and the access token expired, no refresh can succeed. The fetch exits
    // 1, tells the user to sign in again, and the message stays on the server.
    ASSERT_TRUE(myProvider->revokeGrants("alice"));
    ASSERT_TRUE(myProvider->expireAccessTokens());
    const CtlRun fetched = ctl({"fetch", "--wait"});
    EXPECT_EQ(fetched.code, 1) << describe(fetched);
    EXPECT_TRUE(fetched.out.contains("Sign in again")) << describe(fetched);
    EXPECT_EQ(storedMessages(), 0);
    EXPECT_EQ(myDovecot->messages("alice").size(), 1);
}

TEST_F(CtlOAuth, ARedirectWithAnotherStateOrACodeOfAnotherChallengeIsRefused) {
    // Each case pairs a browser play with the text kestrixctl must print on stderr.
    const struct {
        BrowserPlay play;
        const char* said;
    } cases[] = {{BrowserPlay::TamperState, "state"},
                 {BrowserPlay::InjectCode, "refused the sign-in"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const CtlRun refused = signIn("imap", c.play);
        // Exit code 3 with no account row and no refresh token. Both cases run in one fixture, so
        // the second also proves the first left nothing behind.
        EXPECT_EQ(refused.code, 3) << describe(refused) << myBrowserOutput.toStdString();
        EXPECT_TRUE(refused.err.contains(c.said)) << describe(refused);
        EXPECT_TRUE(refused.err.contains("Nothing was added.")) << describe(refused);
        EXPECT_EQ(KestrixTest::pairs(accountsFile(), "SELECT count(*), 0 FROM Accounts"),
                  std::vector<std::string>{"0=0"});
        EXPECT_TRUE(keyringItem("oauth2-refresh").empty());
    }
}

} // namespace
