/*
 * Parses kestrixctl's arguments into Options and builds its usage text, both driven by the
 * kCommands table. Parsing runs in stages. split sorts the arguments into named options with their
 * values and into bare words. findCommand matches the leading one or two words against the table.
 * apply checks each named option against that command's list and stores it. takeWords turns the
 * remaining words into operands. Help and version end the stages early, and the table's text
 * fields also make up the general and per-command usage.
 */
#include "tools/ctlcommandline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace CtlCommandLine {

namespace {

// One row per command. Parsing reads command, words and options; usageText reads words, synopsis,
// summary and optionHelp.
struct CommandInfo {
    Command command;
    // May hold two words separated by one space; findCommand joins the first two given words with
    // a space to compare against it.
    std::string_view words;    // "accounts add"
    std::string_view synopsis; // after the words
    std::string_view summary;
    // Long names only; canonical maps short forms such as "-f" to these before apply compares.
    std::vector<std::string_view> options; // the options it takes, besides --help
    std::string_view optionHelp;
};

// findCommand tries the rows in this order, and usageText lists them in the same order. No
// one-word row equals the first word of a two-word row, so the order never changes which row
// matches.
const std::array kCommands{
    CommandInfo{Command::Status,
                "status",
                "[--json]",
                "The running agent: its process id, whether it is the agent of this kestrixctl "
                "(same\nversion and place), whether it fetches, and each account's last fetch.",
                {"--json"},
                "  --json  one JSON object for the agent, then one per account"},
    CommandInfo{Command::Fetch,
                "fetch",
                "[--wait]",
                "Starts fetching from every enabled account.",
                {"--wait"},
                "  --wait  wait until every account has finished (a progress bar on a "
                "terminal), and\n          print each account's failure"},
    CommandInfo{Command::Stop, "stop", "", "Stops the fetches under way.", {}, ""},
    CommandInfo{Command::Quit, "quit", "", "Quits the agent.", {}, ""},
    CommandInfo{Command::Restart,
                "restart",
                "",
                "Quits the agent when it runs, then starts the agent beside this program and "
                "waits\nuntil it answers.",
                {},
                ""},
    CommandInfo{Command::Log,
                "log",
                "[-f]",
                "Prints the agent's log.",
                {"--follow"},
                "  -f, --follow  go on printing what is added, also after the log is rotated"},
    CommandInfo{Command::AccountsList,
                "accounts list",
                "[--json]",
                "Lists the mail accounts.",
                {"--json"},
                "  --json  one JSON object per account"},
    CommandInfo{Command::AccountsAdd,
                "accounts add",
                "--protocol pop3|imap --server HOST --user NAME [OPTIONS]\n"
                "       kestrixctl accounts add --oauth2 PROVIDER --user ADDRESS [OPTIONS]",
                "Adds a mail account. The password is read from the terminal without echo, or "
                "from\nstandard input when that is no terminal; it is kept in the keyring. "
                "Without a\nkeyring, give --password-command. With --oauth2 you sign in in "
                "your browser instead:\nthe address to open is printed, and the tokens are "
                "kept in the keyring.",
                {"--protocol", "--server", "--port", "--user", "--security", "--description",
                 "--email", "--password-command", "--oauth2"},
                "  --protocol pop3|imap      the server's protocol\n"
                "  --server HOST             the mail server\n"
                "  --port N                  the server's port (default: the protocol's "
                "standard port)\n"
                "  --user NAME               the user name at the server\n"
                "  --security none|starttls|tls\n"
                "                            the standard port, with STARTTLS whenever the "
                "server\n"
                "                            offers it (none) or only with STARTTLS (starttls), "
                "or\n"
                "                            TLS from the start (tls) (default: none)\n"
                "  --description TEXT        the account's name (default: USER@HOST)\n"
                "  --email ADDRESS           your address on this account\n"
                "  --password-command CMD    a command whose first line of output is the "
                "password,\n"
                "                            run when the keyring holds none (e.g. \"pass show "
                "mail/alice\");\n"
                "                            no password is read then (with --oauth2: "
                "the refresh token)\n"
                "  --oauth2 PROVIDER         sign in with OAuth2: google, microsoft, "
                "microsoft-work,\n"
                "                            or one of the file \"OAuth2 Providers.json\"; "
                "--protocol\n"
                "                            (default imap), --server, --port and --security "
                "default to\n"
                "                            the provider's"},
    CommandInfo{Command::AccountsRemove,
                "accounts remove",
                "ID",
                "Removes the account: its messages go to the trash and its record of collected\n"
                "messages is deleted. A proxied account is refused.",
                {},
                ""},
    CommandInfo{Command::AccountsTest,
                "accounts test",
                "ID",
                "Has the agent log in to the account's server, and waits for the result.",
                {},
                ""},
    CommandInfo{Command::MessagesList,
                "messages list",
                "[--mailbox NAME] [--limit N] [--json]",
                "Lists the newest messages of a mailbox.",
                {"--mailbox", "--limit", "--json"},
                "  --mailbox all|good|borderline|spam|other|trash|out   (default: all)\n"
                "  --limit N     at most N messages, 0 for all (default: 100)\n"
                "  --json        one JSON object per message"},
    CommandInfo{Command::Mark,
                "mark",
                "good|spam ID... [--add-sender|--add-domain]",
                "Corrects the messages' verdict; the classifier learns from it. Waits until the "
                "agent\nhas handled them.",
                {"--add-sender", "--add-domain"},
                "  --add-sender  also list the sender (good: as a friend, spam: as a spammer)\n"
                "  --add-domain  also list the sender's domain"},
    CommandInfo{Command::SendersList,
                "senders list",
                "[--json]",
                "Lists the sender lists.",
                {"--json"},
                "  --json  one JSON object per sender"},
    CommandInfo{Command::SendersAdd,
                "senders add",
                "ADDRESS [--kind KIND] [--header HEADER]",
                "Adds an address (or @domain) to the sender lists.",
                {"--kind", "--header"},
                "  --kind friend|spammer|list   (default: friend)\n"
                "  --header from|sender|recipient|to|cc|reply-to\n"
                "                               where the address must appear (default: from)"},
    CommandInfo{Command::SendersRemove,
                "senders remove",
                "ID...",
                "Removes senders by their ids (see senders list).",
                {},
                ""},
};

// Appended to both the general usage text and each command's usage text.
constexpr std::string_view kExitCodes = R"(Exit codes:
  0   done
  1   the agent reported a failure (a fetch, a connection test)
  2   no agent runs, or it did not answer in time
  3   a local error (a file, the keyring, an unknown id; see the message)
  64  invalid arguments
)";

