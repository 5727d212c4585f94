// Local mail layer: one account of an e-mail program as its control script describes it, and
// the text form both sides use: tab-separated fields type word, description, server, port,
// user name, id. The type word "imap" gives IMAP, "pop" or "pop3" POP3 (in any case); any other
// word leaves the account unparsed. The other fields are taken only when there are at least
// six. An account is valid when id, description, server and user name are all there.
#pragma once

#include <string>
#include <string_view>

class MailClientAccount {
public:
    enum Type { POP3 = 0, IMAP = 1, Unknown = -1 };

    MailClientAccount() = default;
    explicit MailClientAccount(std::string_view text) { Parse(text); }

    void Parse(std::string_view text);
    [[nodiscard]] bool valid() const;
    // The text form; Parse of it gives the same account.
    [[nodiscard]] std::string text() const;

    std::string id;
    std::string description;
    std::string server;
    std::string username;
    int type = Unknown;
    int port = 0;
};
