// The SASL messages that carry an access token, byte for byte, as RFC 7628 and the XOAUTH2
// documentation spell them.
#include "retrieval/sasl.h"

#include <QByteArray>
#include <gtest/gtest.h>

using OVSasl::Mechanism;

namespace {

// AbortOnBase64DecodingErrors makes malformed input decode to an empty result, so a bad
// initialResponse fails the comparison instead of partly matching.
std::string decoded(const std::string& base64) {
    return QByteArray::fromBase64(QByteArray::fromStdString(base64),
                                  QByteArray::AbortOnBase64DecodingErrors)
        .toStdString();
}

} // namespace

// Each case checks both the raw first message and the base64 initial response decoded back, so
// initialResponse must be exactly the base64 of firstMessage.
TEST(Sasl, FirstMessagesCarryUserAndTokenExactly) {
    struct Case {
        Mechanism mechanism;
        OVSasl::Credentials credentials;
        std::string expected;
    };
    // Credentials take the user, token, host and port in that order; the XOAUTH2 case gives no
    // host and port 0, and its expected message names neither.
    const Case cases[] = {
        {Mechanism::XOAuth2,
         {"someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", "", 0},
         "user=someuser@example.com\x01"
         "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01"},
        // RFC 7628 section 4.1's example.
        {Mechanism::OAuthBearer,
         {"user@example.com", "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", "server.example.com",
          143},
         "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
         "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"},
        // RFC 5801: "," and "=" in the authorisation identity are escaped.
        {Mechanism::OAuthBearer,
         {"a,b=c@example.org", "t", "imap.example.org", 993},
         "n,a=a=2Cb=3Dc@example.org,\x01host=imap.example.org\x01port=993\x01"
         "auth=Bearer t\x01\x01"},
    };
    for (const Case& c : cases) {
        // Puts the expected message in any failure report, to tell the cases apart.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(OVSasl::firstMessage(c.mechanism, c.credentials), c.expected);
        EXPECT_EQ(decoded(OVSasl::initialResponse(c.mechanism, c.credentials)), c.expected);
    }
    // The base64 form Google's documentation shows for its example.
    EXPECT_EQ(OVSasl::initialResponse(Mechanism::XOAuth2, cases[0].credentials),
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbG"
              "NrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
}

TEST(Sasl, OAuthBearerIsPreferredAndErrorsAreAnsweredAsEachMechanismAsks) {
    // The first flag offers OAUTHBEARER and the second XOAUTH2; OAUTHBEARER wins when both are
    // offered, and with neither offered there is no mechanism.
    EXPECT_EQ(OVSasl::choose(true, true), Mechanism::OAuthBearer);
    EXPECT_EQ(OVSasl::choose(true, false), Mechanism::OAuthBearer);
    EXPECT_EQ(OVSasl::choose(false, true), Mechanism::XOAuth2);
    EXPECT_EQ(OVSasl::choose(false, false), std::nullopt);
    EXPECT_EQ(OVSasl::name(Mechanism::OAuthBearer), "OAUTHBEARER");
    EXPECT_EQ(OVSasl::name(Mechanism::XOAuth2), "XOAUTH2");
    // The OAUTHBEARER answer is checked after base64 decoding, the XOAUTH2 answer as it is sent.
    EXPECT_EQ(decoded(OVSasl::errorAnswer(Mechanism::OAuthBearer)), "\x01");
    EXPECT_EQ(OVSasl::errorAnswer(Mechanism::XOAuth2), "");
}
