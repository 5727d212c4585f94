// Local mail layer: what the desktop program does to an account through its e-mail program's
// control script (the account's "emailProgramName"), and when.
//
// Switching the proxy on asks the script to point the e-mail program's account (its
// "emailAccountID") at the local POP3 server on the port of the setting "POPProxyPort"; when the
// script agrees, the port it reports becomes the account's "originalPort" and the password is set
// up: Kestrix's own keychain password of the account, when there is one, becomes the account's
// password and is handed to the e-mail program when its script wants it; without one the e-mail
// program is told to check that account, so that it asks the user. Switching off points the
// e-mail program back at the real server on "originalPort". The account's "proxied" setting is
// the user's choice and stays as it is.
//
// Every call runs scripts and waits for them: never on a thread that serves windows or sockets.
#pragma once

#include "localmail/mailclient.h"
#include "retrieval/accounts.h"

#include <memory>
#include <optional>

class AccountMailClient {
public:
    explicit AccountMailClient(AccountRecordPtr account, OVScriptLimits limits = {});

    // The script of the account's e-mail program, made once and made again when the account
    // names another program.
    [[nodiscard]] MailClientAS& mailClientScript();
    // The account as its e-mail program knows it.
    [[nodiscard]] MailClientAccount EmailClientAccount();

    // True when the e-mail program was switched; a refused switch on leaves the account as it
    // was.
    bool setProxyStatus(bool on);
    void setupProxy(const MailClientAccount& mailProgramAccount);
    // Asks the e-mail program to check the account.
    void triggerClientCheck();
    // Hands the password for the local log-in "user%server" to the e-mail program through its
    // script; false when the e-mail program keeps its passwords itself (it asks the user).
    bool supplyNewPasswordToKeychain(const std::string& password);
    // Enabling or disabling a proxied account switches its e-mail program first.
    void setEnabled(bool enabled);
    // Before a proxied, enabled account is deleted its e-mail program goes back to the server.
    void prepareDelete();

private:
    AccountRecordPtr myAccount;
    OVScriptLimits myLimits;
    std::optional<MailClientAS> myScript;
};
