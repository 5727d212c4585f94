// Password commands: the first line of the output is the password; a command that fails,
// hangs or prints nothing gives a clear error, and its output never reaches the log. An account
// without a keyring entry takes its password from its command.
#include "retrieval/passwordcommand.h"
#include "tests/retrieval/accountfixture.h"
#include "tests/support/logcapture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(PasswordCommand, TheFirstLineOfTheOutputIsThePassword) {
    // Each pair is a command and the password expected from it. Quoting and backslashes are split
    // into words the way a shell would, but $HOME, ";" and pipes stay plain text unless sh itself
    // is named.
    const std::pair<const char*, const char*> cases[] = {
        {"printf 'first\\nsecond\\n'", "first"},
        {"printf 'dos line\\r\\n'", "dos line"},
        {"printf 'no line feed'", "no line feed"},
        {"echo 'two  words' \"and \\\"more\\\"\"", "two  words and \"more\""},
        {"echo back\\ slash", "back slash"},
        // No shell runs unless the command names one.
        {"echo $HOME;date", "$HOME;date"},
        {"sh -c 'echo from a shell | tr a-z A-Z'", "FROM A SHELL"},
    };
    // The second argument is the account name that the error messages quote.
    for (const auto& [command, password] : cases)
        EXPECT_EQ(PasswordCommands::run(command, "Alice"), password) << command;
}

TEST(PasswordCommand, FailuresSayWhyAndKeepTheOutputOutOfTheLog) {
    struct Case {
        const char* command;
        const char* because;
        std::chrono::milliseconds timeout;
    };
    // Each case gives its own timeout. Only the sleep case uses 300 ms, and the same number must
    // come back in the message.
    const Case cases[] = {
        {"sh -c 'echo leaked-secret; echo locked vault >&2; exit 3'", "failed (exit code 3)", 10s},
        {"sh -c 'echo leaked-secret; kill -9 $$'", "failed", 10s},
        {"sh -c 'echo leaked-secret; exec sleep 30'", "did not finish within 300 ms", 300ms},
        {"true", "printed no password", 10s},
        {"sh -c 'echo; echo leaked-secret'", "printed no password", 10s},
        {"/nonexistent/password-helper", "could not start", 10s},
        {"   ", "is empty", 10s},
        {"echo 'unclosed", "has a quote that is not closed", 10s},
        {"head -c 2000000 /dev/zero", "printed too much", 10s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        KestrixTest::LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        try {
            (void)PasswordCommands::run(c.command, "Alice", c.timeout);
            // Reached only when run() returned a password, which no case here should do.
            ADD_FAILURE() << "no error";
        } catch (const PasswordCommandError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("The password command of the account \"Alice\""),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find(c.because), std::string::npos) << message;
            // Standard output can hold the password, so no error text may quote it.
            EXPECT_EQ(message.find("leaked-secret"), std::string::npos);
        }
        // A command still sleeping after its timeout would keep the loop for 30 s. Under 20 s
        // shows that it was ended.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the command was ended";
        EXPECT_EQ(log.count("leaked-secret"), 0);
    }
}

// The log records the exit code and the error output, but still never the standard output.
TEST(PasswordCommand, TheLogHoldsTheExitCodeAndWhatTheCommandSaidOnItsErrorOutput) {
    KestrixTest::LogCapture log;
    EXPECT_THROW((void)PasswordCommands::run(
                     "sh -c 'echo leaked-secret; echo vault is locked >&2; exit 4'", "Alice"),
                 PasswordCommandError);
    ASSERT_EQ(log.count("exit code 4; it said: vault is locked"), 1);
    EXPECT_EQ(log.count("leaked-secret"), 0);
}

} // namespace

namespace {

class AccountPasswordCommand : public KestrixTest::AccountFixture {};

// The process has no keyring: the account's password comes from its command, which the question
// whether passwords are missing does not run.
TEST_F(AccountPasswordCommand, StandsInForAMissingKeyringEntry) {
    // The marker file is created only when the command runs. It shows that somePasswordsMissing
    // does not run the command and that password() does.
    const QString marker = myDir.filePath(QStringLiteral("ran"));
    const auto withCommand = addAccount("alice", "pop.example.com");
    PasswordCommands::setCommand(withCommand->accountID(),
                                 "sh -c 'touch \"" + marker.toStdString() + "\"; echo from-cmd'");
    EXPECT_FALSE(accounts()->somePasswordsMissing());
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(withCommand->password(), "from-cmd");
    EXPECT_TRUE(QFile::exists(marker));

    // bob has neither a keyring entry nor a command, so a password counts as missing and
    // password() gives an empty string.
    const auto without = addAccount("bob", "pop.example.com");
    EXPECT_TRUE(accounts()->somePasswordsMissing());
    EXPECT_EQ(without->password(), "");
    EXPECT_EQ(PasswordCommands::commandOf(without->accountID()), "");
}

} // namespace
