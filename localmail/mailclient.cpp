/*
 * Drives one e-mail program's control script and reads its text answers. Every handler goes
 * through perform, which runs the compiled script and strips one pair of enclosing quotes. The
 * other methods build the arguments and read the answer as a port, a list of accounts, a boolean
 * or a version. Small helpers trim, split and read whole numbers strictly.
 */
#include "localmail/mailclient.h"

#include "localmail/mailclientsmodule.h"
#include "retrieval/password.h"

#include <charconv>

namespace {

std::string withoutEnclosingQuotes(std::string text) {
    // The size check keeps a lone quote from counting as both ends; only one pair goes, so ""x""
    // becomes "x" with its inner quotes.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // All-whitespace text gives an empty view; otherwise the ends are cut, so " ab \n" gives "ab".
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    // There is always at least one part: empty text gives one empty part, and a trailing separator
    // gives an empty last part.
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        // When at is npos, at - start wraps around and substr takes the rest of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + separator.size();
    }
}

std::optional<int> wholeNumber(std::string_view text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Rejects empty text, overflow and any trailing character: "5033" gives 5033, while "50a", "
    // 5" and "" give none; "-1" is read as -1.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

} // namespace

MailClientAS::MailClientAS(std::string name, OVAppleScript::Limits limits)
    : myName(std::move(name)),
      myCompiledScript(MailClientsModule::scriptsFolder(), QString::fromStdString(myName),
                       MailClientsModule::supportFolder(), limits) {}

std::string MailClientAS::perform(std::string_view handler,
                                  const std::vector<std::string>& arguments,
                                  const std::optional<std::string>& secret, std::stop_token stop) {
    return withoutEnclosingQuotes(
        myCompiledScript.evaluate(handler, arguments, secret, std::move(stop)));
}

void MailClientAS::beginFetch(std::stop_token stop) {
    (void)perform("beginFetch", {}, {}, std::move(stop));
}

void MailClientAS::beginFetch(const std::string& accountID) {
    (void)perform("beginFetchInAccount", {accountID});
}

std::vector<MailClientAccount> MailClientAS::allAccounts() {
    const std::string answer = perform("allAccounts");
    const std::string_view text = trimmed(answer);
    // A line break anywhere means one account per line; otherwise records are split on two tabs,
    // since a single tab separates fields inside a record.
    const bool lines = text.find('\n') != std::string_view::npos;
    const std::vector<std::string_view> records = split(text, lines ? "\n" : "\t\t");
    // The limit counts raw records, before incomplete ones are dropped.
    if (records.size() > kMaxAccounts)
        throw OVAppleScriptException(myName + " lists more than " + std::to_string(kMaxAccounts) +
                                     " accounts");
    std::vector<MailClientAccount> accounts;
    for (std::string_view record : records) {
        // Removes the carriage return of CRLF lines so the last field, the id, comes out clean.
        if (lines && record.ends_with('\r'))
            record.remove_suffix(1);
        MailClientAccount account(record);
        if (account.valid())
            accounts.push_back(std::move(account));
    }
    return accounts;
}

bool MailClientAS::enableProxy(MailClientAccount& account, int proxyPort) {
    const std::optional<int> port =
        wholeNumber(perform("enableProxy", {account.id, std::to_string(proxyPort)}));
    // A non-number answer such as "false", or a negative one, refuses; "0" is taken as a port.
    if (!port || *port < 0)
        return false;
    account.port = *port;
    return true;
}

bool MailClientAS::disableProxy(const MailClientAccount& account, int port) {
    // The comparison is exact after quote stripping, so "True" or "true\n" counts as false.
    return perform("disableProxy", {account.id, std::to_string(port)}) == "true";
}

void MailClientAS::setPassword(const std::string& accountID, const std::string& password) {
    (void)perform("setPassword", {accountID}, password);
}

double MailClientAS::version() {
    const std::string answer = perform("script_version");
    double number = 0;
    const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), number);
    // Any trailing character gives 0, so "1.2\n" gives 0 while "1.2" gives 1.2.
    return error == std::errc() && end == answer.data() + answer.size() ? number : 0;
}

std::string MailClientAS::keychainPassword(const std::string& user, const std::string& server,
                                           int type) {
    // Any type value other than IMAP (1) asks for the "pop3" entry.
    return OVPassword(user, server, type == MailClientAccount::IMAP ? "imap" : "pop3").Password();
}
