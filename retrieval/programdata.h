// Retrieval layer: the data every Kestrix program works on - the settings, e-mail, accounts and
// Bayesian databases with their models and the sender lists - opened the same way by the agent
// and the command-line tool, so that both judge mail with the same data.
#pragma once

#include <string>
#include <vector>

namespace ProgramData {

// Opens the shared databases and sets up their models (errors are logged; a program goes on
// without what failed), then the Bayesian database, and installs the message rules that need
// the filters (the trash preference applied when the e-mail program collects a message).
void open();
// The user's own addresses: those of every incoming account.
[[nodiscard]] std::vector<std::string> ownAddresses();

} // namespace ProgramData
