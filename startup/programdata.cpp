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

#include <functional>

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

// One step of the start-up after the shared set-up; an error is logged and the start goes on.
void guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        OVLog::process(std::current_exception(), "ProgramData.open", false);
    }
}

} // namespace

void open() {
    // The sender lists and the accounts belong to layers below the shared set-up, which runs
    // each at its own step.
    ClientAgentModels::OnClientAgentLaunch(
        {.mailTables = [] { SenderTable::setup(CoreModels::database()); },
         .accounts = AccountModels::setupDesktopDBs});
    // Each on its own: a classifier file that does not open costs the classifier only.
    guarded(installMessageHooks);
    guarded([] { ClassifierModelCore::openBayesianDatabase(); });
}

std::vector<std::string> ownAddresses() {
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    return accounts ? accounts->allEmailAddresses() : std::vector<std::string>();
}

} // namespace ProgramData
