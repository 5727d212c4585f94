// Retrieval layer: what a protocol's connection needs to reach and log in to its server, read
// from the session's settings when it logs on. The user name and password go into protocol
// commands, so a line break or NUL in them is refused before anything is sent, as is a log-in
// whose password command failed or that got no access token. With OAuth2 the password is the
// access token, which goes out with SASL and only over TLS.
#pragma once

#include "retrieval/mailerror.h"
#include "retrieval/mailsettings.h"
#include "retrieval/mailtiming.h"
#include "retrieval/sasl.h"

#include <QString>

#include <string>

struct OVMailConnection {
    QString host;
    int port = 0;
    bool implicitTls = false;
    // Without implicit TLS: STARTTLS or no log-in at all.
    bool requireStartTls = false;
    std::string user;
    std::string password; // the access token with OAuth2
    bool oauth = false;
    // Why there is no password: the password command failed, or no access token could be had.
    OVMailExceptionPtr credentialsError;
    QString caFile;
    OVMailTiming timing;
};

// Reads the password (on the calling thread: the session's).
[[nodiscard]] OVMailConnection ovMailConnection(const OVMailConnectionSettings& settings,
                                                OVMailTiming timing);

// What SASL sends to sign in with the connection's access token.
[[nodiscard]] OVSasl::Credentials ovSaslCredentials(const OVMailConnection& connection);

// Why a connection cannot sign in with its access token: it is not secured by TLS, or the server
// offers no mechanism that Kestrix knows; none when it can.
[[nodiscard]] OVMailExceptionPtr ovOAuthLogInProblem(bool encrypted, bool mechanismOffered);

// The fatal error for a plain connection whose server offers no STARTTLS when the account
// requires it; none when the log-in may go on.
[[nodiscard]] OVMailExceptionPtr ovStartTlsMissing(const OVMailConnection& connection,
                                                   bool encrypted);

// The fatal error for a user name or password that no command may carry, or for a password
// command that failed; none when the credentials can be sent.
[[nodiscard]] OVMailExceptionPtr ovUnsafeCredentials(const OVMailConnection& connection);
