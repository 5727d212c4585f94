// Retrieval layer: the incoming account's record below the fetch: its columns, typed accessors,
// defaults and write rules. The fetch adds itself on top (retrieval/fetchaccount.h) and the
// programs use the whole (AccountRecord, retrieval/accounts.h).
//
// Write rules that setField adds to the password rule of MailAccountRecord (the typed setters
// are plain calls of it):
//  - "accountType" moves a standard "originalPort" to the new type's standard port and leaves a
//    port the user chose alone.
//  - "originalPort" sets "usecustomport" first: true exactly when the port is neither of the
//    type's standard ports and the connection is secured (ssl not 0).
#pragma once

#include "retrieval/accountsignins.h"
#include "retrieval/mailaccount.h"

#include <array>
#include <string>
#include <string_view>

// The incoming account's own columns, after the shared ones, in the order of the stored schema.
namespace AccountColumns {
inline constexpr OVColumn emailaddress{"emailaddress", "varchar"};
inline constexpr OVColumn accountType{"accountType", "integer"};
inline constexpr OVColumn proxied{"proxied", "boolean"};
inline constexpr OVColumn emailAccountID{"emailAccountID", "varchar"};
inline constexpr OVColumn emailProgramName{"emailProgramName", "varchar"};
inline constexpr OVColumn emailProgramCode{"emailProgramCode", "varchar"};
inline constexpr OVColumn usecustomport{"usecustomport", "boolean"};
inline constexpr OVColumn originalPort{"originalPort", "integer"};
inline constexpr std::array own{emailaddress,   accountType,      proxied,
                                emailAccountID, emailProgramName, emailProgramCode,
                                usecustomport,  originalPort,     MailAccountColumns::ssl};
} // namespace AccountColumns

class AccountRecordCore : public MailAccountRecord {
public:
    using MailAccountRecord::MailAccountRecord;

    enum Type { POP3 = 0, IMAP = 1, OldPOP3 = 3 };

    [[nodiscard]] std::string emailaddress() { return text(AccountColumns::emailaddress); }
    [[nodiscard]] int accountType() { return field(AccountColumns::accountType).toInt(); }
    [[nodiscard]] bool proxied() { return field(AccountColumns::proxied).toBool(); }
    [[nodiscard]] std::string emailAccountID() { return text(AccountColumns::emailAccountID); }
    [[nodiscard]] std::string emailProgramName() { return text(AccountColumns::emailProgramName); }
    [[nodiscard]] std::string emailProgramCode() { return text(AccountColumns::emailProgramCode); }
    [[nodiscard]] bool useCustomPort() { return field(AccountColumns::usecustomport).toBool(); }
    [[nodiscard]] int originalPort() { return field(AccountColumns::originalPort).toInt(); }

    void setEmailaddress(std::string_view value) { setField(AccountColumns::emailaddress, value); }
    void setAccountType(int value) { setField(AccountColumns::accountType, value); }
    void setProxied(bool value) { setField(AccountColumns::proxied, value); }
    void setEmailAccountID(std::string_view value) {
        setField(AccountColumns::emailAccountID, value);
    }
    void setEmailProgramName(std::string_view value) {
        setField(AccountColumns::emailProgramName, value);
    }
    void setEmailProgramCode(std::string_view value) {
        setField(AccountColumns::emailProgramCode, value);
    }
    void setUseCustomPort(bool value) { setField(AccountColumns::usecustomport, value); }
    void setOriginalPort(int value) { setField(AccountColumns::originalPort, value); }

    // Derived from a type; -1 means this account's own type.
    [[nodiscard]] std::string accountTypeString(int type = -1);
    [[nodiscard]] std::string protocolDescription(int type = -1);
    [[nodiscard]] int defaultPort(int type = -1);
    [[nodiscard]] int defaultSSLPort(int type = -1);

    void setField(std::string_view name, OVVariant value) override;

protected:
    [[nodiscard]] std::string passwordProtocol() override { return protocolDescription(); }
    [[nodiscard]] std::string passwordCommand() override;
    [[nodiscard]] std::string_view signInAccounts() override { return AccountSignIns::kIncoming; }
    void setDefaultValues() override;

private:
    void writeAccountType(OVVariant value);
    void writeOriginalPort(OVVariant value);
};
