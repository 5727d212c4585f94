#include "startup/programdata.h"

#include "core/log.h"
#include "filter/decision.h"
#include "filter/rules.h"
#include "filter/senders.h"
#include "filter/tokenstore.h"
#include "model/clientagentmodels.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"
#include "retrieval/uids.h"

#include <exception>
#include <functional>

namespace ProgramData {

namespace {

// The tables of the stored mail below the model layer: the sender lists and the rules in the
// main database, the message UIDs in the e-mail database. Each is set up even when the other
// fails; the first failure is raised afterwards.
void setupMailTables() {
    std::exception_ptr failure;
    try {
        SenderTable::setup(CoreModels::database());
        // The rule models exist from the start, so that the link to the agent carries their
        // changes from the first one on.
        (void)RuleModels::rulesModel();
    } catch (...) {
        failure = std::current_exception();
    }
    CoreModels::setUIDsModel(KXUIDsModel::setup(CoreModels::emailDatabase()));
    if (failure)
        std::rethrow_exception(failure);
}

// The rules of a stored message that reach beyond the model layer. A message reaches its row in
// the UID table through the UIDs model. Once the e-mail program has collected a message, the
// disposition of its type decides whether and when it goes to the trash.
void installMessageHooks() {
    const auto table = EmailTable::registered();
    if (!table)
        return;
    EmailRecordHooks hooks = table->hooks();
    hooks.uidRecord = [](const std::string& uid, std::int64_t accountID) -> OVRecordPtr {
        const auto model = std::dynamic_pointer_cast<KXUIDsModel>(CoreModels::UIDsModel());
        return model ? model->Table()->recordOrNew(uid, accountID) : nullptr;
    };
    table->setHooks(std::move(hooks));
    MessageDecider::installTrashPreference();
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
        {.mailTables = setupMailTables, .accounts = AccountModels::setupDesktopDBs});
    // Each on its own: a classifier file that does not open costs the classifier only.
    guarded(installMessageHooks);
    guarded([] { ClassifierModelCore::openBayesianDatabase(); });
}

std::vector<std::string> ownAddresses() {
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    return accounts ? accounts->allEmailAddresses() : std::vector<std::string>();
}

} // namespace ProgramData
