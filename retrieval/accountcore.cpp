/*
 * Gives the incoming account record its per-type facts and its write rules. A static table of
 * traits maps each known type to a display name, a protocol and two standard ports, and every
 * derived accessor looks a type up there, with -1 meaning the record's own type. setField sends
 * the account type and port columns to rules that keep the port and the custom-port flag
 * consistent, and passes every other column on to MailAccountRecord.
 */
#include "retrieval/accountcore.h"

#include "core/asciicase.h"
#include "retrieval/passwordcommand.h"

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
    // Written after the type, so defaultPort reads POP3 here and stores 110.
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
    // Port and standard are read before the type changes: switching a POP3 account on port 110 to
    // IMAP moves it to 143, while port 2110 stays as it is.
    const int port = originalPort();
    const int standard = defaultPort();
    OVRecordIO::setField(AccountColumns::accountType, std::move(value));
    if (port == standard)
        OVRecordIO::setField(AccountColumns::originalPort, defaultPort());
}

void AccountRecordCore::writeOriginalPort(OVVariant value) {
    const int port = value.toInt();
    // Computed from the new port with the current type and ssl: with IMAP and ssl on, 993 gives
    // false and 1143 gives true; with ssl 0 it is always false.
    OVRecordIO::setField(AccountColumns::usecustomport,
                         port != defaultPort() && port != defaultSSLPort() && ssl() != 0);
    OVRecordIO::setField(AccountColumns::originalPort, std::move(value));
}

std::string AccountRecordCore::passwordCommand() {
    // An id of 0 or below gives an empty command without a lookup.
    const std::int64_t id = accountID();
    return id > 0 ? PasswordCommands::commandOf(id) : std::string();
}
