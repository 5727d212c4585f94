// Signing in in the browser: a sign-in that no browser answers in time fails once, closes its
// loopback listener, and a browser that comes back later reaches no one.
#include "retrieval/oauthsignin.h"
#include "tests/support/oauth2browser.h"
#include "tests/support/oauth2server.h"
#include "tests/support/program.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

using KestrixTest::OAuth2Server;

// The provider points at the local test server. Its four trailing fields are left
// value-initialised.
OAuthProvider providerOf(const OAuth2Server& server) {
    return {"test",
            "Test provider",
            server.authorizationUrl().toStdString(),
            server.tokenUrl().toStdString(),
            "mail",
            server.options().clientId.toStdString(),
            {},
            {},
            {},
            {}};
}

// Whether something listens on the port of 127.0.0.1.
bool listening(int port) {
    // waitForConnected waits up to 5000 ms, but a closed port is refused at once, so a false
    // result usually comes quickly.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(5000);
}

TEST(OAuthSignIn, NoRedirectInTimeFailsOnceAndClosesTheListener) {
    const OAuth2Server server;
    ASSERT_TRUE(server.running()) << server.report().toStdString();
    // The last argument gives the sign-in 300 ms to receive the browser's redirect.
    OAuthSignIn signIn(providerOf(server), "alice", nullptr, std::chrono::milliseconds(300));
    QUrl address;
    QStringList failures;
    bool signedIn = false;
    QObject::connect(&signIn, &OAuthSignIn::authorizeWithBrowser,
                     [&](const QUrl& url) { address = url; });
    QObject::connect(&signIn, &OAuthSignIn::failed,
                     [&](const QString& reason) { failures << reason; });
    QObject::connect(&signIn, &OAuthSignIn::signedIn, [&] { signedIn = true; });
    signIn.start();
    // The test only records the URL that authorizeWithBrowser hands out; no browser opens it yet.
    ASSERT_TRUE(KestrixTest::waitUntil([&] { return address.isValid(); }));
    // The redirect_uri query item names the loopback listener, and its port is probed before and
    // after the time-out.
    const QUrl redirect(
        QUrlQuery(address).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    ASSERT_EQ(redirect.host(), QStringLiteral("127.0.0.1")) << redirect.toString().toStdString();
    EXPECT_TRUE(listening(redirect.port()));

    ASSERT_TRUE(KestrixTest::waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_TRUE(failures.front().contains(QStringLiteral("in time")))
        << failures.front().toStdString();
    // After the failure the listener is closed, so a connection to its port is refused.
    EXPECT_FALSE(listening(redirect.port()));

    // A scripted browser opens the old address after the time-out and must end with exit code 2.
    // The server must see no authorization_code grant, and failed must still have fired only once.
    KestrixTest::ScriptedBrowser late(address.toString(QUrl::FullyEncoded));
    ASSERT_TRUE(late.waitForFinished()) << late.output().toStdString();
    EXPECT_EQ(late.exitCode(), 2) << late.output().toStdString();
    EXPECT_EQ(server.grants(QStringLiteral("authorization_code")), 0);
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(signedIn);
}

} // namespace
