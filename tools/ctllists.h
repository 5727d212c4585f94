// Tools layer: the lists kestrixctl prints, read straight from the shared databases (the agent
// need not run): the accounts, a mailbox's messages and the sender lists.
#pragma once

#include "retrieval/accounts.h"
#include "tools/ctlrows.h"

#include <string>
#include <vector>

namespace CtlLists {

// Every incoming account, by id.
[[nodiscard]] std::vector<AccountRecordPtr> accounts();
// The account with the id; null when there is none.
[[nodiscard]] AccountRecordPtr account(std::int64_t id);
// "none" for a plain connection (STARTTLS whenever the server offers it), "tls" for TLS from
// the start.
[[nodiscard]] std::string security(AccountRecordCore& account);
// The port the agent connects to.
[[nodiscard]] int port(AccountRecordCore& account);

[[nodiscard]] CtlRows::Row accountRow(AccountRecordCore& account);
[[nodiscard]] std::vector<CtlRows::Row> accountRows();
// The newest messages of the mailbox (a name of Mailboxes::named) first; limit 0 for all.
[[nodiscard]] std::vector<CtlRows::Row> messageRows(const std::string& mailbox, int limit);
// Whether a message with the id is stored.
[[nodiscard]] bool messageExists(std::int64_t id);
// Whether a sender with the id is listed.
[[nodiscard]] bool senderExists(std::int64_t id);
[[nodiscard]] std::vector<CtlRows::Row> senderRows();

} // namespace CtlLists
