/*
 * Outgoing account records and their table, which keep at most one cached account enabled.
 * setField copies mailserver into the description and, when enabled is set true, first disables
 * and saves every other cached account; setDefaultValues writes straight to the columns so a new
 * record triggers neither rule. enabledAccount reads the enabled row's id from the database.
 */
#include "retrieval/outaccounts.h"

#include "core/asciicase.h"

// --- OutAccountRecordCore -----------------------------------------------------------------

void OutAccountRecordCore::setDefaultValues() {
    // Straight to the columns: a new account must not disable the one in use, nor reach the
    // keychain.
    MailAccountRecord::setDefaultValues();
    // Written through OVRecordIO so this class's setField rules do not run for a new record.
    OVRecordIO::setField(MailAccountColumns::description, "Untitled SMTP Account");
    OVRecordIO::setField(MailAccountColumns::enabled, false);
    OVRecordIO::setField(OutAccountColumns::accountType, 3);
    OVRecordIO::setField(OutAccountColumns::port, defaultPort());
}

void OutAccountRecordCore::setField(std::string_view name, OVVariant value) {
    // Column names match without regard to ASCII case.
    if (OVAsciiCase::equal(name, MailAccountColumns::mailserver))
        MailAccountRecord::setField(MailAccountColumns::description, value);
    else if (OVAsciiCase::equal(name, MailAccountColumns::enabled) && value.toBool())
        disableTheOthers();
    // The field itself is written after its side effect, so the others are already disabled when
    // this one is enabled.
    MailAccountRecord::setField(name, std::move(value));
}

void OutAccountRecordCore::disableTheOthers() {
    const auto owner = tableIO();
    const auto model = owner ? owner->model() : nullptr;
    // Without a table or a model there are no cached accounts to disable.
    if (!model)
        return;
    const std::int64_t mine = id();
    for (const auto& [key, value] : model->data()) {
        const auto other = value.toObject<OutAccountRecordCore>();
        // Skips this record by pointer and by id, and leaves disabled accounts alone, so only
        // enabled ones are saved.
        if (!other || other.get() == this || other->id() == mine || !other->enabled())
            continue;
        other->setEnabled(false);
        other->save();
    }
}

// --- OutAccountsTable ---------------------------------------------------------------------

OutAccountsTable::OutAccountsTable() : MailAccountsTable(kName, OutAccountColumns::own) {}

std::shared_ptr<OVRecord> OutAccountsTable::getNewRecordEvent() {
    return std::make_shared<OutAccountRecord>(shared_from_this());
}

std::int64_t OutAccountsTable::enabledAccount() {
    // Gives -1 both when no row matches and when the query fails.
    return orNeutral("OutAccountsTable.enabledAccount", std::int64_t{-1}, [this] {
        const OVRecordSet rows =
            query("SELECT accountID FROM " + tableName() + " WHERE enabled = ?", {true});
        // Only the first matching row is read.
        return rows.eof() ? std::int64_t{-1} : rows.field(MailAccountColumns::primaryKey).toInt64();
    });
}
