// An SMTP session that signs in with an OAuth2 access token, against the test SMTP server that
// asks a private authorization server whether the token is active.
#include "tests/reporting/smtpfixtures.h"
#include "tests/reporting/smtpserver.h"
#include "tests/support/oauth2server.h"

#include <gtest/gtest.h>

namespace {

using KestrixTest::mailTo;
using KestrixTest::OAuth2Server;
using KestrixTest::SessionRun;
using KestrixTest::TestSmtpServer;

// Fixture: SetUp signs "alice" in at the authorization server before each test, while the SMTP
// server starts only when a test calls startSmtp, so a test can choose the mechanisms it offers;
// settings() then builds the client side from the tokens and that server's ports.
class SmtpOAuth : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT inside SetUp ends the test at once on a provider that failed to start, with
        // the provider's report as the message.
        ASSERT_TRUE(myProvider.running()) << myProvider.report().toStdString();
        myTokens = myProvider.signIn("alice");
        ASSERT_TRUE(myTokens.valid()) << myTokens.error.toStdString();
    }
    // The SMTP server, offering these token mechanisms (smtp_server.py's --oauth2-mechanisms).
    void startSmtp(const QString& mechanisms = "XOAUTH2,OAUTHBEARER") {
        // Assigning a new server releases the previous one, so the looping test gets a fresh
        // server, with its own folder, messages and log, for each case.
        mySmtp = std::make_unique<TestSmtpServer>(
            QStringList{"--oauth2-introspection", myProvider.introspectionUrl(),
                        "--oauth2-mechanisms", mechanisms, "--no-starttls"});
        ASSERT_TRUE(mySmtp->running()) << mySmtp->report().toStdString();
    }
    [[nodiscard]] SmtpServerSettings settings(bool implicitTls) const {
        SmtpServerSettings out;
        out.host = "127.0.0.1";
        // Implicit TLS uses the port with TLS from the first byte; otherwise the plain port, where
        // --no-starttls leaves StartTlsWhenOffered nothing to upgrade to.
        out.port = implicitTls ? mySmtp->implicitTlsPort() : mySmtp->port();
        out.tls = implicitTls ? SmtpTls::Implicit : SmtpTls::StartTlsWhenOffered;
        out.user = "alice";
        // The access token travels in the password field; with oauth set below, the AUTH exchange
        // carries it under the user name "alice".
        out.password = myTokens.accessToken.toStdString();
        out.oauth = true;
        // The test authority, so the implicit TLS handshake can verify the server's certificate.
        out.caFile = mySmtp->caFile().toStdString();
        return out;
    }

    OAuth2Server myProvider;
    std::unique_ptr<TestSmtpServer> mySmtp;
    KestrixTest::OAuth2Tokens myTokens;
};

// With both mechanisms offered the session picks OAUTHBEARER; with only XOAUTH2 it uses that one.
TEST_F(SmtpOAuth, AReportGoesOutWithTheAccessTokenOverTlsPreferringOAuthBearer) {
    const struct {
        const char* offered;
        const char* used;
    } cases[] = {{"XOAUTH2,OAUTHBEARER", "OAUTHBEARER"}, {"XOAUTH2", "XOAUTH2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        startSmtp(c.offered);
        SessionRun run(settings(true));
        run.add({mailTo(1, "abuse@example.org", "Subject: report\r\n\r\nspam\r\n")});
        ASSERT_TRUE(run.run());
        EXPECT_EQ(run.end->code, 0) << run.end->text;
        ASSERT_EQ(run.outcomes(), std::vector<SmtpOutcome>{SmtpOutcome::Sent});
        // Exactly one attempt, with the expected mechanism, over implicit TLS.
        EXPECT_EQ(mySmtp->authAttempts(),
                  QStringList{QStringLiteral("auth %1 alice ok tls=implicit").arg(c.used)});
        ASSERT_EQ(mySmtp->messages().size(), 1u);
        EXPECT_EQ(mySmtp->messages().front().envelope["auth_user"].toString(), "alice");
    }
}

TEST_F(SmtpOAuth, ARefusedTokenEndsTheSessionAndTheTokenNeverGoesInTheClear) {
    startSmtp();
    // From here on, introspection reports the token as not active, so the server refuses the AUTH.
    ASSERT_TRUE(myProvider.expireAccessTokens());
    SessionRun refused(settings(true));
    refused.add({mailTo(1, "abuse@example.org", "Subject: report\r\n\r\nspam\r\n")});
    ASSERT_TRUE(refused.run());
    EXPECT_EQ(refused.end->code, SmtpErrors::kTokenRefused) << refused.end->text;
    EXPECT_EQ(refused.outcomes(), std::vector<SmtpOutcome>{SmtpOutcome::NotSent});
    // One failed OAUTHBEARER attempt and no retry with XOAUTH2.
    EXPECT_EQ(mySmtp->authAttempts(), QStringList{"auth OAUTHBEARER alice failed tls=implicit"});

    // The plain port offers no STARTTLS here: no AUTH at all.
    SessionRun plain(settings(false));
    plain.add({mailTo(2, "abuse@example.org", "Subject: report\r\n\r\nspam\r\n")});
    ASSERT_TRUE(plain.run());
    EXPECT_EQ(plain.end->code, SmtpErrors::kLogIn) << plain.end->text;
    // The count stays at one, because the plain session never sent AUTH.
    EXPECT_EQ(mySmtp->authAttempts().size(), 1);
    // The token string appears nowhere in the server's log.
    EXPECT_FALSE(mySmtp->log().contains(myTokens.accessToken));
    EXPECT_TRUE(mySmtp->messages().empty());
}

} // namespace
