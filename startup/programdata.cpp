#include "startup/programdata.h"

#include "core/log.h"
#include "filter/decision.h"
#include "filter/senders.h"
#include "filter/tokenstore.h"
#include "model/clientagentmodels.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"

namespace ProgramData {

namespace {

// The rules of a stored message that reach beyond the model layer. Once the e-mail program has
// collected a message, the disposition of its type decides whether and when it goes to the
// trash. (The message's UID row joins here once the UID table has its model.)
void installMessageHooks() {
    const auto table = EmailTable::registered();
    if (!table)
        return;
    EmailRecordHooks hooks = table->hooks();
    hooks.applyTrashPreference = [](EmailRecordCore& record, bool /*retrieved*/) {
        MessageDecider::applyTrashPreference(record);
    };
    table->setHooks(std::move(hooks));
}

} // namespace

void open() {
    // The senders and account tables belong to layers below the shared set-up, which runs
    // them as one step once the core databases are open.
    ClientAgentModels::OnClientAgentLaunch([] {
        SenderTable::setup(CoreModels::database());
        AccountModels::setupDesktopDBs();
    });
    try {
        ClassifierModelCore::openBayesianDatabase();
        installMessageHooks();
    } catch (...) {
        OVLog::process(std::current_exception(), "ProgramData.open", false);
    }
}

std::vector<std::string> ownAddresses() {
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    return accounts ? accounts->allEmailAddresses() : std::vector<std::string>();
}

} // namespace ProgramData
