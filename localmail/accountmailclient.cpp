/*
 * Carries out an account's proxy switches through the control script of its e-mail program.
 * mailClientScript builds the MailClientAS lazily and rebuilds it when the account's
 * emailProgramName changes. EmailClientAccount turns the account record into the script's account
 * form. setProxyStatus does the main work: switching on asks the script to move to the proxy port,
 * and setupProxy then stores the returned port and hands over, or asks for, the password.
 * setEnabled and prepareDelete go through it for proxied accounts.
 */
#include "localmail/accountmailclient.h"

#include "model/coremodels.h"
#include "model/settings.h"

namespace {

constexpr int kDefaultProxyPort = 5033;

int proxyPort() {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    const int port =
        settings ? int(settings->value(std::string(SettingsKeys::POPProxyPort)).toInt()) : 0;
    // A missing settings model or a setting of 0 or below falls back to 5033; for example, a
    // stored 0 gives 5033.
    return port > 0 ? port : kDefaultProxyPort;
}

} // namespace

AccountMailClient::AccountMailClient(AccountRecordPtr account, OVScriptLimits limits)
    : myAccount(std::move(account)), myLimits(limits) {}

MailClientAS& AccountMailClient::mailClientScript() {
    const std::string name = myAccount->emailProgramName();
    // Comparing names means the script is rebuilt on next use when the account switches e-mail
    // program; building it can throw when no script is installed.
    if (!myScript || myScript->name() != name)
        myScript.emplace(name, myLimits);
    return *myScript;
}

MailClientAccount AccountMailClient::EmailClientAccount() {
    MailClientAccount account;
    // Every account type other than IMAP is presented to the script as POP3.
    account.type = myAccount->accountType() == AccountRecordCore::IMAP ? MailClientAccount::IMAP
                                                                       : MailClientAccount::POP3;
    account.description = myAccount->description();
    account.server = myAccount->mailserver();
    // The port given is originalPort, the real server's port, not the proxy port the e-mail
    // program may currently use.
    account.port = myAccount->originalPort();
    account.username = myAccount->username();
    account.id = myAccount->emailAccountID();
    return account;
}

bool AccountMailClient::setProxyStatus(bool on) {
    // Switching off hands the script originalPort; the account record is not changed or saved
    // here.
    if (!on)
        return mailClientScript().disableProxy(EmailClientAccount(), myAccount->originalPort());
    MailClientAccount account = EmailClientAccount();
    // On refusal nothing is stored; on success enableProxy has put the e-mail program's former
    // port into account.port, which setupProxy saves as originalPort.
    if (!mailClientScript().enableProxy(account, proxyPort()))
        return false;
    setupProxy(account);
    return true;
}

void AccountMailClient::setupProxy(const MailClientAccount& mailProgramAccount) {
    myAccount->setOriginalPort(mailProgramAccount.port);
    const std::string password = MailClientAS::keychainPassword(
        myAccount->username(), myAccount->mailserver(), myAccount->accountType());
    // With no keychain password the record is still saved with its new originalPort, and the
    // e-mail program is told to check the account so it asks its user.
    if (password.empty()) {
        myAccount->save();
        triggerClientCheck();
        return;
    }
    // The account's own password is that keychain entry already.
    if (mailClientScript().needsPasswordResupplied())
        mailClientScript().setPassword(myAccount->emailAccountID(), password);
    myAccount->save();
}

void AccountMailClient::triggerClientCheck() {
    mailClientScript().beginFetch(myAccount->emailAccountID());
}

bool AccountMailClient::supplyNewPasswordToKeychain(const std::string& password) {
    if (!mailClientScript().needsPasswordResupplied())
        return false;
    mailClientScript().setPassword(myAccount->emailAccountID(), password);
    return true;
}

void AccountMailClient::setEnabled(bool enabled) {
    // The switch's result is dropped, so the record's enabled flag changes and is saved whether or
    // not the script agreed.
    if (myAccount->proxied())
        (void)setProxyStatus(enabled);
    myAccount->setEnabled(enabled);
    myAccount->save();
}

void AccountMailClient::prepareDelete() {
    if (myAccount->proxied() && myAccount->enabled())
        (void)setProxyStatus(false);
}
