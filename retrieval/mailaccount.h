// Retrieval layer: what incoming and outgoing mail accounts share. Both tables begin with the
// same columns (an "accountid" key, then "userid", "description", "enabled", "username",
// "mailserver" and "password"), cache every row in their model, and keep the password in the
// system keychain.
//
// The password rule: writing "password" hands the secret to the keychain (see AccountPassword)
// and writes the column empty; reading password() asks the keychain. The secret never stands in
// the column, with or without a keychain. An account the keychain holds no password for may
// have a password command instead (retrieval/passwordcommand.h), which password() then runs.
//
// An account that signs in with OAuth2 (accountsignins.h) has no password: password() gives an
// access token of its user name at its provider (oauthtokens.h), refreshed when it is about to
// run out; its password command, if any, gives the refresh token instead.
#pragma once

#include "core/log.h"
#include "persistence/column.h"
#include "persistence/tableio.h"
#include "retrieval/accountpassword.h"
#include "retrieval/oauthtokens.h"

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// The columns both account tables begin with, in the order of their stored schemas, and
// "ssl", which each table has at a place of its own.
namespace MailAccountColumns {
inline constexpr std::string_view primaryKey = "accountid";
inline constexpr OVColumn userid{"userid", "integer"};
inline constexpr OVColumn description{"description", "varchar(255)"};
inline constexpr OVColumn enabled{"enabled", "boolean"};
inline constexpr OVColumn username{"username", "varchar"};
inline constexpr OVColumn mailserver{"mailserver", "varchar"};
inline constexpr OVColumn password{"password", "varchar"};
inline constexpr std::array shared{userid, description, enabled, username, mailserver, password};
inline constexpr OVColumn ssl{"ssl", "integer"};
} // namespace MailAccountColumns

class MailAccountRecord : public OVRecordIO {
public:
    using OVRecordIO::OVRecordIO;

    [[nodiscard]] std::int64_t accountID() { return id(); }
    // Kept in the file; nothing reads it.
    [[nodiscard]] OVVariant userID() { return field(MailAccountColumns::userid); }
    [[nodiscard]] std::string description() { return text(MailAccountColumns::description); }
    [[nodiscard]] bool enabled() { return field(MailAccountColumns::enabled).toBool(); }
    [[nodiscard]] std::string username() { return text(MailAccountColumns::username); }
    [[nodiscard]] std::string mailserver() { return text(MailAccountColumns::mailserver); }
    // Read from the keychain; never from the column. Without one there, the output of the
    // account's password command, which raises PasswordCommandError when it gives none.
    [[nodiscard]] std::string password();
    // Whether the keychain holds a password or the account has a password command (which is
    // not run). With OAuth2: whether the keychain holds a refresh token, or the command.
    [[nodiscard]] bool hasPassword();
    // The OAuth2 provider the account signs in with; empty when it uses a password. Both read
    // the accounts database; setting needs a saved account.
    [[nodiscard]] std::string signInProvider();
    void setSignInProvider(const std::string& provider);
    // OAuth2: the next password() fetches a new access token.
    void renewToken();
    // OAuth2: the tokens of the account's user at its provider. Raises OVMailException
    // (NoAccessToken) when the provider is not known (any more).
    [[nodiscard]] OAuthTokens tokens(const std::string& provider);
    // Connection security, 0 to 4; the session maps it to a way of negotiating TLS.
    [[nodiscard]] int ssl() { return field(MailAccountColumns::ssl).toInt(); }

    void setUserID(const OVVariant& value) { setField(MailAccountColumns::userid, value); }
    void setDescription(std::string_view value) {
        setField(MailAccountColumns::description, value);
    }
    void setEnabled(bool value) { setField(MailAccountColumns::enabled, value); }
    void setUsername(std::string_view value) { setField(MailAccountColumns::username, value); }
    void setMailserver(std::string_view value) { setField(MailAccountColumns::mailserver, value); }
    void setPassword(std::string_view value) { setField(MailAccountColumns::password, value); }
    void setSsl(int value) { setField(MailAccountColumns::ssl, value); }

    void setField(std::string_view name, OVVariant value) override;
    // Saves the row, then a password that was written before the account had its user name
    // and server.
    void save() override;

    // Asked when the record enters the model's cache; true keeps it out. Each subclass does its
    // own work and passes the question on.
    [[nodiscard]] virtual bool dontCache() { return false; }

protected:
    // "pop3", "imap" or "smtp": the third part of the keychain item's key.
    [[nodiscard]] virtual std::string passwordProtocol() = 0;
    // The command that gives the password when the keychain has none; empty for none.
    [[nodiscard]] virtual std::string passwordCommand() { return {}; }
    // Which accounts table the record is of, as the table of sign-ins names it.
    [[nodiscard]] virtual std::string_view signInAccounts() = 0;
    // The shared columns' defaults, written straight to the columns (no write rule runs).
    void setDefaultValues() override;
    [[nodiscard]] std::string text(std::string_view column) { return field(column).toString(); }

private:
    [[nodiscard]] AccountPassword::Key passwordKey();

    AccountPassword myPassword;
};

class MailAccountsTable : public OVTableIO {
public:
    // True at the first cached account (in cache order) that has no password in the keychain
    // and no password command.
    [[nodiscard]] bool somePasswordsMissing();

protected:
    // Defines the shared columns, then the subclass's own after them.
    MailAccountsTable(std::string name, std::span<const OVColumn> own);
    [[nodiscard]] bool dontCache(const OVRecordPtr& record) const override;

    // Runs the query; when it fails, logs the error under the location and gives the neutral
    // answer instead, so that a damaged accounts file never stops the caller.
    template <typename T, typename Query>
    [[nodiscard]] static T orNeutral(const char* location, T neutral, Query&& query) {
        try {
            return std::forward<Query>(query)();
        } catch (...) {
            OVLog::process(std::current_exception(), location, false);
            return neutral;
        }
    }
};
