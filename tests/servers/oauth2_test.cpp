// The self-test of the OAuth2 fixtures: the authorization server with the scripted browser
// against a loopback listener like a program's, and its tokens at Dovecot and the SMTP server,
// checked with a client of our own in Python (tokenlogin.py).
#include "tests/reporting/smtpserver.h"
#include "tests/support/dovecot.h"
#include "tests/support/oauth2browser.h"
#include "tests/support/oauth2server.h"
#include "tests/support/program.h"
#include "tests/support/testca.h"
#include "tests/support/testenv.h"

#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <optional>
#include <tuple>

namespace {

using KestrixTest::BrowserPlay;
using KestrixTest::OAuth2Server;
using KestrixTest::OAuth2Tokens;
using KestrixTest::PkcePair;
using KestrixTest::ProgramRun;
using KestrixTest::ScriptedBrowser;

// The user who signs in at the authorization server, and alice at Dovecot and the SMTP server.
const QString kUser = QStringLiteral("alice");

// The program's side of a sign-in: a listener on a loopback port that takes one redirect.
class RedirectListener {
public:
    // listen() without a port lets the system pick a free loopback port, which uri() then reports.
    RedirectListener() {
        myServer.listen(QHostAddress::LocalHost);
        QObject::connect(&myServer, &QTcpServer::newConnection, [this] { answer(); });
    }

    // The redirect URI handed to the authorization server; code exchanges must present this same
    // URI.
    [[nodiscard]] QString uri() const {
        return QStringLiteral("http://127.0.0.1:%1/").arg(myServer.serverPort());
    }
    // The query of the request the browser made (empty until it came).
    [[nodiscard]] const QUrlQuery& received() const { return myQuery; }

private:
    // Only the first pending connection of each newConnection signal is taken; the request is read
    // in pieces until the headers are complete.
    void answer() {
        QTcpSocket* socket = myServer.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
            myRequest += socket->readAll();
            // The request is parsed only once the blank line ending the headers has arrived, since
            // readyRead can deliver it in several pieces.
            if (!myRequest.contains("\r\n\r\n"))
                return;
            // The target is the second space-separated word of the request line: for "GET
            // /?state=s&code=abc HTTP/1.1" it is "/?state=s&code=abc", whose query becomes
            // myQuery. A request with no space leaves target empty.
            const QByteArray target = myRequest.split(' ').value(1);
            myQuery = QUrlQuery(QUrl(QString::fromUtf8(target)).query());
            // Content-Length 10 is the length of "Signed in.", the text playSignIn looks for in
            // the browser's output.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                          "Signed in.");
            socket->disconnectFromHost();
        });
    }

    QTcpServer myServer;
    // A single buffer for the listener, filled by the one redirect it is meant to take.
    QByteArray myRequest;
    QUrlQuery myQuery;
};

// A browser that plays the sign-in; the listener has the redirect's query once it returns.
void playSignIn(const OAuth2Server& server, const RedirectListener& listener, const PkcePair& pkce,
                const QString& state, BrowserPlay play) {
    // The authorization request carries the listener's URI as the redirect, the caller's state and
    // the PKCE challenge, fully encoded for the command line.
    ScriptedBrowser browser(server.authorizationRequest(listener.uri(), state, pkce.challenge)
                                .toString(QUrl::FullyEncoded),
                            play);
    // An ASSERT here returns only from playSignIn, so the calling test carries on and reads
    // whatever the listener received.
    ASSERT_TRUE(browser.waitForFinished()) << browser.output().toStdString();
    EXPECT_EQ(browser.exitCode(), 0) << browser.output().toStdString();
    EXPECT_TRUE(browser.output().contains("answer: 200\nSigned in."))
        << browser.output().toStdString();
}

