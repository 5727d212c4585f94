// Reporting layer: how the client reaches an outgoing account's server. The account's "ssl"
// column holds the editor's choice: 0 "Never", 1 "Always", 2 "When possible" (3 and 4, the
// older "Always" variants, count as 1).
//  - "Always" is TLS from the first byte (implicit TLS, RFC 8314) on port 465: port 25 cannot
//    carry it.
//  - "Never" and "When possible" connect in the clear on port 25 and switch to TLS with STARTTLS
//    whenever the server offers it; a password goes over the plain connection only when the
//    server offers no STARTTLS.
// "usecustomport" replaces the standard port by the account's "port".
#pragma once

#include <string>

enum class SmtpTls {
    Implicit,           // TLS from the first byte
    StartTlsWhenOffered // plain, then STARTTLS when the EHLO reply offers it
};

struct SmtpServerSettings {
    static constexpr int kStandardPort = 25;
    static constexpr int kImplicitTlsPort = 465;

    std::string host;
    int port = kStandardPort;
    SmtpTls tls = SmtpTls::StartTlsWhenOffered;
    // No AUTH when the user name is empty.
    std::string user;
    std::string password; // the access token with OAuth2
    // The account signs in with OAuth2: AUTH OAUTHBEARER or XOAUTH2, and only over TLS.
    bool oauth = false;
    // The setting "CAFile": certificates trusted beside the system's.
    std::string caFile;

    // The way and the port for an account's "ssl", "usecustomport" and "port".
    [[nodiscard]] static SmtpServerSettings forAccount(int ssl, bool usecustomport, int port);
    // Why a session cannot start with these settings; empty when it can.
    [[nodiscard]] std::string problem() const;
};
