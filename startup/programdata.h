// Start-up layer: the data every Kestrix program works on - the settings, e-mail, accounts and
// Bayesian databases with their models and the sender lists - opened the same way by the agent,
// the desktop program and the command-line tool, so that all of them judge mail with the same
// data. This is where the layers are wired together: the rules of one layer that need another
// (the trash preference of a collected message, the message's UID row) are installed here.
#pragma once

#include <string>
#include <vector>

namespace ProgramData {

// Opens the shared databases and sets up their models (errors are logged; a program goes on
// without what failed), installs the message rules that need the filters (the trash preference
// applied when the e-mail program collects a message), then opens the Bayesian database.
void open();
// The user's own addresses: those of every incoming account.
[[nodiscard]] std::vector<std::string> ownAddresses();

} // namespace ProgramData
