/*
 * Turns kestrix-filter's arguments into Options in two steps. Parser walks the arguments once and
 * sorts each into an option with a value, a flag, or a word. check then enforces which options and
 * paths fit the chosen command. kCommands maps command words to Command values in both directions,
 * for parsing and for error prefixes. Help and version skip check, and every rejection is a
 * UsageError carrying its reason.
 */
#include "tools/commandline.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace FilterCommandLine {

namespace {

// Each name and each listed Command appears once, so both lookups below find at most one match;
// Command::None has no row.
constexpr std::array<std::pair<std::string_view, Command>, 6> kCommands{{
    {"learn", Command::Learn},
    {"classify", Command::Classify},
    {"online", Command::Online},
    {"filter", Command::Filter},
    {"stats", Command::Stats},
    {"prune", Command::Prune},
}};

// Linear search. Command::None is absent and yields an empty view, so a "no command" message reads
// ": a command is needed".
std::string_view commandName(Command command) {
    for (const auto& [name, value] : kCommands) {
        if (value == command)
            return name;
    }
    return {};
}

// Only exact, case-sensitive matches count, so "Learn" is refused as an unknown command.
Command commandNamed(std::string_view name) {
    for (const auto& [text, value] : kCommands) {
        if (text == name)
            return value;
    }
    throw UsageError("unknown command '" + std::string(name) + "'");
}

// Reads the options and the words in any order; "--" ends the options.
class Parser {
public:
    // Keeps a reference, so the argument vector must outlive run().
    explicit Parser(const std::vector<std::string>& arguments) : myArguments(arguments) {}

    Options run() {
        bool optionsEnded = false;
        // myIndex is a member so that value() can consume the next argument and the loop's
        // increment then skips past it.
        for (myIndex = 0; myIndex < myArguments.size(); ++myIndex) {
            const std::string& argument = myArguments[myIndex];
            // A lone "-" has size 1 and so is a word, which lets it name a path. After "--", every
            // argument is a word, even "--json".
            if (!optionsEnded && argument == "--")
                optionsEnded = true;
            else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
                option(argument);
            else
                word(argument);
        }
        return myOptions;
    }

private:
    void option(const std::string& argument) {
        // Splits at the first '=', so "--data-dir=a=b" gives name "--data-dir" and value "a=b".
        // Without '=', substr(0, npos) keeps the whole argument as the name.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::optional<std::string> inlineValue;
        if (equals != std::string::npos)
            inlineValue = argument.substr(equals + 1);
        // --files-from may be repeated and each list is kept; --data-dir keeps only the last value
        // given.
        if (name == "--files-from")
            myOptions.filesFrom.push_back(value(name, inlineValue));
        else if (name == "--data-dir")
            myOptions.dataDir = value(name, inlineValue);
        else if (inlineValue)
            throw UsageError("option " + name + " takes no value");
        else
            flag(name);
    }

    // "-h" and "-V" are the only short forms; any other single-dash argument, such as "-x", is
    // unknown.
    void flag(const std::string& name) {
        if (name == "--spam" || name == "--ham") {
            const bool isSpam = name == "--spam";
            // Repeating the same class is allowed; only a --spam and --ham pair fails, in either
            // order.
            if (myOptions.isSpam && *myOptions.isSpam != isSpam)
                throw UsageError("give either --spam or --ham, not both");
            myOptions.isSpam = isSpam;
        } else if (name == "--json") {
            myOptions.json = true;
        } else if (name == "--help" || name == "-h") {
            myOptions.help = true;
        } else if (name == "--version" || name == "-V") {
            myOptions.version = true;
        } else {
            throw UsageError("unknown option " + name);
        }
    }

    // An inline value wins even when empty, so "--data-dir=" gives "". Otherwise the next argument
    // is taken as is, even one starting with '-'; "--data-dir --json" sets the directory to
    // "--json".
    std::string value(const std::string& name, const std::optional<std::string>& inlineValue) {
        if (inlineValue)
            return *inlineValue;
        if (myIndex + 1 >= myArguments.size())
            throw UsageError("option " + name + " needs a value");
        return myArguments[++myIndex];
    }

    // The first word picks the command and later words become paths, so "classify a learn" has the
    // paths "a" and "learn".
    void word(const std::string& argument) {
        if (myOptions.command == Command::None)
            myOptions.command = commandNamed(argument);
        else
            myOptions.paths.push_back(argument);
    }

