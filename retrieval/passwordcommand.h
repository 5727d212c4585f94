// Retrieval layer: an account's password command, for machines without a keyring. An account
// may name a command (such as "pass show mail/alice") whose first line of output is its
// password. It is run only when the keyring holds no password for the account, each time the
// password is needed, and its output is never stored or logged.
//
// The command is split into words as a shell would split them (single and double quotes and
// backslashes, no expansion) but runs without a shell: pipes and variables need one that the user wrote ("sh -c '...'"). It gets no
// input, and ends after kTimeout; its standard error and exit code reach the log.
//
// The commands live in the table "AccountPasswordCommands" of the accounts database, one row per
// account that has one; both programs read it afresh every time.
#pragma once

#include "core/exceptions.h"
#include "persistence/database.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// A command that gave no password; its message says why, for the user.
class PasswordCommandError : public OVException {
public:
    explicit PasswordCommandError(std::string message);
};

namespace PasswordCommands {

inline constexpr std::chrono::milliseconds kTimeout{10000};
// More output than a password ever needs ends the command.
inline constexpr std::size_t kMaximumOutput = 1 << 20;

// Creates the table in the accounts database when it is missing.
void setup(const OVDatabasePtr& accountsDatabase);
// The account's command; empty when it has none (or the table cannot be read, which is logged).
[[nodiscard]] std::string commandOf(std::int64_t accountID);
// Stores the command, or removes the account's row for an empty one. Raises when it fails.
void setCommand(std::int64_t accountID, const std::string& command);

// Runs the command and gives the first line of its output, without its line break. Raises
// PasswordCommandError when it cannot start, outlives the time-out, ends with another exit code
// than 0, prints too much or prints no password.
[[nodiscard]] std::string run(const std::string& command, const std::string& accountName,
                              std::chrono::milliseconds timeout = kTimeout);

} // namespace PasswordCommands
