// Reporting layer: the connection settings of an outgoing account.
#include "reporting/smtpconnection.h"

#include <algorithm>

namespace {

// Turns an account's ssl, usecustomport and port columns into connection settings, and checks
// those settings before a session starts. forAccount maps ssl 1, 3 and 4 to implicit TLS on 465
// and every other value to STARTTLS-when-offered on 25, unless a custom port replaces it. problem
// refuses an empty host, a port outside 1 to 65535, and a host, user or password holding CR, LF or
// NUL, which would end up inside command lines.
bool holdsLineBreakOrNul(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

} // namespace

SmtpServerSettings SmtpServerSettings::forAccount(int ssl, bool usecustomport, int port) {
    SmtpServerSettings settings;
    const bool always = ssl == 1 || ssl == 3 || ssl == 4;
    settings.tls = always ? SmtpTls::Implicit : SmtpTls::StartTlsWhenOffered;
    settings.port = usecustomport ? port : always ? kImplicitTlsPort : kStandardPort;
    return settings;
}

std::string SmtpServerSettings::problem() const {
    if (host.empty() || holdsLineBreakOrNul(host))
        return "The outgoing account names no usable mail server.";
    if (port < 1 || port > 65535)
        return "The outgoing account's port " + std::to_string(port) + " is not a valid port.";
    if (holdsLineBreakOrNul(user) || holdsLineBreakOrNul(password))
        return "The outgoing account's user name or password holds a line break or a NUL "
               "character, which SMTP cannot carry.";
    return {};
}