    const std::vector<std::string>& myArguments;
    std::size_t myIndex = 0;
    Options myOptions;
};

void require(bool condition, Command command, std::string_view what) {
    if (!condition)
        throw UsageError(std::string(commandName(command)) + ": " + std::string(what));
}

// The rules run in this order and the first one that fails gives the message.
void check(const Options& options) {
    const Command command = options.command;
    require(command != Command::None, command, "a command is needed");
    // Only learn and classify take bare paths. Online may take only --files-from lists, and every
    // other command takes neither.
    const bool takesPaths = command == Command::Learn || command == Command::Classify;
    const bool hasInput = !options.paths.empty() || !options.filesFrom.empty();
    require(takesPaths || options.paths.empty(), command, "takes no paths");
    require(takesPaths || command == Command::Online || options.filesFrom.empty(), command,
            "takes no --files-from");
    require(!takesPaths || hasInput, command, "give paths or --files-from LIST");
    // Online's bare paths are already refused above, so its input must come from at least one
    // list.
    require(command != Command::Online || !options.filesFrom.empty(), command,
            "needs --files-from LIST of \"spam\" or \"ham\", TAB, path lines");
    require(command == Command::Learn || !options.isSpam, command,
            "--spam and --ham belong to learn");
    // With isSpam set, exactly one of --spam or --ham was given, because the parser refuses a
    // conflicting pair.
    require(command != Command::Learn || options.isSpam.has_value(), command,
            "give --spam or --ham");
    // --json is refused for learn, filter and prune.
    require(!options.json || command == Command::Classify || command == Command::Online ||
                command == Command::Stats,
            command, "takes no --json");
    // More than one "-" among the lists is refused, because standard input can be read only once.
    const auto dashes = std::count(options.filesFrom.begin(), options.filesFrom.end(), "-");
    require(dashes <= 1, command, "standard input can be read only once");
}

} // namespace

Options parse(const std::vector<std::string>& arguments) {
    Options options = Parser(arguments).run();
    // Help and version bypass check, so "--help" alone, with no command, is accepted.
    if (!options.help && !options.version)
        check(options);
    return options;
}

// Ends in a newline so that callers can print it as is.
std::string versionText() {
    return std::string("kestrix-filter ") + KESTRIX_VERSION + "\n";
}

// A raw string: its layout here is exactly the layout printed.
std::string usageText() {
    return R"(Usage: kestrix-filter [--data-dir DIR] COMMAND [OPTIONS] [PATH...]

Judges mail with Kestrix's filters and Bayesian classifier, on the same data as Kestrix Agent
(your Kestrix folders under $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME).

Commands:
  learn --spam|--ham PATH...  train the classifier with the messages, as the agent trains them
  classify PATH...            judge the messages without training or keeping anything; prints
                              one line per message: path, TAB, score, TAB, type, TAB, verdict
  online --files-from LIST    for each message of LIST in order: classify it (printed as by
                              classify), then train it; LIST lines are "spam" or "ham", TAB, path
  filter                      judge one message read on standard input as the agent judges a
                              collected message (it is stored and trained), and write it to
                              standard output with its X-Kestrix-Status and X-Kestrix-Result
                              headers; the exit code tells the verdict (below)
  stats                       corpus counts, token count and database sizes
  prune                       remove rare, balanced and stale tokens from the classifier

A PATH is a message file, an mbox file, a Maildir folder (cur/ and new/) or a folder of
message files (not searched recursively).

Options:
  --spam, --ham          the class of the messages to learn
  --files-from LIST      read paths from LIST, one a line ("-" for standard input)
  --json                 classify, online, stats: one JSON object per line
                         (classify: keys "path", "score", "probability", "type",
                         "verdict")
  --data-dir DIR         use a separate profile in DIR (DIR/config, DIR/data, DIR/state)
  -h, --help             show this text
  -V, --version          show the version

Verdicts: types 2 to 4 are "good", 5 and 7 "borderline", 8 to 10 "spam"; the score is the
Bayesian score (0 to 99) that the message store keeps.

Exit codes:
  0  filter: the message is good; other commands: success
  1  filter: the message is spam
  2  filter: the message is borderline
  3  an error; some input could not be read (the run went on with the rest and named each
     failure on standard error). filter then writes its input unchanged to standard output,
     so mail is never lost
  64 invalid arguments
)";
}

} // namespace FilterCommandLine
