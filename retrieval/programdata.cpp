#include "retrieval/programdata.h"

#include "core/log.h"
#include "filter/senders.h"
#include "filter/tokenstore.h"
#include "model/clientagentmodels.h"
#include "model/coremodels.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"

namespace ProgramData {

void open() {
    // The senders and account tables belong to layers below the shared set-up, which runs
    // them as one step once the core databases are open.
    ClientAgentModels::OnClientAgentLaunch([] {
        SenderTable::setup(CoreModels::database());
        AccountModels::setupDesktopDBs();
    });
    try {
        ClassifierModelCore::openBayesianDatabase();
    } catch (...) {
        OVLog::process(std::current_exception(), "ProgramData.open", false);
    }
}

std::vector<std::string> ownAddresses() {
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    return accounts ? accounts->allEmailAddresses() : std::vector<std::string>();
}

} // namespace ProgramData
