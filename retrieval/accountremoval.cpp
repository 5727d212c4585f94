/*
 * Removes an incoming account in a fixed order: its mail is trashed, its collected UIDs are
 * dropped, the deletion is broadcast while the row still exists, then the row is deleted and its
 * password command and sign-in provider are cleared by writing empty values.
 */
#include "retrieval/accountremoval.h"

#include "model/coremodels.h"
#include "model/emailtable.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accountsignins.h"
#include "retrieval/passwordcommand.h"
#include "retrieval/uids.h"

namespace AccountRemoval {

void remove(const AccountRecordPtr& account) {
    const std::int64_t id = account->accountID();
    EmailTable::registered()->TrashMailForAccount(id);
    const auto uids = std::dynamic_pointer_cast<KXUIDsModel>(CoreModels::UIDsModel());
    // Raised after the mail is already trashed.
    if (!uids)
        throw OVException("The table of collected messages is not open.");
    uids->Table()->removeUIDsForAccount(id);
    if (const OVModelPtr model = AccountModels::accountsModel()) {
        auto event = std::make_shared<OVEvent>("AccountDeleted");
        event->addNamedParameter("recordID", id);
        model->broadcast(event);
    }
    account->deleteRecord();
    PasswordCommands::setCommand(id, {});
    AccountSignIns::setProvider(AccountSignIns::kIncoming, id, {});
}

} // namespace AccountRemoval
