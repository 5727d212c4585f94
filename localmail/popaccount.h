// Local mail layer: the local POP3 server bound to the accounts and the mail store. The
// e-mail program logs in as "user%server" with the account's password; the log-in starts the
// account's fetch and the listing waits for it, so that the e-mail program gets the mail just
// fetched and filtered. The messages offered are the account's stored messages marked for
// delivery; each is served with the filter's report headers. At QUIT the messages the e-mail
// program collected (RETR) or deleted (DELE) are marked delivered, and its deletions are
// scheduled in the UID table and passed on to the real server.
//
// Log-in: the password is compared exactly and in constant time with the stored one. An
// account without a stored password (no keyring, or nothing saved) logs in only when the real
// server takes the password sent, which then serves that one fetch and is never kept; while
// such an account is fetching already, its log-in is refused. An account that signs in with
// OAuth2 has no password an e-mail program could give (its access token is never handed out
// and changes every hour): its log-in is refused without asking the keychain or the provider,
// and the log says why.
#pragma once

#include "localmail/fetchwait.h"
#include "localmail/localpoptiming.h"
#include "localmail/pop3commands.h"
#include "localmail/proxyfetch.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// Whether the two passwords are the same bytes, in a time that does not tell how much of them
// agrees.
[[nodiscard]] bool kxSamePassword(std::string_view given, std::string_view stored);

class KXPOPServerLocalInfo : public OVPOPServerLocalInfo {
public:
    struct LogInName {
        std::string user;
        std::string server;
    };
    // "user%server": the server is the part after the last "%", the user everything before it
    // ("a%b%host" is user "a%b" on server "host"). None when either part is empty.
    [[nodiscard]] static std::optional<LogInName> splitLogInName(std::string_view name);

    // Without a fetch, a log-in lists at once and an account without a stored password cannot
    // log in.
    KXPOPServerLocalInfo(std::shared_ptr<KXProxyFetch> fetch, OVLocalPopTiming timing);

    // Ends a wait for the account's fetch at once.
    void stop() override { myStop.request_stop(); }

    std::string Server;

protected:
    [[nodiscard]] bool IsValidUser() override;
    void LoadAccountData() override;
    [[nodiscard]] std::optional<std::string> MessageSource(const std::string& uid) override;
    void Delete(const std::vector<std::string>& uids) override;
    void MarkAsDelivered(const std::string& uid) override;

private:
    // The account has no stored password: the real server judges the one sent.
    [[nodiscard]] bool logInThroughServer(const AccountRecordPtr& account);
    void startFetch(const AccountRecordPtr& account, std::optional<std::string> password);
    // The stored message of the offered message with the UID; -1 when none is offered.
    [[nodiscard]] std::int64_t messageID(const std::string& uid) const;

    const std::shared_ptr<KXProxyFetch> myFetch;
    const OVLocalPopTiming myTiming;
    std::stop_source myStop;
    AccountRecordPtr myAccountRecord;
    std::shared_ptr<KXFetchWait> myFetchWait;
};
