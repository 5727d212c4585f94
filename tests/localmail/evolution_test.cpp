// The shipped Evolution script against Evolution's real account registry
// (evolution-source-registry), which the private session bus of a test keyring starts on
// demand. The accounts (two POP3, one IMAP, one for sending only) are committed through the
// registry, as Evolution's own account editor does.
#include "localmail/mailclient.h"
#include "tests/localmail/mailprogram.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/keyring.h"
#include "tests/support/waitfor.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <map>

namespace {

using KestrixTest::readFile;

constexpr const char* kRegistry = R"(
import sys
import gi
gi.require_version("EDataServer", "1.2")
from gi.repository import EDataServer as E
registry = E.SourceRegistry.new_sync(None)
)";

// Commits the accounts and prints "name uid" for each.
constexpr const char* kCommitAccounts = R"(
def add(name, backend, host, port, user, security):
    source = E.Source.new(None, None)
    source.set_display_name(name)
    source.get_extension(E.SOURCE_EXTENSION_MAIL_ACCOUNT).set_backend_name(backend)
    auth = source.get_extension(E.SOURCE_EXTENSION_AUTHENTICATION)
    auth.set_host(host)
    auth.set_port(port)
    auth.set_user(user)
    source.get_extension(E.SOURCE_EXTENSION_SECURITY).set_method(security)
    registry.commit_source_sync(source, None)
    print(name, source.get_uid())
add("Work", "pop", "pop.example.org", 995, "alice", "ssl-on-alternate-port")
add("Old", "pop", "mail.example.net", 0, "bob", "none")
add("Home", "imapx", "imap.example.org", 993, "alice", "ssl-on-alternate-port")
add("Sending", "none", "", 0, "alice", "none")
)";

// Prints the password stored for the source named by the first argument.
constexpr const char* kLookUpPassword = R"(
print(registry.ref_source(sys.argv[1]).lookup_password_sync(None).out_password or "")
)";

QByteArray python(const char* code, const QStringList& arguments = {}) {
    const KestrixTest::ProgramRun run = KestrixTest::runProgram(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral("-c"), QString::fromUtf8(kRegistry) + QString::fromUtf8(code)} +
            arguments);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    return run.output;
}

class Evolution : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(QStringLiteral("/usr/libexec/evolution-source-registry")))
            GTEST_SKIP() << "evolution-data-server is not installed";
        ASSERT_TRUE(keyring.running()) << keyring.report().toStdString();
        for (const QByteArray& line : python(kCommitAccounts).split('\n'))
            if (const QList<QByteArray> parts = line.split(' '); parts.size() == 2)
                uids[parts[0].toStdString()] = parts[1].toStdString();
        ASSERT_EQ(uids.size(), 4u);
    }

    [[nodiscard]] QByteArray sourceFile(const std::string& name) const {
        return readFile(keyring.home() + QStringLiteral("/.config/evolution/sources/") +
                        QString::fromStdString(uids.at(name)) + QStringLiteral(".source"));
    }
    // The registry service writes a source's file after it has answered the change: wait for the
    // bytes (a bound for a loaded machine, not a speed target).
    [[nodiscard]] bool sourceFileBecomes(const std::string& name, const QByteArray& bytes) const {
        return KestrixTest::waitFor([&] { return sourceFile(name) == bytes; }, 10000);
    }
    [[nodiscard]] MailClientAccount account(const std::string& name) const {
        return KestrixTest::accountWithID(uids.at(name));
    }
    [[nodiscard]] static std::vector<std::string> listed() {
        MailClientAS client("Evolution");
        return KestrixTest::listedAccounts(client);
    }

    KestrixTest::MailProgramHome home;
    KestrixTest::PrivateKeyring keyring;
    std::map<std::string, std::string> uids;
};

TEST_F(Evolution, ListsThePop3AndImapAccountsOfTheRegistry) {
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "IMAP\tHome\timap.example.org\t993\talice\t" + uids["Home"],
                            "POP3\tOld\tmail.example.net\t110\tbob\t" + uids["Old"],
                            "POP3\tWork\tpop.example.org\t995\talice\t" + uids["Work"],
                        }));
    EXPECT_TRUE(MailClientAS("Evolution").needsPasswordResupplied());
}

TEST_F(Evolution, SwitchesThroughTheRegistryAndBackToTheSameBytes) {
    const QByteArray fixture = sourceFile("Work");
    ASSERT_FALSE(fixture.isEmpty());
    MailClientAS client("Evolution");
    MailClientAccount work = account("Work");
    ASSERT_TRUE(client.enableProxy(work, 5033));
    EXPECT_EQ(work.port, 995);
    QByteArray expected = fixture;
    expected.replace("Host=pop.example.org\n", "Host=localhost\n")
        .replace("Port=995\n", "Port=5033\n")
        .replace("User=alice\n", "User=alice%pop.example.org\n")
        .replace("Method=ssl-on-alternate-port\n", "Method=none\n");
    EXPECT_TRUE(sourceFileBecomes("Work", expected)) << sourceFile("Work").toStdString();
    EXPECT_EQ(listed()[2], "POP3\tWork\tlocalhost\t5033\talice%pop.example.org\t" + uids["Work"]);

    MailClientAccount again = account("Work");
    ASSERT_TRUE(client.enableProxy(again, 5033));
    EXPECT_EQ(again.port, 995);
    // The registry answers with what it holds at once; the file may follow later.
    EXPECT_EQ(listed()[2], "POP3\tWork\tlocalhost\t5033\talice%pop.example.org\t" + uids["Work"])
        << "a second switch nests nothing";

    EXPECT_TRUE(client.disableProxy(work, 995));
    EXPECT_TRUE(sourceFileBecomes("Work", fixture)) << sourceFile("Work").toStdString();

    const QByteArray imap = sourceFile("Home");
    MailClientAccount home = account("Home");
    EXPECT_FALSE(client.enableProxy(home, 5033));
    EXPECT_EQ(sourceFile("Home"), imap);
}

TEST_F(Evolution, SetPasswordStoresTheSecretForTheSourceWithoutACommandLineSeeingIt) {
    // Unique, so that no other program's command line can hold it by chance.
    const std::string secret =
        "s3cret " + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    MailClientAS("Evolution").setPassword(uids["Work"], secret);
    EXPECT_EQ(python(kLookUpPassword, {QString::fromStdString(uids["Work"])}).trimmed(),
              QByteArray::fromStdString(secret));
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        EXPECT_FALSE(readFile(QStringLiteral("/proc/%1/cmdline").arg(pid))
                         .contains(QByteArray::fromStdString(secret)))
            << "process " << pid.toStdString();
}

} // namespace