// Dereferences the found row without testing for end, so command must have a row in kCommands;
// usageText calls it only for a command other than None.
const CommandInfo& infoOf(Command command) {
    return *std::find_if(kCommands.begin(), kCommands.end(),
                         [command](const CommandInfo& info) { return info.command == command; });
}

// The options that take a value.
constexpr std::array<std::string_view, 11> kValued{
    "--protocol", "--server",  "--port",  "--user", "--security", "--description",
    "--email",    "--mailbox", "--limit", "--kind", "--header"};

// --password-command and --oauth2 are tested apart from kValued; with its eleven names they make
// thirteen options that consume a value.
bool takesValue(std::string_view name) {
    return name == "--password-command" || name == "--oauth2" ||
           std::find(kValued.begin(), kValued.end(), name) != kValued.end();
}

// Short forms become long names before any lookup, so "-f" is checked against a command's options
// as "--follow". Any other short form, such as "-x", stays as given and apply later refuses it as
// an option the command does not take.
std::string canonical(const std::string& name) {
    if (name == "-h")
        return "--help";
    if (name == "-V")
        return "--version";
    if (name == "-f")
        return "--follow";
    return name;
}

// from_chars takes no '+' or leading space, and end must reach the last character. So "12abc", "
// 5", "+5", "0" and "-3" all fail. A number beyond int64 fails with result_out_of_range.
std::int64_t positiveNumber(const std::string& text, std::string_view what) {
    std::int64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last || value <= 0)
        throw UsageError(std::string(what) + " must be a whole number above 0: '" + text + "'");
    return value;
}

// Exact, case-sensitive match; the message names both the option and the refused value.
void oneOf(const std::string& value, std::initializer_list<std::string_view> allowed,
           std::string_view option) {
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end())
        throw UsageError(std::string(option) + ": unknown value '" + value + "'");
}

class Parser {
public:
    // Keeps a reference, so the argument vector must outlive run().
    explicit Parser(const std::vector<std::string>& arguments) : myArguments(arguments) {}

