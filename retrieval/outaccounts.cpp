#include "retrieval/outaccounts.h"

#include "core/asciicase.h"
#include "retrieval/accountqueries.h"

// --- OutAccountRecordCore -----------------------------------------------------------------

void OutAccountRecordCore::setDefaultValues() {
    // Straight to the columns: a new account must not disable the one in use, nor reach the
    // keychain.
    OVRecordIO::setField("description", "Untitled SMTP Account");
    OVRecordIO::setField("enabled", false);
    OVRecordIO::setField("username", "");
    OVRecordIO::setField("mailserver", "");
    OVRecordIO::setField("password", "");
    OVRecordIO::setField("accountType", 3);
    OVRecordIO::setField("ssl", 0);
    OVRecordIO::setField("port", defaultPort());
}

AccountPassword::Key OutAccountRecordCore::passwordKey() {
    return {username(), mailserver(), "smtp"};
}

std::string OutAccountRecordCore::password() {
    return myPassword.read(passwordKey());
}

void OutAccountRecordCore::setField(std::string_view name, OVVariant value) {
    if (OVAsciiCase::equal(name, "password")) {
        myPassword.write(passwordKey(), value.toString());
        value = "";
    } else if (OVAsciiCase::equal(name, "mailserver")) {
        OVRecordIO::setField("description", value);
    } else if (OVAsciiCase::equal(name, "enabled") && value.toBool()) {
        disableTheOthers();
    }
    OVRecordIO::setField(name, std::move(value));
}

void OutAccountRecordCore::disableTheOthers() {
    const auto owner = tableIO();
    const auto model = owner ? owner->model() : nullptr;
    if (!model)
        return;
    const std::int64_t mine = id();
    for (const auto& [key, value] : model->data()) {
        const auto other = value.toObject<OutAccountRecordCore>();
        if (!other || other.get() == this || other->id() == mine || !other->enabled())
            continue;
        other->setEnabled(false);
        other->save();
    }
}

void OutAccountRecordCore::save() {
    OVRecordIO::save();
    myPassword.flush(passwordKey());
}

// --- OutAccountsTable ---------------------------------------------------------------------

OutAccountsTable::OutAccountsTable() : OVTableIO(kName, "accountid") {
    addField("userid", "integer");
    addField("description", "varchar(255)");
    addField("enabled", "boolean");
    addField("username", "varchar");
    addField("mailserver", "varchar");
    addField("password", "varchar");
    addField("accountType", "integer");
    addField("authtype", "integer");
    addField("ssl", "integer");
    addField("usecustomport", "boolean");
    addField("port", "integer");
    setCacheMode(1);
}

std::shared_ptr<OVRecord> OutAccountsTable::getNewRecordEvent() {
    return std::make_shared<OutAccountRecord>(shared_from_this());
}

std::int64_t OutAccountsTable::enabledAccount() {
    return AccountQueries::orNeutral("OutAccountsTable.enabledAccount", std::int64_t{-1}, [this] {
        const OVRecordSet rows =
            query("SELECT accountID FROM " + tableName() + " WHERE enabled = ?", {true});
        return rows.eof() ? std::int64_t{-1} : rows.field("accountID").toInt64();
    });
}

bool OutAccountsTable::somePasswordsMissing() {
    return AccountQueries::somePasswordsMissing<OutAccountRecordCore>(model());
}
