// Tools layer: the data kestrix-filter judges with, opened as every Kestrix program opens it -
// the settings, e-mail and accounts databases with the shared models, the sender lists, the
// Bayesian database - but without the account models. Those bring the mail sessions, the
// keychain and its D-Bus libraries, which a program started for every incoming message would
// load for nothing: the filters need of the accounts only the user's own addresses, read here
// straight from the accounts table.
#pragma once

#include <string>
#include <vector>

namespace FilterData {

// Opens the shared databases and sets up their models (errors are logged; the tool goes on
// without what failed), installs the trash preference that a stored message's collection
// applies, then opens the Bayesian database.
void open();
// The user's own addresses: those of every incoming account (its e-mail address, else its user
// name "@" its server). None when the accounts table cannot be read.
[[nodiscard]] std::vector<std::string> ownAddresses();

} // namespace FilterData
