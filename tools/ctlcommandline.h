// Tools layer: the command line of kestrixctl - its commands, options, exit codes and the usage
// texts (one for the program, one per command) that document them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CtlCommandLine {

enum ExitCode : int {
    Done = 0,
    AgentFailed = 1, // the agent carried the command out and reported a failure
    NoAgent = 2,     // no agent runs, or it did not answer in time
    LocalError = 3,  // the command failed here (a file, the keyring, an unknown id, ...)
    Usage = 64,      // invalid arguments (EX_USAGE)
};

enum class Command {
    None,
    Status,
    Fetch,
    Stop,
    Quit,
    Restart,
    Log,
    AccountsList,
    AccountsAdd,
    AccountsRemove,
    AccountsTest,
    MessagesList,
    Mark,
    SendersList,
    SendersAdd,
    SendersRemove,
};

struct NewAccount {
    std::string protocol; // "pop3" or "imap"
    std::string server;
    std::optional<int> port;
    std::string user;
    std::string security = "none"; // none, starttls or tls
    std::string description;
    std::string email;
    std::string passwordCommand;
    // The OAuth2 provider to sign in with in the browser; empty for a password. The provider
    // gives the protocol's server, port and security unless they are named.
    std::string oauth2;
};

struct Options {
    Command command = Command::None;
    bool help = false;
    bool version = false;
    bool json = false;
    bool wait = false;             // fetch
    bool follow = false;           // log
    NewAccount account;            // accounts add
    std::vector<std::int64_t> ids; // accounts remove|test, mark, senders remove
    std::string mailbox = "all";   // messages list
    int limit = 100;               // messages list; 0 for no limit
    bool spam = false;             // mark spam (else good)
    bool addSender = false;        // mark
    bool addDomain = false;        // mark
    std::string address;           // senders add
    std::string kind = "friend";   // senders add
    std::string header = "from";   // senders add
};

// A command line that makes no sense; its message says why.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The arguments after the program name. Raises UsageError.
[[nodiscard]] Options parse(const std::vector<std::string>& arguments);
// The program's usage text, or the command's when one is given.
[[nodiscard]] std::string usageText(Command command = Command::None);
[[nodiscard]] std::string versionText();

} // namespace CtlCommandLine
