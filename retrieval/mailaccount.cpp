#include "retrieval/mailaccount.h"

#include "core/asciicase.h"
#include "retrieval/passwordcommand.h"

// --- MailAccountRecord --------------------------------------------------------------------

void MailAccountRecord::setDefaultValues() {
    OVRecordIO::setField(MailAccountColumns::username, "");
    OVRecordIO::setField(MailAccountColumns::mailserver, "");
    OVRecordIO::setField(MailAccountColumns::password, "");
    OVRecordIO::setField(MailAccountColumns::ssl, 0);
}

AccountPassword::Key MailAccountRecord::passwordKey() {
    return {username(), mailserver(), passwordProtocol()};
}

std::string MailAccountRecord::password() {
    std::string secret = myPassword.read(passwordKey());
    if (!secret.empty())
        return secret;
    const std::string command = passwordCommand();
    return command.empty() ? secret : PasswordCommands::run(command, description());
}

bool MailAccountRecord::hasPassword() {
    return !passwordCommand().empty() || !myPassword.read(passwordKey()).empty();
}

void MailAccountRecord::setField(std::string_view name, OVVariant value) {
    if (OVAsciiCase::equal(name, MailAccountColumns::password)) {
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
    const auto account = std::dynamic_pointer_cast<MailAccountRecord>(record);
    return account && account->dontCache();
}

bool MailAccountsTable::somePasswordsMissing() {
    const std::shared_ptr<OVModel> owner = model();
    if (!owner)
        return false;
    for (const auto& [key, value] : owner->data()) {
        const auto account = value.toObject<MailAccountRecord>();
        if (account && !account->hasPassword())
            return true;
    }
    return false;
}
