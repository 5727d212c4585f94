// The password store against a real GNOME Keyring in a private D-Bus session, looked at from
// outside with secret-tool, and without any keyring at all.
#include "retrieval/password.h"
#include "tests/support/keyring.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using KestrixTest::filesContaining;
using KestrixTest::PrivateKeyring;
using KestrixTest::ProgramRun;
using KestrixTest::runProgram;

namespace {

const OVVariant kTrue(true);
const OVVariant kFalse(false);

// secret-tool, a client of its own, on the item under the key. QtKeychain keeps the service in
// the attribute "server" and the key in "user" (its schema "org.qt.keychain" adds "type" =
// "plaintext").
ProgramRun secretTool(const QStringList& command, const QString& key) {
    return runProgram(QStringLiteral("secret-tool"),
                      command + QStringList{QStringLiteral("server"), QStringLiteral("Kestrix"),
                                            QStringLiteral("user"), key});
}

// The secret under the key (exit code 0), or exit code 1 when there is none.
ProgramRun lookUp(const QString& key) {
    return secretTool({QStringLiteral("lookup")}, key);
}

// Every attribute and secret of the items under the key, as secret-tool prints them.
QByteArray itemsUnder(const QString& key) {
    const ProgramRun search = secretTool({QStringLiteral("search"), QStringLiteral("--all")}, key);
    return search.output + search.errors;
}

class PasswordInKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        theKeyring = std::make_unique<PrivateKeyring>();
        std::cout << theKeyring->report().toStdString();
    }
    static void TearDownTestSuite() { theKeyring.reset(); }
    void SetUp() override {
        ASSERT_TRUE(theKeyring->running()) << theKeyring->report().toStdString();
    }

    static std::unique_ptr<PrivateKeyring> theKeyring;
};
std::unique_ptr<PrivateKeyring> PasswordInKeyring::theKeyring;

TEST_F(PasswordInKeyring, SavedPasswordStandsInTheKeyringAndReadsBack) {
    const std::string secret = "s3cret w\xc3\xb6rd \"'%";
    OVPassword saved("Alice@Example.com", "Mail.Example.com", "imap");
    EXPECT_TRUE(saved.IsInKeychain().isNull());
    saved.setPassword(secret);
    EXPECT_EQ(saved.IsInKeychain(), kTrue);

    const QString key = QStringLiteral("imap://alice%40example.com@mail.example.com");
    EXPECT_EQ(saved.keychainKey(), key);
    const ProgramRun found = lookUp(key);
    EXPECT_EQ(found.exitCode, 0) << found.errors.toStdString();
    EXPECT_EQ(found.output.toStdString(), secret);
    const QByteArray item = itemsUnder(key);
    EXPECT_TRUE(item.contains("attribute.type = plaintext")) << item.toStdString();
    EXPECT_TRUE(item.contains("schema = org.qt.keychain")) << item.toStdString();

    // Another object for the same account, the names in other letter case, finds it.
    OVPassword reader("alice@example.com", "mail.example.com", "IMAP");
    EXPECT_TRUE(reader.KeychainAvailable());
    EXPECT_TRUE(reader.canReadFromKeychain());
    EXPECT_FALSE(reader.CanWriteToKeychain()); // it holds no password yet
    EXPECT_EQ(reader.Password(), secret);
    EXPECT_EQ(reader.IsInKeychain(), kTrue);
    EXPECT_TRUE(reader.CanWriteToKeychain());

    // The keyring keeps its file encrypted: the secret is in no file in the clear.
    EXPECT_TRUE(filesContaining(theKeyring->home(), QByteArray::fromStdString(secret)).isEmpty());
}

TEST_F(PasswordInKeyring, UpdatingReplacesTheOneItem) {
    OVPassword entry("dave", "pop.example.org", "pop3");
    entry.setPassword("first");
    entry.setPassword("second");
    EXPECT_EQ(entry.IsInKeychain(), kTrue);

    EXPECT_EQ(lookUp(entry.keychainKey()).output, "second");
    EXPECT_EQ(itemsUnder(entry.keychainKey()).count("secret = "), 1);
    EXPECT_EQ(OVPassword("dave", "pop.example.org", "pop3").Password(), "second");
}

