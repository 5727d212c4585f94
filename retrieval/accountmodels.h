// Retrieval layer: the process-wide models of the mail accounts. Both programs set them up at
// start, after the databases are registered with CoreModels: the model "Accounts" on the
// accounts database and the model "OutAccounts" on the main database, each in save mode 1 and
// holding every row of its table.
#pragma once

#include "persistence/model.h"
#include "retrieval/accounts.h"
#include "retrieval/outaccounts.h"

#include <cstddef>

namespace AccountModels {

// Creates both tables (and the table of password commands) when missing, registers them and
// their models and caches every row.
// Raises when a database is not registered or cannot be read.
void setupDesktopDBs();

// Null before setupDesktopDBs.
[[nodiscard]] OVModelPtr accountsModel();
[[nodiscard]] OVModelPtr outgoingAccountsModel();
[[nodiscard]] AccountsTablePtr accountsTable();
[[nodiscard]] OutAccountsTablePtr outAccountsTable();
// The number of outgoing accounts; 0 before setupDesktopDBs.
[[nodiscard]] std::size_t NumberOfOutgoingAccounts();

} // namespace AccountModels
