/*
 * Keeps an account's mail connection settings in a store of named values, where each change goes
 * through CustomSetting and signals SettingsChanged. The ports follow the protocol's standard pair
 * unless they were set by hand, and some negotiations also set the SSL protocol.
 * KXMailConnectionSettings fills the settings from an account record: server, user, password
 * reader, token renewal, negotiation, ports and, last, the protocol.
 */
#include "retrieval/mailsettings.h"

#include "retrieval/accounts.h"

#include <array>
#include <optional>

namespace {

// A protocol's standard plain port and its implicit-TLS port.
struct StandardPorts {
    int plain;
    int secure;
};

// Other protocols have no pair, so UseStandardPorts leaves the ports unchanged and
// UsesStandardPorts is false.
std::optional<StandardPorts> standardPortsOf(int protocol) {
    if (protocol == OVMailConnectionSettings::POP3)
        return StandardPorts{110, 995};
    if (protocol == OVMailConnectionSettings::IMAP)
        return StandardPorts{143, 993};
    return std::nullopt;
}

// The account editor's "ssl" choices in the order of the column's values, as negotiations.
constexpr std::array kNegotiationOfAccountSsl{
    OVMailConnectionSettings::NoSSL,           OVMailConnectionSettings::AlwaysSSL,
    OVMailConnectionSettings::SSLWhenPossible, OVMailConnectionSettings::AlwaysSSLv23,
    OVMailConnectionSettings::AlwaysTLSv1,     OVMailConnectionSettings::RequireStartTls};

} // namespace

OVMailConnectionSettings::OVMailConnectionSettings() {
    setSSLNegotiation(NoSSL);
    setEncryptPasswordNegotiation(0);
}

void OVMailConnectionSettings::CustomSetting(std::string_view name, OVVariant value) {
    myData.setValue(name, std::move(value));
    SettingsChanged();
}

void OVMailConnectionSettings::setSSLNegotiation(int value) {
    CustomSetting("SSLNegotiation", value);
    // Other negotiations leave the SSL protocol as it was.
    if (value == SSLWhenPossible || value == AlwaysSSL)
        setSSLProtocol(1);
}

void OVMailConnectionSettings::setProtocol(int value) {
    // Tested before the change, since the comparison depends on the current protocol: POP3 on
    // 110/995 switched to IMAP moves to 143/993, while a hand-set port is left alone.
    const bool followProtocol = (StandardPort() == 0 && SecurePort() == 0) || UsesStandardPorts();
    CustomSetting("Protocol", value);
    if (followProtocol)
        UseStandardPorts();
}

bool OVMailConnectionSettings::UsesStandardPorts() const {
    const auto ports = standardPortsOf(Protocol());
    return ports && StandardPort() == ports->plain && SecurePort() == ports->secure;
}

void OVMailConnectionSettings::UseStandardPorts() {
    if (const auto ports = standardPortsOf(Protocol())) {
        setStandardPort(ports->plain);
        setSecurePort(ports->secure);
    }
}

void OVMailConnectionSettings::setPassword(const std::string& value) {
    // Kept as a reader that returns its own copy, the same form that setPasswordReader uses.
    myPassword = [value] { return value; };
}

bool OVMailConnectionSettings::renewToken() const {
    if (!OAuth() || !myRenewal)
        return false;
    // True means a renewal was requested, not that it succeeded; LogOnToServer then tries once
    // more.
    myRenewal();
    return true;
}

KXMailConnectionSettings::KXMailConnectionSettings(const KXAccountConnection& account) {
    setAddress(account.mailserver);
    setUserName(account.username);
    setPasswordReader(account.password);
    // OAuth is on exactly when the account supplies a renewal.
    setOAuth(bool(account.renewToken));
    setTokenRenewal(account.renewToken);
    // An ssl value outside the table falls back to NoSSL.
    const bool knownSsl = account.ssl >= 0 && account.ssl < int(kNegotiationOfAccountSsl.size());
    setSSLNegotiation(knownSsl ? kNegotiationOfAccountSsl[std::size_t(account.ssl)] : NoSSL);
    UseStandardPorts();
    if (account.useCustomPort) {
        // A custom port replaces the secure port for implicit-TLS negotiations and the plain port
        // for the others.
        if (implicitTls(SSLNegotiation()))
            setSecurePort(account.originalPort);
        else
            setStandardPort(account.originalPort);
    }
    // Old POP3 accounts are fetched as POP3.
    if (account.accountType == AccountRecordCore::POP3 ||
        account.accountType == AccountRecordCore::OldPOP3) {
        // The protocol is set last, and setProtocol decides by its own rule whether the ports move
        // to the new protocol's pair.
        setProtocol(POP3);
        setEncryptPasswordNegotiation(0);
    } else if (account.accountType == AccountRecordCore::IMAP) {
        setProtocol(IMAP);
    }
}

std::shared_ptr<KXMailConnectionSettings>
KXMailConnectionSettings::fromAccount(const std::shared_ptr<AccountRecordCore>& account) {
    KXAccountConnection connection{
        .mailserver = account->mailserver(),
        .username = account->username(),
        .password = [account] { return account->password(); },
        .renewToken = account->signInProvider().empty()
                          ? std::function<void()>()
                          : std::function<void()>([account] { account->renewToken(); }),
        .ssl = account->ssl(),
        .useCustomPort = account->useCustomPort(),
        .originalPort = account->originalPort(),
        .accountType = account->accountType(),
    };
    return std::make_shared<KXMailConnectionSettings>(connection);
}
