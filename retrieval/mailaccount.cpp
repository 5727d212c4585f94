#include "retrieval/mailaccount.h"

#include "core/asciicase.h"

// --- MailAccountRecord --------------------------------------------------------------------

void MailAccountRecord::setDefaultValues() {
    OVRecordIO::setField("username", "");
    OVRecordIO::setField("mailserver", "");
    OVRecordIO::setField("password", "");
    OVRecordIO::setField("ssl", 0);
}

AccountPassword::Key MailAccountRecord::passwordKey() {
    return {username(), mailserver(), passwordProtocol()};
}

std::string MailAccountRecord::password() {
    return myPassword.read(passwordKey());
}

void MailAccountRecord::setField(std::string_view name, OVVariant value) {
    if (OVAsciiCase::equal(name, "password")) {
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

MailAccountsTable::MailAccountsTable(std::string name) : OVTableIO(std::move(name), "accountid") {
    addField("userid", "integer");
    addField("description", "varchar(255)");
    addField("enabled", "boolean");
    addField("username", "varchar");
    addField("mailserver", "varchar");
    addField("password", "varchar");
    setCacheMode(1);
}

bool MailAccountsTable::dontCache(const OVRecordPtr& record) const {
    const auto account = std::dynamic_pointer_cast<MailAccountRecord>(record);
    return account && account->dontCache();
}

bool MailAccountsTable::somePasswordsMissing() {
    const std::shared_ptr<OVModel> owner = model();
    if (!owner)
        return false;
    for (const auto& [key, value] : owner->data()) {
        const auto account = value.toObject<MailAccountRecord>();
        if (account && account->password().empty())
            return true;
    }
    return false;
}