TEST_F(PasswordInKeyring, ChangingThePartsOfTheKeyMovesThePassword) {
    struct Case {
        const char* name;
        std::function<void(OVPassword&)> change;
        QString movedTo;
    };
    const std::vector<Case> cases = {
        {"user name", [](OVPassword& p) { p.setUsername("erin2"); },
         QStringLiteral("pop3://erin2@mail.example.com")},
        {"server", [](OVPassword& p) { p.setServer("pop.example.com"); },
         QStringLiteral("pop3://erin@pop.example.com")},
        {"protocol", [](OVPassword& p) { p.setProtocol("imap"); },
         QStringLiteral("imap://erin@mail.example.com")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OVPassword entry("erin", "mail.example.com", "pop3");
        const QString before = entry.keychainKey();
        entry.setPassword(std::string("moved ") + c.name);
        c.change(entry);
        EXPECT_EQ(entry.keychainKey(), c.movedTo);
        EXPECT_EQ(entry.IsInKeychain(), kTrue);
        EXPECT_NE(lookUp(before).exitCode, 0) << "the old item is still there";
        EXPECT_EQ(lookUp(c.movedTo).output.toStdString(), std::string("moved ") + c.name);
        entry.removeFromKeychain();
    }
}

TEST_F(PasswordInKeyring, ChangingOnlyTheLetterCaseWritesNothing) {
    OVPassword entry("frank", "mail.example.com", "smtp");
    entry.setPassword("unchanged");
    ASSERT_EQ(entry.IsInKeychain(), kTrue);
    entry.setUsername("FRANK");
    entry.setServer("Mail.Example.COM");
    entry.setProtocol("SMTP");
    EXPECT_EQ(entry.Username(), "frank");
    EXPECT_EQ(entry.IsInKeychain(), kTrue); // a write or a key change would have reset it
    EXPECT_EQ(itemsUnder(entry.keychainKey()).count("secret = "), 1);
}

TEST_F(PasswordInKeyring, RemovingDeletesTheItem) {
    OVPassword entry("grace", "imap.example.org", "imap");
    entry.setPassword("short-lived");
    ASSERT_EQ(lookUp(entry.keychainKey()).exitCode, 0);
    entry.removeFromKeychain();
    EXPECT_EQ(entry.IsInKeychain(), kFalse);
    EXPECT_NE(lookUp(entry.keychainKey()).exitCode, 0);

    OVPassword reader("grace", "imap.example.org", "imap");
    EXPECT_EQ(reader.Password(), "");
    EXPECT_EQ(reader.IsInKeychain(), kFalse);
}

TEST_F(PasswordInKeyring, UnknownOrIncompleteEntriesReadEmpty) {
    OVPassword unknown("nobody-here", "imap.example.org", "imap");
    EXPECT_EQ(unknown.Password(), "");
    EXPECT_EQ(unknown.IsInKeychain(), kFalse);

    // Without a server there is no key: nothing is written, nothing read, nothing known.
    OVPassword incomplete("heidi", "", "pop3");
    incomplete.setPassword("nowhere");
    EXPECT_TRUE(incomplete.IsInKeychain().isNull());
    EXPECT_FALSE(incomplete.canReadFromKeychain());
    EXPECT_FALSE(incomplete.CanWriteToKeychain());
    EXPECT_EQ(incomplete.Password(), "");
    EXPECT_TRUE(incomplete.IsInKeychain().isNull());
    EXPECT_NE(lookUp(incomplete.keychainKey()).exitCode, 0);
}

// Session threads and the main thread save and read at the same time; each sees its own.
TEST_F(PasswordInKeyring, WorkerThreadsAndTheMainThreadShareTheKeychain) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    auto saveAndReadBack = [](const std::string& user) {
        int good = 0;
        for (int round = 0; round < kRounds; ++round) {
            const std::string secret = user + "-secret-" + std::to_string(round);
            OVPassword writer(user, "imap.example.net", "imap");
            writer.setPassword(secret);
            OVPassword reader(user, "imap.example.net", "imap");
            good += writer.IsInKeychain() == kTrue && reader.Password() == secret;
        }
        return good;
    };
    std::vector<int> results(kThreads);
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i)
        workers.emplace_back(
            [&, i] { results[i] = saveAndReadBack("worker" + std::to_string(i)); });
    const int onMain = saveAndReadBack("main");
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(onMain, kRounds);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], kRounds) << "worker " << i;
        const ProgramRun found = lookUp(QStringLiteral("imap://worker%1@imap.example.net").arg(i));
        EXPECT_EQ(found.output.toStdString(), "worker" + std::to_string(i) + "-secret-4");
    }
}

// --- Without a keyring -------------------------------------------------------------------

// A keychain library keeps the session bus it first connected to for the life of the process,
// so the cases where the keyring is missing or goes away run in processes of their own: each
// test below starts this program again for one disabled test (the child), in the environment
// that test needs, and passes when the child passes.

