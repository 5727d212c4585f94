// Tools layer: the command line of kestrix-filter - its commands, options, exit codes and the
// usage text that documents them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace FilterCommandLine {

// What the program answers. filter reports its verdict; every other command 0 or Error.
enum ExitCode : int {
    Good = 0,
    Spam = 1,
    Borderline = 2,
    Error = 3,  // something failed or some input could not be read (see the error output)
    Usage = 64, // invalid arguments (EX_USAGE)
};

enum class Command { None, Learn, Classify, Online, Filter, Stats, Prune };

struct Options {
    Command command = Command::None;
    std::vector<std::string> paths;
    std::vector<std::string> filesFrom; // lists of paths; "-" is standard input
    std::optional<bool> isSpam;         // learn: --spam or --ham
    bool json = false;
    std::string dataDir;
    bool help = false;
    bool version = false;
};

// A command line that makes no sense; its message says why.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The arguments after the program name. Raises UsageError.
[[nodiscard]] Options parse(const std::vector<std::string>& arguments);
[[nodiscard]] std::string usageText();
[[nodiscard]] std::string versionText();

} // namespace FilterCommandLine