// tokenlogin.py with the token on its standard input: the exchange it printed, and its exit
// code (0 logged in, 1 refused).
ProgramRun tokenLogin(const QString& protocol, const QString& mode, int port, const QString& user,
                      const QString& mechanism, const QByteArray& token) {
    // Uses QProcess directly rather than runProgram because the token goes to the script's
    // standard input and not its arguments.
    QProcess process;
    process.start(KestrixTest::python(),
                  {QStringLiteral(KESTRIX_SOURCE_DIR "/tests/servers/tokenlogin.py"), protocol,
                   mode, QString::number(port), user, mechanism, KestrixTest::testCaCertificate()});
    // Closing the write channel after the single line gives the script end of file.
    process.write(token + '\n');
    process.closeWriteChannel();
    ProgramRun run;
    // The exit code is set only if the script ends normally within 60 s; otherwise it keeps the
    // value ProgramRun starts with.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

// What a server on its implicit-TLS port answers a log-in.
struct ExpectedReply {
    // Protocol name as tokenLogin takes it, the server's implicit TLS port, and the final server
    // line the transcript must contain.
    QString protocol;
    int port;
    QByteArray reply;
};

class OAuth2Fixture : public ::testing::Test {
protected:
    // An ASSERT failure here skips the test body; derived fixtures call this SetUp first.
    void SetUp() override { ASSERT_TRUE(server.running()) << server.report().toStdString(); }

    OAuth2Server server;
};

TEST_F(OAuth2Fixture, TheBrowserCarriesTheSignInToTheProgramsListener) {
    const struct {
        const char* name;
        BrowserPlay play;
        bool deny;
        bool sameState;
        // nullptr marks the denied case, where the redirect carries an error and no code is
        // exchanged.
        const char* exchange; // "" the code gives tokens, else the token endpoint's error
    } cases[] = {
        {"honest", BrowserPlay::Honest, false, true, ""},
        {"forged state", BrowserPlay::TamperState, false, false, ""},
        {"injected code", BrowserPlay::InjectCode, false, true, "invalid_grant"},
        {"refused by the user", BrowserPlay::Honest, true, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Denial is set for every case, so the denied case does not carry over to any case that
        // follows it.
        ASSERT_TRUE(server.setDenying(c.deny));
        const RedirectListener listener;
        const PkcePair pkce = PkcePair::make();
        // Each case gets its own state built from the first three letters of its name: "honest"
        // gives "state-hon".
        const QString state = QStringLiteral("state-") + QString::fromLatin1(c.name).left(3);
        playSignIn(server, listener, pkce, state, c.play);
        const QUrlQuery& redirect = listener.received();
        // Only TamperState is expected to return a state different from the one sent.
        EXPECT_EQ(redirect.queryItemValue(QStringLiteral("state")) == state, c.sameState);
        if (!c.exchange) {
            EXPECT_EQ(redirect.queryItemValue(QStringLiteral("error")),
                      QStringLiteral("access_denied"));
            EXPECT_FALSE(redirect.hasQueryItem(QStringLiteral("code")));
            continue;
        }
        const OAuth2Tokens tokens = server.exchangeCode(
            redirect.queryItemValue(QStringLiteral("code")), listener.uri(), pkce.verifier);
        EXPECT_EQ(tokens.error, QString::fromLatin1(c.exchange));
        // An empty exchange string means valid tokens; "invalid_grant" means the injected code was
        // refused.
        EXPECT_EQ(tokens.valid(), !*c.exchange);
    }
    // Four cases with one authorization request each, plus the second request made by the
    // injection, give five.
    EXPECT_EQ(server.events(QStringLiteral("authorize")).size(), 5); // the injection asked twice
}

TEST_F(OAuth2Fixture, ACodeGivesTokensOnlyWithItsVerifierAndRedirectAndOnlyOnce) {
    const RedirectListener listener;
    const PkcePair pkce = PkcePair::make();
    playSignIn(server, listener, pkce, QStringLiteral("s"), BrowserPlay::Honest);
    const QString code = listener.received().queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty());
    // A failed attempt uses the code up too.
    EXPECT_EQ(server.exchangeCode(code, listener.uri(), PkcePair::make().verifier).error,
              QStringLiteral("invalid_grant"));
    EXPECT_EQ(server.exchangeCode(code, listener.uri(), pkce.verifier).error,
              QStringLiteral("invalid_grant"));

    const RedirectListener second;
    playSignIn(server, second, pkce, QStringLiteral("s"), BrowserPlay::Honest);
    const QString secondCode = second.received().queryItemValue(QStringLiteral("code"));
    // A code for the second sign-in fails when presented with a different redirect URI, even with
    // the right verifier.
    EXPECT_EQ(
        server.exchangeCode(secondCode, QStringLiteral("http://127.0.0.1:9/other"), pkce.verifier)
            .error,
        QStringLiteral("invalid_grant"));
    // All three exchanges failed, so no authorization_code grant was counted.
    EXPECT_EQ(server.grants(QStringLiteral("authorization_code")), 0);
}

TEST_F(OAuth2Fixture, RefreshLifetimeAndRevocationAsAProviderHasThem) {
    const OAuth2Tokens first = server.signIn(kUser);
    ASSERT_TRUE(first.valid()) << first.error.toStdString();
    // Tokens from signIn live 3600 s; setAccessLifetime changes only the tokens issued after it.
    EXPECT_EQ(first.expiresIn, 3600);
    ASSERT_TRUE(server.setAccessLifetime(2));
    const OAuth2Tokens refreshed = server.refresh(first.refreshToken);
    ASSERT_TRUE(refreshed.valid()) << refreshed.error.toStdString();
    EXPECT_EQ(refreshed.expiresIn, 2);
    EXPECT_NE(refreshed.accessToken, first.accessToken);
    EXPECT_EQ(refreshed.refreshToken, first.refreshToken); // no rotation unless asked
    // Exactly one refresh grant has succeeded so far.
    EXPECT_EQ(server.grants(QStringLiteral("refresh_token")), 1);

    ASSERT_TRUE(server.revokeGrants(kUser));
    EXPECT_EQ(server.refresh(first.refreshToken).error, QStringLiteral("invalid_grant"));
    // A refresh after revocation is refused and not counted, so the count stays 1.
    EXPECT_EQ(server.grants(QStringLiteral("refresh_token")), 1);

    // The log names tokens by their fingerprints only.
    for (const QByteArray& token : {first.accessToken, first.refreshToken, refreshed.accessToken}) {
        EXPECT_FALSE(server.log().contains(token));
        EXPECT_TRUE(server.log().contains(OAuth2Server::fingerprint(token).toLatin1()));
    }
}

TEST(OAuth2Server, RotatedRefreshTokensEndTheOldOne) {
    // With rotation each refresh hands out a new refresh token and ends the one presented.
    const OAuth2Server server({.rotateRefreshTokens = true});
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    const OAuth2Tokens first = server.signIn(kUser);
    const OAuth2Tokens second = server.refresh(first.refreshToken);
    ASSERT_TRUE(second.valid()) << second.error.toStdString();
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(server.refresh(first.refreshToken).error, QStringLiteral("invalid_grant"));
    EXPECT_TRUE(server.refresh(second.refreshToken).valid());
}

TEST_F(OAuth2Fixture, OpenUrlReachesTheScriptedBrowserThroughXdgOpen) {
    const RedirectListener listener;
    const QString log = server.folder() + QStringLiteral("/browser.log");
    QProcess xdgOpen;
    // The environment makes xdg-open start the scripted browser, which writes what it did to log.
    xdgOpen.setProcessEnvironment(ScriptedBrowser::environmentForOpenUrl(log));
    xdgOpen.start(
        QStringLiteral("xdg-open"),
        {server
             .authorizationRequest(listener.uri(), QStringLiteral("s"), PkcePair::make().challenge)
             .toString(QUrl::FullyEncoded)});
    // xdg-open is polled until it exits, so the listener has had the redirect by the time its
    // query is checked.
    ASSERT_TRUE(KestrixTest::waitUntil([&] { return xdgOpen.state() == QProcess::NotRunning; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(xdgOpen.exitCode(), 0) << xdgOpen.readAll().toStdString();
    EXPECT_TRUE(listener.received().hasQueryItem(QStringLiteral("code")));
    // The browser log records that the redirect it followed carried a state and a code.
    EXPECT_TRUE(KestrixTest::readFile(log).contains("redirect: state code"))
        << KestrixTest::readFile(log).toStdString();
}

// Tokens at the mail servers: Dovecot and the SMTP server ask the authorization server.
class OAuth2MailFixture : public OAuth2Fixture {
protected:
    void SetUp() override {
        // The authorization server is checked first because both mail servers introspect tokens
        // through it.
        OAuth2Fixture::SetUp();
        ASSERT_TRUE(dovecot.running()) << dovecot.report().toStdString();
        ASSERT_TRUE(smtp.running()) << smtp.report().toStdString();
    }

    // Every transport of every server, as (protocol, mode, port).
    [[nodiscard]] QList<std::tuple<QString, QString, int>> transports() const {
        // Two transports for each of the three servers, six in all; the port is the one the server
        // listens on for that mode.
        return {{QStringLiteral("imap"), QStringLiteral("tls"), dovecot.imapsPort()},
                {QStringLiteral("imap"), QStringLiteral("starttls"), dovecot.imapPort()},
                {QStringLiteral("pop3"), QStringLiteral("tls"), dovecot.pop3sPort()},
                {QStringLiteral("pop3"), QStringLiteral("starttls"), dovecot.pop3Port()},
                {QStringLiteral("smtp"), QStringLiteral("tls"), smtp.implicitTlsPort()},
                {QStringLiteral("smtp"), QStringLiteral("starttls"), smtp.port()}};
    }

    // The authorization server is a base class member, so it exists before these members and its
    // introspection URL is ready for them.
    KestrixTest::TestDovecot dovecot{{{kUser, "secret"}, {QStringLiteral("bob"), "secret2"}},
                                     {.oauth2IntrospectionUrl = server.introspectionUrl()}};
    KestrixTest::TestSmtpServer smtp{
        {QStringLiteral("--oauth2-introspection"), server.introspectionUrl()}};
};

TEST_F(OAuth2MailFixture, AnActiveTokenLogsInWithEitherMechanismOverEveryTransport) {
    const OAuth2Tokens tokens = server.signIn(kUser);
    ASSERT_TRUE(tokens.valid()) << tokens.error.toStdString();
    for (const auto& [protocol, mode, port] : transports()) {
        for (const QString& mechanism :
             {QStringLiteral("XOAUTH2"), QStringLiteral("OAUTHBEARER")}) {
            SCOPED_TRACE((protocol + ' ' + mode + ' ' + mechanism).toStdString());
            const ProgramRun login =
                tokenLogin(protocol, mode, port, kUser, mechanism, tokens.accessToken);
            EXPECT_EQ(login.exitCode, 0)
                << login.output.toStdString() << login.errors.toStdString();
        }
    }
    // Six transports times two mechanisms gives twelve introspection requests, one for each login.
    EXPECT_EQ(server.events(QStringLiteral("introspect")).size(), 12);
    EXPECT_TRUE(dovecot.waitForLog("Login: user=<alice>, method=XOAUTH2"));
    // The two SMTP transports times two mechanisms give four successful attempts for alice.
    EXPECT_EQ(smtp.authAttempts().filter(QStringLiteral(" alice ok tls=")).size(), 4);
    // Passwords work beside tokens, and a password is no token.
    const ProgramRun byPassword = KestrixTest::runProgram(
        KestrixTest::python(),
        {QStringLiteral(KESTRIX_SOURCE_DIR "/tests/servers/readmail.py"), QStringLiteral("pop3"),
         QStringLiteral("tls"), QString::number(dovecot.pop3sPort()), kUser,
         QStringLiteral("secret"), KestrixTest::testCaCertificate()});
    EXPECT_EQ(byPassword.exitCode, 0) << byPassword.errors.toStdString();
    // The password given as an XOAUTH2 token is refused, so introspection does not treat a
    // password as a token.
    EXPECT_EQ(tokenLogin(QStringLiteral("imap"), QStringLiteral("tls"), dovecot.imapsPort(), kUser,
                         QStringLiteral("XOAUTH2"), "secret")
                  .exitCode,
              1);
    // No server logs the token.
    EXPECT_FALSE(dovecot.log().contains(tokens.accessToken));
    EXPECT_FALSE(smtp.log().contains(tokens.accessToken));
    EXPECT_FALSE(server.log().contains(tokens.accessToken));
}

TEST_F(OAuth2MailFixture, ARefusedTokenGetsTheErrorChallengeThenAFailure) {
    const OAuth2Tokens alices = server.signIn(kUser);
    // expired is issued before expireAccessTokens and valid after it, so only the earlier one has
    // run out.
    const OAuth2Tokens expired = server.signIn(kUser);
    const OAuth2Tokens revoked = server.signIn(QStringLiteral("bob"));
    ASSERT_TRUE(alices.valid() && expired.valid() && revoked.valid());
    // Revoking bob's grants makes his access token inactive.
    ASSERT_TRUE(server.revokeGrants(QStringLiteral("bob")));
    ASSERT_TRUE(server.expireAccessTokens());
    const OAuth2Tokens valid = server.signIn(kUser); // after the expiry
    const struct {
        const char* name;
        QString user;
        QByteArray token;
    } cases[] = {
        {"expired", kUser, expired.accessToken},
        {"revoked", QStringLiteral("bob"), revoked.accessToken},
        {"another user's", QStringLiteral("bob"), valid.accessToken},
        {"unknown", kUser, "kxat-made-up"},
    };
    // The error challenge the XOAUTH2 exchange must contain before the final refusal.
    const QByteArray xoauth2Error = "challenge: {\"status\":\"401\",\"schemes\":\"bearer\","
                                    "\"scope\":\"mail\"}\n";
    // The refusal does not depend on how TLS started, so implicit TLS stands for both.
    const ExpectedReply servers[] = {
        {QStringLiteral("imap"), dovecot.imapsPort(),
         "S: A1 NO [AUTHENTICATIONFAILED] Authentication failed."},
        {QStringLiteral("pop3"), dovecot.pop3sPort(), "S: -ERR [AUTH] Authentication failed."},
        {QStringLiteral("smtp"), smtp.implicitTlsPort(),
         "S: 535 5.7.8 Authentication credentials invalid"},
    };
    for (const auto& c : cases) {
        for (const auto& to : servers) {
            SCOPED_TRACE((QString::fromLatin1(c.name) + ' ' + to.protocol).toStdString());
            const ProgramRun login = tokenLogin(to.protocol, QStringLiteral("tls"), to.port, c.user,
                                                QStringLiteral("XOAUTH2"), c.token);
            EXPECT_EQ(login.exitCode, 1) << login.errors.toStdString();
            EXPECT_TRUE(login.output.contains(xoauth2Error)) << login.output.toStdString();
            // After the challenge the client sends an empty line, and the server's refusal must be
            // the last line of the transcript.
            EXPECT_TRUE(login.output.endsWith("C: \n" + to.reply + '\n'))
                << login.output.toStdString();
        }
    }
    // OAUTHBEARER's error names the token invalid.
    const ProgramRun bearer =
        tokenLogin(QStringLiteral("imap"), QStringLiteral("tls"), dovecot.imapsPort(), kUser,
                   QStringLiteral("OAUTHBEARER"), expired.accessToken);
    // OAUTHBEARER names an expired token invalid_token in its challenge.
    EXPECT_TRUE(bearer.output.contains("challenge: {\"status\":\"invalid_token\""))
        << bearer.output.toStdString();
    // The "another user's" case must leave this line in Dovecot's log.
    EXPECT_TRUE(dovecot.waitForLog("Username 'bob' did not match 'alice'"))
        << dovecot.log().toStdString();
    // None of the refused tokens led to a login at Dovecot.
    EXPECT_FALSE(dovecot.log().contains("Login: user=<"));
}

TEST(OAuth2MailServers, WithTheAuthorizationServerGoneTheyFailForNowWithoutAChallenge) {
    // The authorization server is held in an optional so the test can stop it halfway with
    // reset().
    std::optional<OAuth2Server> server(std::in_place);
    ASSERT_TRUE(server->running()) << server->report().toStdString();
    const KestrixTest::TestDovecot dovecot({{kUser, "secret"}},
                                           {.oauth2IntrospectionUrl = server->introspectionUrl()});
    const KestrixTest::TestSmtpServer smtp(
        {QStringLiteral("--oauth2-introspection"), server->introspectionUrl()});
    ASSERT_TRUE(dovecot.running()) << dovecot.report().toStdString();
    ASSERT_TRUE(smtp.running()) << smtp.report().toStdString();
    // The token is active when issued, so the later failures come only from the missing
    // authorization server.
    const OAuth2Tokens tokens = server->signIn(kUser);
    ASSERT_TRUE(tokens.valid()) << tokens.error.toStdString();
    // With the authorization server gone, the mail servers cannot introspect the token at all.
    server.reset();
    const ExpectedReply cases[] = {
        {QStringLiteral("imap"), dovecot.imapsPort(),
         "S: A1 NO [UNAVAILABLE] Temporary authentication failure."},
        {QStringLiteral("pop3"), dovecot.pop3sPort(),
         "S: -ERR [SYS/TEMP] Temporary authentication failure."},
        {QStringLiteral("smtp"), smtp.implicitTlsPort(),
         "S: 454 4.7.0 Temporary authentication failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol.toStdString());
        const ProgramRun login = tokenLogin(c.protocol, QStringLiteral("tls"), c.port, kUser,
                                            QStringLiteral("XOAUTH2"), tokens.accessToken);
        EXPECT_EQ(login.exitCode, 1) << login.errors.toStdString();
        // Each server answers with a temporary failure, so a client can try again later.
        EXPECT_TRUE(login.output.contains(c.reply)) << login.output.toStdString();
        // No challenge is sent, since no verdict on the token was reached.
        EXPECT_FALSE(login.output.contains("challenge:")) << login.output.toStdString();
    }
}

} // namespace