// Warnings that a keyring is needed; no line may hold the secret.
int keyringWarnings(const KestrixTest::LogCapture& log, const std::string& secret) {
    int warnings = 0;
    for (const auto& line : log.lines()) {
        warnings += line.level == OVException::Warning &&
                    line.message.find("GNOME Keyring, KeePassXC or KWallet") != std::string::npos;
        EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
    return warnings;
}

const std::string kUnkeptSecret = "never-in-the-clear-7Qx";

TEST(PasswordWithoutKeyring, NothingIsKeptAndTheLogSaysWhy) {
    QTemporaryDir dir(QStringLiteral("/tmp/kxnk-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QProcessEnvironment environment = KestrixTest::environmentWithoutKeyring(dir);
    KestrixTest::runDisabledSuiteInChild("DISABLED_PasswordWithoutKeyringChild", environment);
    EXPECT_TRUE(filesContaining(dir.path(), QByteArray::fromStdString(kUnkeptSecret)).isEmpty());
}

TEST(DISABLED_PasswordWithoutKeyringChild, ReadsNothingWritesNothingAndWarnsOnce) {
    KestrixTest::LogCapture log;
    OVPassword entry("ivan", "pop.example.org", "pop3");
    EXPECT_FALSE(entry.KeychainAvailable());
    entry.setPassword(kUnkeptSecret);
    EXPECT_EQ(entry.IsInKeychain(), kFalse);
    EXPECT_FALSE(entry.canReadFromKeychain());
    EXPECT_FALSE(entry.CanWriteToKeychain());

    OVPassword reader("ivan", "pop.example.org", "pop3");
    EXPECT_EQ(reader.Password(), "");
    EXPECT_TRUE(reader.IsInKeychain().isNull()); // nothing could be asked, nothing is known
    std::string fromWorker = "not read";
    std::thread([&] {
        fromWorker = OVPassword("ivan", "pop.example.org", "pop3").Password();
    }).join();
    EXPECT_EQ(fromWorker, "");
    EXPECT_EQ(keyringWarnings(log, kUnkeptSecret), 1);

    for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString path = qEnvironmentVariable(folder);
        EXPECT_TRUE(filesContaining(path, QByteArray::fromStdString(kUnkeptSecret)).isEmpty())
            << folder;
    }
}

// GLib's session-bus connection would end the process with SIGTERM when the bus goes away.
TEST(PasswordWhenTheKeyringGoes, TheProgramLivesOnWithoutIt) {
    KestrixTest::runDisabledSuiteInChild("DISABLED_PasswordWhenTheKeyringGoesChild",
                                         QProcessEnvironment::systemEnvironment());
}

TEST(DISABLED_PasswordWhenTheKeyringGoesChild, LaterCallsFindNoKeychain) {
    KestrixTest::LogCapture log;
    auto keyring = std::make_unique<PrivateKeyring>();
    ASSERT_TRUE(keyring->running()) << keyring->report().toStdString();
    OVPassword entry("judy", "imap.example.org", "imap");
    entry.setPassword("kept until the keyring went");
    ASSERT_EQ(entry.IsInKeychain(), kTrue);

    keyring.reset(); // stops the keyring and its session bus
    OVPassword reader("judy", "imap.example.org", "imap");
    EXPECT_EQ(reader.Password(), "");
    EXPECT_FALSE(reader.KeychainAvailable());
    EXPECT_EQ(keyringWarnings(log, "kept until the keyring went"), 1);
}

// A keyring that comes back on another session bus (a new session, a restarted bus) is found
// again: the keychain does not stay on the connection the old bus closed.
TEST(PasswordWhenTheKeyringGoes, ANewKeyringIsFoundAgain) {
    KestrixTest::runDisabledSuiteInChild("DISABLED_PasswordWhenTheKeyringComesBackChild",
                                         QProcessEnvironment::systemEnvironment());
}

TEST(DISABLED_PasswordWhenTheKeyringComesBackChild, LaterCallsUseTheNewKeyring) {
    auto keyring = std::make_unique<PrivateKeyring>();
    ASSERT_TRUE(keyring->running()) << keyring->report().toStdString();
    OVPassword entry("judy", "imap.example.org", "imap");
    entry.setPassword("in the first keyring");
    ASSERT_EQ(entry.IsInKeychain(), kTrue);

    keyring.reset();
    keyring = std::make_unique<PrivateKeyring>();
    ASSERT_TRUE(keyring->running()) << keyring->report().toStdString();
    OVPassword again("judy", "imap.example.org", "imap");
    EXPECT_EQ(again.Password(), "");
    EXPECT_TRUE(again.KeychainAvailable());
    again.setPassword("in the second keyring");
    EXPECT_EQ(again.IsInKeychain(), kTrue);
    EXPECT_EQ(OVPassword("judy", "imap.example.org", "imap").Password(), "in the second keyring");
    EXPECT_EQ(lookUp(again.keychainKey()).output, "in the second keyring");
}

} // namespace
