// Retrieval layer: how a session reaches its server. OVMailConnectionSettings keeps named
// entries with typed properties over them; KXMailConnectionSettings fills them from an account.
// The password is not an entry: the settings hold a reader that the session calls on its own
// thread when it logs on, so that the keychain is never asked on the main thread.
#pragma once

#include "core/dictionary.h"

#include <functional>
#include <memory>
#include <string>

class AccountRecordCore;

class OVMailConnectionSettings {
public:
    enum Protocols { POP3 = 1, IMAP = 2 };
    // SSLNegotiation: 0 no TLS, 1 TLS when possible, 2 always, 3 always "SSLv23", 4 always
    // "TLSv1". Every one of 1 to 4 means implicit TLS on the secure port, TLS 1.2 or later. 5
    // means the plain port and STARTTLS, which the server must offer: nothing is sent in the
    // clear. With 0 the connection still takes STARTTLS when the server offers it.
    enum Negotiation {
        NoSSL = 0,
        SSLWhenPossible = 1,
        AlwaysSSL = 2,
        AlwaysSSLv23 = 3,
        AlwaysTLSv1 = 4,
        RequireStartTls = 5
    };
    [[nodiscard]] static bool implicitTls(int negotiation) {
        return negotiation >= SSLWhenPossible && negotiation <= AlwaysTLSv1;
    }

    OVMailConnectionSettings();
    virtual ~OVMailConnectionSettings() = default;

    [[nodiscard]] std::string Address() const { return text("Address"); }
    void setAddress(const std::string& value) { CustomSetting("Address", value); }
    [[nodiscard]] int StandardPort() const { return number("StandardPort"); }
    void setStandardPort(int value) { CustomSetting("StandardPort", value); }
    [[nodiscard]] int SecurePort() const { return number("SecurePort"); }
    void setSecurePort(int value) { CustomSetting("SecurePort", value); }
    [[nodiscard]] int SSLNegotiation() const { return number("SSLNegotiation"); }
    void setSSLNegotiation(int value);
    [[nodiscard]] std::string UserName() const { return text("UserName"); }
    void setUserName(const std::string& value) { CustomSetting("UserName", value); }
    [[nodiscard]] int Protocol() const { return number("Protocol"); }
    void setProtocol(int value);
    [[nodiscard]] int SSLProtocol() const { return number("SSLProtocol"); }
    void setSSLProtocol(int value) { CustomSetting("SSLProtocol", value); }
    [[nodiscard]] bool SSL() const { return myData.value("SSL").toBool(); }
    void setSSL(bool value) { CustomSetting("SSL", value); }
    [[nodiscard]] bool EncryptPassword() const { return myData.value("EncryptPassword").toBool(); }
    void setEncryptPassword(bool value) { CustomSetting("EncryptPassword", value); }
    [[nodiscard]] int EncryptPasswordNegotiation() const { return number("APOPNegotiation"); }
    void setEncryptPasswordNegotiation(int value) { CustomSetting("APOPNegotiation", value); }
    // The file of extra certificate authorities (the setting "CAFile"); empty for none.
    [[nodiscard]] std::string CAFile() const { return text("CAFile"); }
    void setCAFile(const std::string& value) { CustomSetting("CAFile", value); }
    [[nodiscard]] bool UsesStandardPorts() const;
    void UseStandardPorts();

    // The password, read when asked (on the session's thread).
    [[nodiscard]] std::string Password() const { return myPassword ? myPassword() : std::string(); }
    void setPasswordReader(std::function<std::string()> reader) { myPassword = std::move(reader); }
    void setPassword(const std::string& value);

    // An account that signs in with OAuth2: Password() gives an access token, which the session
    // sends with SASL (OAUTHBEARER or XOAUTH2) and only over TLS. When the server refuses the
    // token, renewToken() forgets it, so that the next Password() fetches a new one; false when
    // there is nothing to renew (a password account).
    [[nodiscard]] bool OAuth() const { return myData.value("OAuth").toBool(); }
    void setOAuth(bool value) { CustomSetting("OAuth", value); }
    [[nodiscard]] bool renewToken() const;
    void setTokenRenewal(std::function<void()> renewal) { myRenewal = std::move(renewal); }

    // The port a connection uses: the secure port with TLS from the start, else the standard one.
    [[nodiscard]] int connectionPort() const { return SSL() ? SecurePort() : StandardPort(); }

protected:
    void CustomSetting(std::string_view name, OVVariant value);
    virtual void SettingsChanged() {}

private:
    [[nodiscard]] std::string text(std::string_view name) const {
        return myData.value(name).toString();
    }
    [[nodiscard]] int number(std::string_view name) const { return myData.value(name).toInt(); }

    OVDictionary myData;
    std::function<std::string()> myPassword;
    std::function<void()> myRenewal;
};

// What an account says about its connection, apart from the account record.
struct KXAccountConnection {
    std::string mailserver;
    std::string username;
    std::function<std::string()> password;
    // Set for an account that signs in with OAuth2 (see OVMailConnectionSettings::OAuth).
    std::function<void()> renewToken;
    int ssl = 0;
    bool useCustomPort = false;
    int originalPort = 0;
    int accountType = 0; // 0 POP3, 1 IMAP, 3 old POP3
};

class KXMailConnectionSettings : public OVMailConnectionSettings {
public:
    explicit KXMailConnectionSettings(const KXAccountConnection& account);
    // Reads the account's columns now and its password when the session asks for it.
    [[nodiscard]] static std::shared_ptr<KXMailConnectionSettings>
    fromAccount(const std::shared_ptr<AccountRecordCore>& account);
};
using OVMailConnectionSettingsPtr = std::shared_ptr<OVMailConnectionSettings>;
