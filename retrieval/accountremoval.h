// Retrieval layer: removing an incoming account, as every program that edits the accounts does
// it. Its messages go to the trash (undelivered, with the account id -1), its record of
// collected UIDs is deleted, the model "Accounts" announces "AccountDeleted" (with "recordID"),
// and the row goes, with its password command. A program that must do more first (the desktop
// takes a proxied account out of the e-mail program) does that before.
#pragma once

#include "retrieval/accounts.h"

namespace AccountRemoval {

// Raises OVException when a step fails; the steps before it stay done, and removing the account
// again finishes the job.
void remove(const AccountRecordPtr& account);

} // namespace AccountRemoval
