#include "retrieval/accounts.h"

#include "core/asciicase.h"
#include "persistence/nullencoder.h"

namespace {

struct TypeTraits {
    const char* name;
    const char* protocol;
    int port;
    int sslPort;
};

// Type 2 was never used; it and every unknown type have no traits.
const TypeTraits* traitsOf(int type) {
    static constexpr TypeTraits pop3{"POP3", "pop3", 110, 995};
    static constexpr TypeTraits imap{"IMAP", "imap", 143, 993};
    static constexpr TypeTraits oldPop3{"Old POP3", "pop3", 110, 995};
    switch (type) {
    case AccountRecordCore::POP3:
        return &pop3;
    case AccountRecordCore::IMAP:
        return &imap;
    case AccountRecordCore::OldPOP3:
        return &oldPop3;
    default:
        return nullptr;
    }
}

} // namespace

// --- AccountRecordCore --------------------------------------------------------------------

void AccountRecordCore::setDefaultValues() {
    // Straight to the columns: the write rules are for the user's changes, and the defaults
    // leave "usecustomport" and "proxied" unwritten.
    MailAccountRecord::setDefaultValues();
    OVRecordIO::setField(MailAccountColumns::description, "Untitled Account");
    OVRecordIO::setField(MailAccountColumns::enabled, true);
    OVRecordIO::setField(AccountColumns::emailaddress, "");
    OVRecordIO::setField(AccountColumns::accountType, POP3);
    OVRecordIO::setField(AccountColumns::emailAccountID, "");
    OVRecordIO::setField(AccountColumns::emailProgramName, "Kestrix");
    OVRecordIO::setField(AccountColumns::emailProgramCode, "kXQ2");
    OVRecordIO::setField(AccountColumns::originalPort, defaultPort());
}

std::string AccountRecordCore::accountTypeString(int type) {
    const TypeTraits* traits = traitsOf(type == -1 ? accountType() : type);
    return traits ? traits->name : "";
}

std::string AccountRecordCore::protocolDescription(int type) {
    const TypeTraits* traits = traitsOf(type == -1 ? accountType() : type);
    return traits ? traits->protocol : "";
}

int AccountRecordCore::defaultPort(int type) {
    const TypeTraits* traits = traitsOf(type == -1 ? accountType() : type);
    return traits ? traits->port : 0;
}

int AccountRecordCore::defaultSSLPort(int type) {
    const TypeTraits* traits = traitsOf(type == -1 ? accountType() : type);
    return traits ? traits->sslPort : 0;
}

void AccountRecordCore::setField(std::string_view name, OVVariant value) {
    if (OVAsciiCase::equal(name, AccountColumns::accountType))
        writeAccountType(std::move(value));
    else if (OVAsciiCase::equal(name, AccountColumns::originalPort))
        writeOriginalPort(std::move(value));
    else
        MailAccountRecord::setField(name, std::move(value));
}

void AccountRecordCore::writeAccountType(OVVariant value) {
    const int port = originalPort();
    const int standard = defaultPort();
    OVRecordIO::setField(AccountColumns::accountType, std::move(value));
    if (port == standard)
        OVRecordIO::setField(AccountColumns::originalPort, defaultPort());
}

void AccountRecordCore::writeOriginalPort(OVVariant value) {
    const int port = value.toInt();
    OVRecordIO::setField(AccountColumns::usecustomport,
                         port != defaultPort() && port != defaultSSLPort() && ssl() != 0);
    OVRecordIO::setField(AccountColumns::originalPort, std::move(value));
}

// --- AccountsTable ------------------------------------------------------------------------

AccountsTable::AccountsTable() : MailAccountsTable(kName, AccountColumns::own) {}

std::shared_ptr<OVRecord> AccountsTable::getNewRecordEvent() {
    return std::make_shared<AccountRecord>(shared_from_this());
}

int AccountsTable::count(const char* location, std::string_view where,
                         std::vector<OVVariant> params) {
    return orNeutral(location, 0, [&] {
        const OVRecordSet rows =
            query("Select count(*) as total from " + tableName() + " where " + std::string(where),
                  std::move(params));
        return rows.eof() ? 0 : rows.field("total").toInt();
    });
}

bool AccountsTable::someAccountEnabled() {
    return count("AccountsTable.someAccountEnabled", "enabled != 0") != 0;
}

std::vector<std::string> AccountsTable::allEmailAddresses() {
    return orNeutral("AccountsTable.allEmailAddresses", std::vector<std::string>(), [this] {
        return addresses("Select username,mailserver,emailaddress "
                         "from " +
                             tableName(),
                         true);
    });
}

std::vector<std::string> AccountsTable::enabledEmailAddresses() {
    return orNeutral("AccountsTable.enabledEmailAddresses", std::vector<std::string>(), [this] {
        return addresses("Select emailaddress from " + tableName() + " where enabled != 0", false);
    });
}

std::vector<std::string> AccountsTable::addresses(const std::string& sql, bool orLogin) {
    std::vector<std::string> out;
    for (OVRecordSet rows = query(sql); !rows.eof(); rows.moveNext()) {
        std::string address = rows.field(AccountColumns::emailaddress).toString();
        if (address.empty() && orLogin)
            address = rows.field(MailAccountColumns::username).toString() + "@" +
                      rows.field(MailAccountColumns::mailserver).toString();
        out.push_back(std::move(address));
    }
    return out;
}

int AccountsTable::IMAPcount() {
    return count("AccountsTable.IMAPcount", "accountType = ?", {AccountRecordCore::IMAP});
}

int AccountsTable::POPcount() {
    return count("AccountsTable.POPcount", "accountType = ? or accountType = ?",
                 {AccountRecordCore::POP3, AccountRecordCore::OldPOP3});
}

int AccountsTable::NumberOfEnabledAccounts(bool proxied) {
    // A row whose "proxied" was never written holds no 1 there and counts as not proxied.
    return count("AccountsTable.NumberOfEnabledAccounts",
                 "enabled != 0 and ifnull(proxied = 1, 0) = ?", {proxied});
}

bool AccountsTable::hasOnlyHelperAccounts() {
    return NumberOfEnabledAccounts(true) == 0;
}

AccountRecordPtr AccountsTable::GetAccount(std::string_view mailserver, std::string_view username) {
    return orNeutral("AccountsTable.GetAccount", AccountRecordPtr(), [&] {
        // Stored text is null-encoded; the log-in name of a mail client may hold anything.
        const OVRecordSet rows =
            query(OVQuery()
                      .where(MailAccountColumns::mailserver, OVNullEncoder::nullEncode(mailserver))
                      .where(MailAccountColumns::username, OVNullEncoder::nullEncode(username)));
        const std::shared_ptr<OVModel> owner = model();
        if (rows.eof() || !owner)
            return AccountRecordPtr();
        return owner->value(rows.id()).toObject<AccountRecord>();
    });
}
