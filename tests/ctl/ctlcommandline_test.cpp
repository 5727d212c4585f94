// kestrixctl's command line: what each command takes, what it refuses, and the help texts.
#include "tools/ctlcommandline.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace CtlCommandLine;

// Splits a line at whitespace into separate words, as a shell without quoting would, so "pass show
// mail/u" would become three words. That is why the password-command case below builds its vector
// by hand.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    // The loop stops at the first failed extraction, so an empty line gives an empty vector. The
    // refusal test relies on this to check that "" is refused.
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Each block parses one command line and checks only the Options fields that line should set.
TEST(CtlCommandLine, CommandsAndTheirOptions) {
    {
        const Options options = parse(words("fetch --wait"));
        EXPECT_EQ(options.command, Command::Fetch);
        EXPECT_TRUE(options.wait);
    }
    {
        const Options options = parse(words("log -f"));
        EXPECT_EQ(options.command, Command::Log);
        EXPECT_TRUE(options.follow);
    }
    {
        // "--port=1143" checks that a value joined to its option by '=' is taken, just like a
        // value given as the next word.
        const Options options =
            parse(words("accounts add --protocol imap --server mail.example.org --port=1143 "
                        "--user alice --security tls --email alice@example.org"));
        EXPECT_EQ(options.command, Command::AccountsAdd);
        EXPECT_EQ(options.account.protocol, "imap");
        EXPECT_EQ(options.account.server, "mail.example.org");
        EXPECT_EQ(options.account.port, 1143);
        EXPECT_EQ(options.account.user, "alice");
        EXPECT_EQ(options.account.security, "tls");
        EXPECT_EQ(options.account.email, "alice@example.org");
    }
    {
        // A command with blanks is one value.
        const Options options = parse({"accounts", "add", "--protocol", "pop3", "--server", "h",
                                       "--user", "u", "--password-command", "pass show mail/u"});
        EXPECT_EQ(options.account.passwordCommand, "pass show mail/u");
        // With no --security given, the security is "none"; with no --port, the port stays empty
        // and tests false.
        EXPECT_EQ(options.account.security, "none");
        EXPECT_FALSE(options.account.port);
    }
    {
        // "spam" sets the direction. The numbers after it are kept as ids in the order given, here
        // 12 then 7.
        const Options options = parse(words("mark spam 12 7 --add-domain"));
        EXPECT_EQ(options.command, Command::Mark);
        EXPECT_TRUE(options.spam);
        EXPECT_TRUE(options.addDomain);
        EXPECT_EQ(options.ids, (std::vector<std::int64_t>{12, 7}));
    }
    {
        // A limit of 0 is accepted, while "--limit -1" is among the refused lines.
        const Options options = parse(words("messages list --mailbox spam --limit 0 --json"));
        EXPECT_EQ(options.mailbox, "spam");
        EXPECT_EQ(options.limit, 0);
        EXPECT_TRUE(options.json);
    }
    {
        const Options options = parse(words("senders add @example.com --kind spammer --header cc"));
        EXPECT_EQ(options.address, "@example.com");
        EXPECT_EQ(options.kind, "spammer");
        EXPECT_EQ(options.header, "cc");
    }
    EXPECT_EQ(parse(words("accounts test 3")).ids, std::vector<std::int64_t>{3});
    EXPECT_TRUE(parse(words("--version")).version);
    EXPECT_TRUE(parse(words("--help")).help);
    // --help given after a command still records that command, so help can be shown for that
    // command alone.
    const Options help = parse(words("accounts add --help"));
    EXPECT_TRUE(help.help);
    EXPECT_EQ(help.command, Command::AccountsAdd);
}

TEST(CtlCommandLine, RefusesWhatMakesNoSense) {
    // The refused lines include: no words at all, unknown commands and subcommands, options a
    // command does not take, extra words, missing or bad values (protocol smtp, port 0, 70000 or
    // 1x, security ssl, --user with nothing after it), a password on the command line, a wrong
    // number of ids or a negative id, both --add-sender and --add-domain, a mailbox other than
    // those allowed, and a value attached to a plain flag.
    const char* cases[] = {
        "",
        "frobnicate",
        "accounts",
        "accounts frob",
        "status --wait",
        "fetch --json",
        "status extra",
        "accounts add --protocol smtp --server h --user u",
        "accounts add --server h --user u",
        "accounts add --protocol pop3 --server h --user u --port 0",
        "accounts add --protocol pop3 --server h --user u --port 70000",
        "accounts add --protocol pop3 --server h --user u --port 1x",
        "accounts add --protocol pop3 --server h --user u --security ssl",
        "accounts add --protocol pop3 --server h --user",
        "accounts add --protocol pop3 --server h --user u --password secret",
        "accounts remove",
        "accounts remove 1 2",
        "accounts remove -3",
        "accounts test x",
        "mark",
        "mark maybe 3",
        "mark spam",
        "mark good 3 --add-sender --add-domain",
        "messages list --mailbox inbox",
        "messages list --limit -1",
        "senders add",
        "senders add a@b c@d",
        "senders add a@b --kind enemy",
        "senders remove",
        "stop --wait=yes",
    };
    // The (void) cast discards the returned Options. Each line is streamed into the failure
    // message, so a case that parses names itself.
    for (const char* line : cases)
        EXPECT_THROW((void)parse(words(line)), UsageError) << line;
}

TEST(CtlCommandLine, EveryHelpTextListsItsOptionsAndTheExitCodes) {
    // The entry for Command::None checks the general help, which must name the commands. Entries
    // with no options check only the exit codes and --help.
    const std::pair<Command, std::vector<const char*>> cases[] = {
        {Command::None, {"status", "fetch", "accounts add", "messages list", "mark", "senders"}},
        {Command::Status, {"--json"}},
        {Command::Fetch, {"--wait"}},
        {Command::Stop, {}},
        {Command::Quit, {}},
        {Command::Restart, {}},
        {Command::Log, {"--follow"}},
        {Command::AccountsList, {"--json"}},
        {Command::AccountsAdd,
         {"--protocol", "--server", "--port", "--user", "--security", "--description", "--email",
          "--password-command"}},
        {Command::AccountsRemove, {}},
        {Command::AccountsTest, {}},
        {Command::MessagesList, {"--mailbox", "--limit", "--json"}},
        {Command::Mark, {"--add-sender", "--add-domain"}},
        {Command::SendersList, {"--json"}},
        {Command::SendersAdd, {"--kind", "--header"}},
        {Command::SendersRemove, {}},
    };
    for (const auto& [command, options] : cases) {
        const std::string text = usageText(command);
        // SCOPED_TRACE adds the whole help text to any failure inside this iteration.
        SCOPED_TRACE(text);
        for (const char* option : options)
            EXPECT_NE(text.find(option), std::string::npos) << option;
        // Each code must start an indented line ("\n  0 "), so a digit inside an option name or an
        // example does not count as an exit code entry.
        for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  64 ", "--help"})
            EXPECT_NE(text.find(code), std::string::npos) << code;
    }
}

} // namespace
