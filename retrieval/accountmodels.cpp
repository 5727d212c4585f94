/*
 * Creates the two account tables and the tables of password commands and sign-ins, then puts a
 * registered model on each account table that caches its rows. The getters look the models up by
 * table name in the global registry, so they return null until setup has run.
 */
#include "retrieval/accountmodels.h"

#include "core/log.h"
#include "model/coremodels.h"
#include "retrieval/accountsignins.h"
#include "retrieval/passwordcommand.h"

#include <string_view>

namespace AccountModels {

namespace {

// A model of the name on the table, registered under the name; save mode 1 (each record saves
// itself when changed).
OVModelPtr modelOn(std::string_view name, const OVTablePtr& table) {
    auto model = std::make_shared<OVModel>();
    model->setName(std::string(name));
    model->setSavemode(1);
    // The model reads and saves through the table as its IO.
    model->setIO(std::dynamic_pointer_cast<OVTableIO>(table));
    OVModelGlobals::setModel(name, model);
    return model;
}

} // namespace

void setupDesktopDBs() {
    const OVTablePtr incoming = DatabaseGlobals::tableOrAdd(
        CoreModels::accountsDatabase(), AccountsTable::kName, std::make_shared<AccountsTable>());
    const OVTablePtr outgoing = DatabaseGlobals::tableOrAdd(
        CoreModels::database(), OutAccountsTable::kName, std::make_shared<OutAccountsTable>());
    PasswordCommands::setup(CoreModels::accountsDatabase());
    AccountSignIns::setup(CoreModels::accountsDatabase());
    const OVModelPtr accounts = modelOn(AccountsTable::kName, incoming);
    const OVModelPtr outAccounts = modelOn(OutAccountsTable::kName, outgoing);
    OVLog::AddDebugEntry("Caching accounts.");
    accounts->loadAllValues();
    outAccounts->loadAllValues();
}

OVModelPtr accountsModel() {
    return OVModelGlobals::model(AccountsTable::kName);
}

OVModelPtr outgoingAccountsModel() {
    return OVModelGlobals::model(OutAccountsTable::kName);
}

AccountsTablePtr accountsTable() {
    const OVModelPtr model = accountsModel();
    // Null also when the model's IO is not an AccountsTable.
    return model ? std::dynamic_pointer_cast<AccountsTable>(model->io()) : nullptr;
}

OutAccountsTablePtr outAccountsTable() {
    const OVModelPtr model = outgoingAccountsModel();
    return model ? std::dynamic_pointer_cast<OutAccountsTable>(model->io()) : nullptr;
}

std::size_t NumberOfOutgoingAccounts() {
    const OVModelPtr model = outgoingAccountsModel();
    // Counts the rows the model holds in its cache.
    return model ? model->data().count() : 0;
}

} // namespace AccountModels
