// Reporting layer: SMTP commands and the EHLO reply's keywords.
#include "reporting/smtpcommands.h"

#include "core/asciicase.h"

#include <QByteArray>
#include <charconv>

namespace {

// Builds the SMTP command lines a client sends, and reads the extension keywords of the EHLO
// reply. Each builder returns one whole line ending in kEnd. authPlain and authLoginAnswer encode
// to base64 through QByteArray, while authSasl and saslAnswer pass on a response that is already
// encoded. fromEhlo and forTrace both split lines with keyword and compare words without ASCII
// case. forTrace masks what an AUTH line carries, so that traces show no credentials.
const std::string kEnd = "\r\n";

std::string base64(std::string_view value) {
    return QByteArray(value.data(), static_cast<qsizetype>(value.size())).toBase64().toStdString();
}

// The first word of a line and what follows it (after one blank).
std::pair<std::string_view, std::string_view> keyword(std::string_view line) {
    // Only the first blank splits: "AUTH PLAIN LOGIN" gives "AUTH" and "PLAIN LOGIN"; a line with
    // no blank is all word, with an empty rest.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

bool containsWord(std::string_view words, std::string_view word) {
    // The loop walks the blank-separated words one at a time; two blanks in a row give an empty
    // word, which matches no non-empty word.
    while (!words.empty()) {
        const auto [first, rest] = keyword(words);
        if (OVAsciiCase::equal(first, word))
            return true;
        words = rest;
    }
    return false;
}

} // namespace

SmtpCapabilities SmtpCapabilities::fromEhlo(const SmtpReply& reply) {
    SmtpCapabilities offered;
    // The loop starts at 1 because the first line carries the server's greeting name, not a
    // keyword.
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        const auto [word, parameters] = keyword(reply.lines[i]);
        if (OVAsciiCase::equal(word, "STARTTLS")) {
            offered.startTls = true;
        } else if (OVAsciiCase::equal(word, "8BITMIME")) {
            offered.eightBitMime = true;
        } else if (OVAsciiCase::equal(word, "AUTH")) {
            offered.auth = true;
            // The ORs keep a mechanism found on an earlier AUTH line, so a server that lists
            // mechanisms over two AUTH lines is taken to offer all of them.
            offered.authPlain = offered.authPlain || containsWord(parameters, "PLAIN");
            offered.authLogin = offered.authLogin || containsWord(parameters, "LOGIN");
            offered.authOAuthBearer =
                offered.authOAuthBearer || containsWord(parameters, "OAUTHBEARER");
            offered.authXOAuth2 = offered.authXOAuth2 || containsWord(parameters, "XOAUTH2");
        } else if (OVAsciiCase::equal(word, "SIZE")) {
            offered.size = true;
            std::uint64_t limit = 0;
            // The limit is kept only when the whole parameter is a number: "SIZE 35882577" sets
            // it, while a bare "SIZE" or "SIZE 10x" leaves sizeLimit at 0 with size still true.
            const auto [end, error] =
                std::from_chars(parameters.data(), parameters.data() + parameters.size(), limit);
            if (error == std::errc() && end == parameters.data() + parameters.size())
                offered.sizeLimit = limit;
        }
    }
    return offered;
}

namespace SmtpCommands {

std::string ehlo(std::string_view clientName) {
    return "EHLO " + std::string(clientName) + kEnd;
}

std::string helo(std::string_view clientName) {
    return "HELO " + std::string(clientName) + kEnd;
}

std::string startTls() {
    return "STARTTLS" + kEnd;
}

std::string authPlain(std::string_view user, std::string_view password) {
    // The PLAIN message is an empty authorisation identity, NUL, the user, NUL and the password;
    // user "a" with password "b" gives the four bytes \0 a \0 b before base64.
    std::string credentials(1, '\0');
    credentials.append(user);
    credentials += '\0';
    credentials.append(password);
    return "AUTH PLAIN " + base64(credentials) + kEnd;
}

std::string authLogin() {
    return "AUTH LOGIN" + kEnd;
}

std::string authLoginAnswer(std::string_view value) {
    return base64(value) + kEnd;
}

std::string authSasl(std::string_view mechanism, std::string_view response) {
    return "AUTH " + std::string(mechanism) + " " + std::string(response) + kEnd;
}

std::string saslAnswer(std::string_view response) {
    return std::string(response) + kEnd;
}

std::string mailFrom(std::string_view address, const MailOptions& options) {
    std::string command = "MAIL FROM:<" + std::string(address) + ">";
    if (options.size)
        command += " SIZE=" + std::to_string(*options.size);
    if (options.eightBitMime)
        command += " BODY=8BITMIME";
    return command + kEnd;
}

std::string rcptTo(std::string_view address) {
    return "RCPT TO:<" + std::string(address) + ">" + kEnd;
}

std::string data() {
    return "DATA" + kEnd;
}

std::string rset() {
    return "RSET" + kEnd;
}

std::string quit() {
    return "QUIT" + kEnd;
}

std::string addressLiteral(std::string_view ipAddress) {
    if (ipAddress.empty())
        return "[127.0.0.1]";
    if (ipAddress.find(':') != std::string_view::npos)
        return "[IPv6:" + std::string(ipAddress) + "]";
    return "[" + std::string(ipAddress) + "]";
}

std::string forTrace(std::string_view command, bool afterChallenge) {
    // The CRLF is stripped first. A line answering a challenge is masked whole. An AUTH line keeps
    // its mechanism and masks anything after it, so "AUTH PLAIN xyz" shows as "AUTH PLAIN ****",
    // while "AUTH LOGIN" stays as it is.
    if (command.ends_with(kEnd))
        command.remove_suffix(kEnd.size());
    if (afterChallenge)
        return "****";
    const auto [verb, rest] = keyword(command);
    if (!OVAsciiCase::equal(verb, "AUTH"))
        return std::string(command);
    const auto [mechanism, secret] = keyword(rest);
    return secret.empty() ? std::string(command) : "AUTH " + std::string(mechanism) + " ****";
}

} // namespace SmtpCommands
