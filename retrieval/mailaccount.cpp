/*
 * Implements the record and table parts shared by both account kinds. Writing the password column
 * routes the secret to AccountPassword under a key of user name, server and protocol, and save()
 * flushes it after the row. password() picks a source in order: an OAuth2 provider's access token,
 * then the keychain, then the password command. The table defines the shared columns before each
 * subclass's own and scans its cached records for accounts with no password.
 */
#include "retrieval/mailaccount.h"

#include "core/asciicase.h"
#include "retrieval/accountsignins.h"
#include "retrieval/mailerror.h"
#include "retrieval/passwordcommand.h"

// --- MailAccountRecord --------------------------------------------------------------------

void MailAccountRecord::setDefaultValues() {
    OVRecordIO::setField(MailAccountColumns::username, "");
    OVRecordIO::setField(MailAccountColumns::mailserver, "");
    OVRecordIO::setField(MailAccountColumns::password, "");
    OVRecordIO::setField(MailAccountColumns::ssl, 0);
}

AccountPassword::Key MailAccountRecord::passwordKey() {
    // The key is built from the current user name and server, so changing either one changes which
    // keychain item is read.
    return {username(), mailserver(), passwordProtocol()};
}

std::string MailAccountRecord::password() {
    const std::string command = passwordCommand();
    // With a sign-in provider the keychain password is never consulted; the token object does all
    // the work.
    if (const std::string provider = signInProvider(); !provider.empty()) {
        std::function<std::string()> refreshCommand;
        if (!command.empty())
            refreshCommand = [&] { return PasswordCommands::run(command, description()); };
        return tokens(provider).accessToken(refreshCommand);
    }
    std::string secret = myPassword.read(passwordKey());
    // A stored secret wins; the command runs only when the keychain gives an empty string.
    if (!secret.empty())
        return secret;
    // With no command, the empty secret is returned as it is.
    return command.empty() ? secret : PasswordCommands::run(command, description());
}

bool MailAccountRecord::hasPassword() {
    // A command counts as a password without being run.
    if (!passwordCommand().empty())
        return true;
    const std::string provider = signInProvider();
    if (provider.empty())
        return !myPassword.read(passwordKey()).empty();
    // An unknown provider throws from tokens(); here that counts as no password, not as an error.
    try {
        return tokens(provider).hasRefreshToken();
    } catch (const OVMailException&) {
        return false;
    }
}

std::string MailAccountRecord::signInProvider() {
    const std::int64_t id = accountID();
    // An account not yet saved (id 0 or below) has no provider and so signs in with a password.
    return id > 0 ? AccountSignIns::providerOf(signInAccounts(), id) : std::string();
}

void MailAccountRecord::setSignInProvider(const std::string& provider) {
    AccountSignIns::setProvider(signInAccounts(), accountID(), provider);
}

void MailAccountRecord::renewToken() {
    if (const std::string provider = signInProvider(); !provider.empty())
        tokens(provider).forgetAccessToken();
}

OAuthTokens MailAccountRecord::tokens(const std::string& provider) {
    auto found = OAuthProviders::find(provider);
    if (!found)
        throw OVMailException(OVMailError::NoAccessToken,
                              "The account signs in with \"" + provider +
                                  "\", which is no sign-in provider that Kestrix knows.",
                              0, true);
    return OAuthTokens(std::move(*found), username());
}

void MailAccountRecord::setField(std::string_view name, OVVariant value) {
    if (OVAsciiCase::equal(name, MailAccountColumns::password)) {
        // The secret goes to the keychain under the key as it stands now, and the column receives
        // only an empty string.
        myPassword.write(passwordKey(), value.toString());
        value = "";
    }
    OVRecordIO::setField(name, std::move(value));
}

void MailAccountRecord::save() {
    OVRecordIO::save();
    myPassword.flush(passwordKey());
}

// --- MailAccountsTable --------------------------------------------------------------------

MailAccountsTable::MailAccountsTable(std::string name, std::span<const OVColumn> own)
    : OVTableIO(std::move(name), std::string(MailAccountColumns::primaryKey)) {
    addFields(MailAccountColumns::shared);
    addFields(own);
    setCacheMode(1);
}

bool MailAccountsTable::dontCache(const OVRecordPtr& record) const {
    // Records of any other type are always cached.
    const auto account = std::dynamic_pointer_cast<MailAccountRecord>(record);
    return account && account->dontCache();
}

bool MailAccountsTable::somePasswordsMissing() {
    const std::shared_ptr<OVModel> owner = model();
    // A table with no model has nothing cached, so it reports nothing missing.
    if (!owner)
        return false;
    for (const auto& [key, value] : owner->data()) {
        const auto account = value.toObject<MailAccountRecord>();
        // Each hasPassword() may ask the keychain and block; the scan stops at the first account
        // that has no password.
        if (account && !account->hasPassword())
            return true;
    }
    return false;
}