    // "--help" with no words returns before findCommand, so plain "kestrixctl --help" gets the
    // general text. With words, the command is found first, so "fetch --help" shows fetch's text,
    // and its options and operands go unchecked. --version returns before the command words are
    // read at all.
    Options run() {
        split();
        if (myOptions.version || (myOptions.help && myWords.empty()))
            return myOptions;
        findCommand();
        if (myOptions.help)
            return myOptions;
        for (const auto& [name, value] : myNamed)
            apply(name, value);
        takeWords();
        return myOptions;
    }

private:
    // Options are only collected here, not checked against a command, because the command word may
    // come after them: "kestrixctl --json status" works.
    void split() {
        bool optionsEnded = false;
        for (std::size_t index = 0; index < myArguments.size(); ++index) {
            const std::string& argument = myArguments[index];
            if (!optionsEnded && argument == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
                const std::size_t equals = argument.find('=');
                // canonical runs before takesValue, so both the value rule and the later lookups
                // see the long name.
                const std::string name = canonical(argument.substr(0, equals));
                std::string value;
                if (equals != std::string::npos) {
                    // A flag given with '=', such as "--wait=1", is refused here whatever command
                    // follows.
                    if (!takesValue(name))
                        throw UsageError("option " + name + " takes no value");
                    value = argument.substr(equals + 1);
                } else if (takesValue(name)) {
                    if (index + 1 >= myArguments.size())
                        throw UsageError("option " + name + " needs a value");
                    // Consumes the next argument as the value and skips it in the loop, so in
                    // "messages list --limit 5" the "5" is the limit, not a word.
                    value = myArguments[++index];
                }
                // Help and version never enter myNamed, so apply never checks them against a
                // command's list and every command accepts them.
                if (name == "--help")
                    myOptions.help = true;
                else if (name == "--version")
                    myOptions.version = true;
                else
                    myNamed.emplace_back(name, value);
            } else {
                myWords.push_back(argument);
            }
        }
    }

    // Tries rows in table order. For a two-word row with at least two words given, the first two
    // are joined: "accounts test 3" gives "accounts test". A lone "accounts" matches no row and is
    // reported as an unknown command.
    void findCommand() {
        if (myWords.empty())
            throw UsageError("a command is needed");
        for (const CommandInfo& info : kCommands) {
            const bool twoWords = info.words.find(' ') != std::string_view::npos;
            const std::string given =
                twoWords && myWords.size() >= 2 ? myWords[0] + " " + myWords[1] : myWords[0];
            if (given == info.words) {
                myOptions.command = info.command;
                // Removes the command words, so only operands remain for takeWords.
                myWords.erase(myWords.begin(), myWords.begin() + (twoWords ? 2 : 1));
                return;
            }
        }
        throw UsageError("unknown command '" + myWords[0] + "'");
    }

    // Every named option must be in the command's list, so "status --wait" fails as "status takes
    // no option --wait".
    void apply(const std::string& name, const std::string& value) {
        const CommandInfo& info = infoOf(myOptions.command);
        if (std::find(info.options.begin(), info.options.end(), name) == info.options.end())
            throw UsageError(std::string(info.words) + " takes no option " + name);
        // Account fields are written only by options that accounts add lists, because the check
        // above refuses them for any other command.
        NewAccount& account = myOptions.account;
        // Validated options are assigned first and then checked with oneOf, whose throw ends the
        // parse. --port is capped at 65536, so any larger number still reaches checkNewAccount's
        // range message. --limit maps "0" to 0 (all) and caps other values at 1 << 30 = 1073741824
        // to fit an int.
        if (name == "--json")
            myOptions.json = true;
        else if (name == "--wait")
            myOptions.wait = true;
        else if (name == "--follow")
            myOptions.follow = true;
        else if (name == "--add-sender")
            myOptions.addSender = true;
        else if (name == "--add-domain")
            myOptions.addDomain = true;
        else if (name == "--protocol")
            oneOf(account.protocol = value, {"pop3", "imap"}, name);
        else if (name == "--server")
            account.server = value;
        else if (name == "--port")
            account.port = static_cast<int>(std::min<std::int64_t>(
                positiveNumber(value, name), 65536)); // 65536 is refused below
        else if (name == "--user")
            account.user = value;
        else if (name == "--security")
            oneOf(account.security = value, {"none", "starttls", "tls"}, name);
        else if (name == "--description")
            account.description = value;
        else if (name == "--email")
            account.email = value;
        else if (name == "--password-command")
            account.passwordCommand = value;
        else if (name == "--oauth2")
            account.oauth2 = value;
        else if (name == "--mailbox")
            oneOf(myOptions.mailbox = value,
                  {"all", "good", "borderline", "spam", "other", "trash", "out"}, name);
        else if (name == "--limit")
            myOptions.limit = value == "0" ? 0
                                           : static_cast<int>(std::min<std::int64_t>(
                                                 positiveNumber(value, name), 1 << 30));
        else if (name == "--kind")
            oneOf(myOptions.kind = value, {"friend", "spammer", "list"}, name);
        else if (name == "--header")
            oneOf(myOptions.header = value, {"from", "sender", "recipient", "to", "cc", "reply-to"},
                  name);
    }

