// Local mail layer: the control object of one e-mail program, over its control script (see
// localmail/scriptrunner.h). Every handler's answer has one pair of enclosing double quotes
// removed; a handler called without arguments gets one empty argument.
//
// allAccounts: the script answers one account per line in the text form of MailClientAccount;
// an answer without a line break may instead separate its accounts by two tab characters.
// Incomplete accounts are skipped; an answer with more than kMaxAccounts records is refused.
//
// Secrets: setPassword hands the password over on standard input only.
#pragma once

#include "localmail/mailclientaccount.h"
#include "localmail/scriptrunner.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

class MailClientAS {
public:
    static constexpr std::size_t kMaxAccounts = 1000;

    // The installed script of the e-mail program of that name; raises OVAppleScriptException
    // when there is no such script or it may not run.
    explicit MailClientAS(std::string name, OVAppleScript::Limits limits = {});

    [[nodiscard]] const std::string& name() const noexcept { return myName; }
    [[nodiscard]] OVAppleScript& script() noexcept { return myCompiledScript; }

    [[nodiscard]] std::string perform(std::string_view handler,
                                      const std::vector<std::string>& arguments = {},
                                      const std::optional<std::string>& secret = {},
                                      std::stop_token stop = {});

    [[nodiscard]] std::string creatorCode() { return perform("creatorCode"); }
    // The e-mail program checks all its accounts, or the one account.
    void beginFetch(std::stop_token stop = {});
    void beginFetch(const std::string& accountID);
    [[nodiscard]] std::vector<MailClientAccount> allAccounts();
    // Switches the account over to the local POP3 server on the port. On success (the answer is
    // a number, 0 or more) the number is the port the account used before and becomes its port;
    // otherwise the account stays as it was and the answer is false.
    [[nodiscard]] bool enableProxy(MailClientAccount& account, int proxyPort);
    // Switches the account back to its server on the port; true when the script says "true".
    [[nodiscard]] bool disableProxy(const MailClientAccount& account, int port);
    [[nodiscard]] bool needsPasswordResupplied() {
        return perform("needsPasswordSupplied") == "true";
    }
    void setPassword(const std::string& accountID, const std::string& password);
    // The script's version; 0 when it does not answer a number.
    [[nodiscard]] double version();
    [[nodiscard]] bool canOverwrite() { return perform("can_overwrite") == "true"; }

    // The password this program keeps in the keychain for the account (its key holds no port):
    // type 1 is IMAP, any other POP3. Empty when there is none. E-mail programs' own stored
    // passwords are never read.
    [[nodiscard]] static std::string keychainPassword(const std::string& user,
                                                      const std::string& server, int type);

private:
    std::string myName;
    OVAppleScript myCompiledScript;
};
