// Test support for kestrixctl's program tests: a home of the test's own, the database files in
// it, and accounts and messages put there the way the programs would.
#pragma once

#include "tests/agent/agentprocess.h"
#include "tests/ctl/ctlprocess.h"
#include "tests/support/keyring.h"

#include <QTemporaryDir>

namespace CtlTest {

class CtlFixture : public ::testing::Test {
protected:
    [[nodiscard]] QString dataFile(const char* name) const {
        return myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/") + QLatin1String(name);
    }
    [[nodiscard]] QString emailFile() const { return dataFile("Kestrix Email.db"); }
    [[nodiscard]] QString accountsFile() const { return dataFile("Email Accounts.db"); }
    [[nodiscard]] QProcessEnvironment noKeyring() const {
        return KestrixTest::environmentWithoutKeyring(myNoKeyring);
    }

    // An account whose password comes from the command; its id.
    std::int64_t addAccount(const QString& user, int port, const QString& passwordCommand,
                            const QProcessEnvironment& environment) {
        const CtlRun run =
            ctl({"accounts", "add", "--protocol", "pop3", "--server", "127.0.0.1", "--port",
                 QString::number(port), "--user", user, "--password-command", passwordCommand},
                {}, environment);
        EXPECT_EQ(run.code, 0) << describe(run);
        return lastAccountID();
    }
    [[nodiscard]] std::int64_t lastAccountID() const {
        const auto ids =
            KestrixTest::pairs(accountsFile(), "SELECT max(accountid), 0 FROM Accounts");
        return ids.empty() ? 0 : std::stoll(ids.front().substr(0, ids.front().find('=')));
    }
    // A stored message; its id.
    std::int64_t addMessage(std::int64_t account, const std::string& subject, int status,
                            int folder, const std::string& downloaded = "2026-01-02 03:04:05") {
        // The values come from the tests themselves.
        KestrixTest::execute(emailFile(),
                             "INSERT INTO email (accountid, fromF, subjectF, toF, status, folder, "
                             "score, downloaded, uid) VALUES (" +
                                 std::to_string(account) + ", 'sender@example.com', '" + subject +
                                 "', 'me@example.com', " + std::to_string(status) + ", " +
                                 std::to_string(folder) + ", 50, '" + downloaded + "', 'uid-" +
                                 subject + "')");
        const auto ids = KestrixTest::pairs(emailFile(), "SELECT max(emailid), 0 FROM email");
        return std::stoll(ids.front().substr(0, ids.front().find('=')));
    }

    KestrixTest::ScopedXdgHome myHome;
    QTemporaryDir myNoKeyring;
};

} // namespace CtlTest