    // Runs after apply, so flags such as addSender are known when mark's operands are checked.
    void takeWords() {
        const Command command = myOptions.command;
        const std::string words(infoOf(command).words);
        // mark's first word is the verdict and is taken off before the ids: "mark spam 4 9" gives
        // spam = true and the ids 4 and 9.
        if (command == Command::Mark) {
            if (myWords.empty())
                throw UsageError("mark: give good or spam");
            oneOf(myWords.front(), {"good", "spam"}, "mark");
            myOptions.spam = myWords.front() == "spam";
            myWords.erase(myWords.begin());
            if (myOptions.addSender && myOptions.addDomain)
                throw UsageError("mark: give either --add-sender or --add-domain, not both");
        }
        // The single word of senders add is an address, not an id, so it returns before the
        // numeric parsing below.
        if (command == Command::SendersAdd) {
            if (myWords.size() != 1)
                throw UsageError("senders add: give one address");
            myOptions.address = myWords.front();
            return;
        }
        // accounts remove and accounts test need exactly one id; mark and senders remove need at
        // least one.
        const bool oneID = command == Command::AccountsRemove || command == Command::AccountsTest;
        const bool someIDs = command == Command::Mark || command == Command::SendersRemove;
        if (oneID && myWords.size() != 1)
            throw UsageError(words + ": give one account id");
        if (someIDs && myWords.empty())
            throw UsageError(words + ": give one or more ids");
        // Commands that take no operands refuse any leftover word, naming the first one.
        if (!oneID && !someIDs && !myWords.empty())
            throw UsageError(words + ": unexpected argument '" + myWords.front() + "'");
        // Every remaining word must be a positive number; duplicates are kept as given.
        for (const std::string& word : myWords)
            myOptions.ids.push_back(positiveNumber(word, "an id"));
        // The account is checked only after all its options are applied, because they may come in
        // any order.
        if (command == Command::AccountsAdd)
            checkNewAccount();
    }

    // There are two forms. With --oauth2, only --user is required; without it, --protocol,
    // --server and --user are all required. A port of 65536, from apply's cap, is refused here.
    void checkNewAccount() const {
        const NewAccount& account = myOptions.account;
        if (!account.oauth2.empty() && account.user.empty())
            throw UsageError("accounts add: --oauth2 needs --user with your address");
        if (account.oauth2.empty() &&
            (account.protocol.empty() || account.server.empty() || account.user.empty()))
            throw UsageError("accounts add: --protocol, --server and --user are needed");
        if (account.port && *account.port > 65535)
            throw UsageError("--port must lie between 1 and 65535");
    }

    const std::vector<std::string>& myArguments;
    // Bare words in the order given; findCommand removes the command words and takeWords consumes
    // the rest.
    std::vector<std::string> myWords;
    // Named options in the order given, with long names; the value is empty for flags.
    std::vector<std::pair<std::string, std::string>> myNamed;
    Options myOptions;
};

} // namespace

// Each call builds a fresh Parser, so no state carries over between calls.
Options parse(const std::vector<std::string>& arguments) {
    return Parser(arguments).run();
}

std::string versionText() {
    return std::string("kestrixctl ") + KESTRIX_VERSION + "\n";
}

// None gives the general text. Any other command gives its usage line, summary and options, always
// ending with --help.
std::string usageText(Command command) {
    if (command != Command::None) {
        const CommandInfo& info = infoOf(command);
        // The second line of accounts add's synopsis carries its own indent and program name, so
        // it lines up under this "Usage: " prefix.
        std::string text = "Usage: kestrixctl " + std::string(info.words);
        if (!info.synopsis.empty())
            text += " " + std::string(info.synopsis);
        text += "\n\n" + std::string(info.summary) + "\n\nOptions:\n";
        if (!info.optionHelp.empty())
            text += std::string(info.optionHelp) + "\n";
        // Added to every command's text because split accepts --help for every command.
        text += "  -h, --help  show this text\n\n";
        return text + std::string(kExitCodes);
    }
    std::string text = R"(Usage: kestrixctl COMMAND [OPTIONS]

Controls Kestrix Agent without the desktop program: it talks to the running agent over its
control socket and reads the lists straight from your Kestrix data. Only restart starts the
agent.

Commands:
)";
    // Lists every row's words and synopsis in table order; summaries appear only in the
    // per-command text.
    for (const CommandInfo& info : kCommands) {
        std::string line = "  " + std::string(info.words);
        if (!info.synopsis.empty())
            line += " " + std::string(info.synopsis);
        text += line + "\n";
    }
    text += R"(
Options:
  --json         on every list: one JSON object per line
  -h, --help     show this text; COMMAND --help shows the command's options
  -V, --version  show the version

)";
    return text + std::string(kExitCodes);
}

} // namespace CtlCommandLine
