#include "tools/filterdata.h"

#include "core/log.h"
#include "filter/decision.h"
#include "filter/senders.h"
#include "filter/tokenstore.h"
#include "model/clientagentmodels.h"
#include "model/coremodels.h"
#include "retrieval/accounts.h"

#include <functional>
#include <string>

namespace FilterData {

namespace {

// One step after the shared set-up; an error is logged and the start goes on.
void guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        OVLog::process(std::current_exception(), "FilterData.open", false);
    }
}

} // namespace

void open() {
    ClientAgentModels::OnClientAgentLaunch(
        {.mailTables = [] { SenderTable::setup(CoreModels::database()); }, .accounts = {}});
    // Once the e-mail program has collected a message, the disposition of its type decides
    // whether and when it goes to the trash.
    guarded(MessageDecider::installTrashPreference);
    guarded([] { ClassifierModelCore::openBayesianDatabase(); });
}

std::vector<std::string> ownAddresses() {
    std::vector<std::string> out;
    try {
        const OVDatabasePtr database = CoreModels::accountsDatabase();
        if (!database->TableExists(AccountsTable::kName))
            return out;
        const std::string sql = "SELECT " + std::string(MailAccountColumns::username.name) + ", " +
                                std::string(MailAccountColumns::mailserver.name) + ", " +
                                std::string(AccountColumns::emailaddress.name) + " FROM " +
                                AccountsTable::kName;
        for (OVRecordSet rows = database->select({sql, {}}); !rows.eof(); rows.moveNext()) {
            std::string address = rows.field(AccountColumns::emailaddress).toString();
            if (address.empty())
                address = rows.field(MailAccountColumns::username).toString() + "@" +
                          rows.field(MailAccountColumns::mailserver).toString();
            out.push_back(std::move(address));
        }
    } catch (...) {
        OVLog::process(std::current_exception(), "FilterData.ownAddresses", false);
        out.clear();
    }
    return out;
}

} // namespace FilterData
