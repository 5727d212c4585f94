// The local POP3 server bound to real accounts and a real mail store: the log-in by
// "user%server" and the stored password (in a private GNOME Keyring), or by the real server
// when no password is stored; the listing after the account's fetch; RETR's source with the
// report headers; and what QUIT writes: retrieved and deliver of the collected messages, the
// UID rows of the deleted ones, and the deletions passed on to the fetch.
//
// The keychain library keeps the session bus it first reached for the life of the process, so
// each suite runs in a child process of its own (a disabled suite run by name), in the
// environment it needs.
#include "localmail/pop3listener.h"
#include "localmail/popaccount.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/mailview.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "retrieval/accountmodels.h"
#include "retrieval/uids.h"
#include "startup/programdata.h"
#include "tests/support/datafixture.h"
#include "tests/support/keyring.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace {

using Event = KXProxyFetch::Event;
using namespace std::chrono_literals;

// The account's fetch as a test plays it: it answers each fetch as told, and remembers.
class FakeFetch : public KXProxyFetch {
public:
    // AcceptAndStop and Refuse report inside fetch itself, before it returns; Silent reports
    // nothing, leaving the test to send events through tell.
    enum class Answer { AcceptAndStop, Refuse, Silent };

    // When set, a log-in with no stored password is refused without fetch being called, as
    // TheSentPasswordServesOneFetch checks.
    bool isFetching(const AccountRecordPtr&) override {
        std::lock_guard guard(myLock);
        return fetching;
    }
    // Every call is recorded, refused ones too, with nullopt when the session passes no password;
    // the listener runs while myLock is held, so it must not call back into this object, and it is
    // kept as last for tell.
    void fetch(const AccountRecordPtr& account, std::optional<std::string> password,
               Listener listener) override {
        std::lock_guard guard(myLock);
        accounts.push_back(account->accountID());
        passwords.push_back(std::move(password));
        if (answer == Answer::AcceptAndStop) {
            listener(Event::LoggedOn);
            listener(Event::Stopped);
        } else if (answer == Answer::Refuse) {
            listener(Event::LogOnRefused);
            listener(Event::Stopped);
        }
        last = std::move(listener);
    }
    // Each call appends one UID list, so the entries count the QUITs that passed deletions on.
    void deleteNow(const AccountRecordPtr&, const std::vector<std::string>& uids) override {
        std::lock_guard guard(myLock);
        deleted.push_back(uids);
    }
    // The listener is copied under the lock and called outside it, so the test thread can report
    // an event while another thread sits blocked in PASS waiting for it.
    void tell(Event event) {
        Listener listener;
        {
            std::lock_guard guard(myLock);
            listener = last;
        }
        listener(event);
    }

    // Guards the records, since fetch can run on a thread started through std::async while the
    // test thread reads them.
    std::mutex myLock;
    Answer answer = Answer::AcceptAndStop;
    bool fetching = false;
    std::vector<std::int64_t> accounts;
    std::vector<std::optional<std::string>> passwords;
    std::vector<std::vector<std::string>> deleted;
    Listener last;
};

class PopAccountFixture : public KestrixTest::FreshDataTest {
protected:
    // The program's data in files of this test's own.
    void open() override {
        // Both XDG variables point into this test's own folder, and are set first so that
        // ProgramData::open finds them.
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            qputenv(variable, myDir.filePath(QString::fromLatin1(variable)).toUtf8());
        ProgramData::open();
    }

    static AccountRecordPtr addAccount(const std::string& user, const std::string& server,
                                       const std::string& password, int ssl = 0) {
        // The record is saved before the password is set and saved again after; an empty password
        // sets none, so such an account has no stored password.
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setUsername(user);
        account->setMailserver(server);
        account->setProxied(true);
        account->setSsl(ssl);
        account->save();
        if (!password.empty())
            account->setPassword(password);
        account->save();
        return account;
    }
    // A filtered message of the account, with its UID row.
    static std::int64_t addMessage(std::int64_t account, const std::string& uid, bool deliver) {
        // The 50 passed here is what the listing reports for each message, not the text's length:
        // two deliverable messages make STAT say 2 100. The body's "." line exercises dot stuffing
        // in RETR.
        const EmailRecordCorePtr record = EmailTable::registered()->newCollectedRecord(
            "Subject: " + uid + "\r\n\r\n.\r\nbody of " + uid + "\r\n", uid, 50, 1);
        record->setAccountID(account);
        record->setStatus(MessageTypes::DefiniteGood);
        record->setFolder(MailFolders::Mailbox);
        // Only messages with deliver set are offered: a message added with false is never listed.
        record->setDeliver(deliver);
        record->save();
        // The UID row is what QUIT later marks as scheduled for deletion.
        uidRows()->recordOrNew(uid, account)->save();
        return record->id();
    }
    static KXUIDsTablePtr uidRows() {
        return std::dynamic_pointer_cast<KXUIDsModel>(CoreModels::UIDsModel())->Table();
    }
    static MailSummary summary(std::int64_t id) {
        return EmailTableView::registered()->message(id).value();
    }

    std::shared_ptr<KXPOPServerLocalInfo> session(double scale = 0.01) {
        // A new session per log-in, all sharing the one FakeFetch; at 0.01 the listing waits at
        // most 150 ms, at 1.0 the full 15 s.
        return std::make_shared<KXPOPServerLocalInfo>(fetch, OVLocalPopTiming{OVMailTiming{scale}});
    }
    // The answer to PASS after USER.
    static std::string logIn(KXPOPServerLocalInfo& info, const std::string& user,
                             const std::string& password) {
        (void)info.getResponse("USER " + user);
        // USER's reply is dropped; PASS decides, so its text is what tests compare with kAccepted
        // or kRefused.
        return info.getResponse("PASS " + password).text;
    }

    std::shared_ptr<FakeFetch> fetch = std::make_shared<FakeFetch>();
};

const std::string kAccepted = "+OK Password accepted\r\n";
const std::string kRefused = "-ERR Username or password not recognized\r\n";

// --- With a keyring: the stored password ------------------------------------------------------

TEST(PopAccountInKeyring, LogsInListsServesAndMarks) {
    // A suite whose name starts with DISABLED_ is skipped in a normal run; this test runs it by
    // name in a child process, so the keyring's session bus is held only by that child.
    KestrixTest::runDisabledSuiteInChild("DISABLED_PopAccountInKeyring",
                                         QProcessEnvironment::systemEnvironment());
}

class DISABLED_PopAccountInKeyring : public PopAccountFixture {
protected:
    static void SetUpTestSuite() {
        // One private keyring serves the whole suite and is stopped after it; a keyring that fails
        // to start stops the suite with its report.
        keyring = std::make_unique<KestrixTest::PrivateKeyring>();
        ASSERT_TRUE(keyring->running()) << keyring->report().toStdString();
    }
    static void TearDownTestSuite() { keyring.reset(); }
    void SetUp() override {
        PopAccountFixture::SetUp();
        // alice's password is stored; of her three messages uid-1 and uid-2 are to be delivered
        // and uid-3 is not.
        alice = addAccount("alice", "127.0.0.1", "s3cret pass");
        first = addMessage(alice->accountID(), "uid-1", true);
        second = addMessage(alice->accountID(), "uid-2", true);
        kept = addMessage(alice->accountID(), "uid-3", false);
    }

    static inline std::unique_ptr<KestrixTest::PrivateKeyring> keyring;
    AccountRecordPtr alice;
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::int64_t kept = 0;
};

TEST_F(DISABLED_PopAccountInKeyring, LogInTable) {
    // A user whose own name holds a %, to show the log-in name is split at its last %.
    addAccount("a%b", "host", "other");
    struct Case {
        const char* user;
        const char* password;
        bool valid;
    };
    // User and password must match exactly, case and trailing space included; name%server needs
    // both parts, and the server must be the account's own.
    for (const Case& c : std::vector<Case>{
             {"alice%127.0.0.1", "s3cret pass", true},
             {"alice%127.0.0.1", "s3cret", false},
             {"alice%127.0.0.1", "S3CRET PASS", false},
             {"alice%127.0.0.1", "s3cret pass ", false},
             {"Alice%127.0.0.1", "s3cret pass", false},
             {"alice%mail.example.org", "s3cret pass", false},
             {"alice", "s3cret pass", false},
             {"alice%", "s3cret pass", false},
             {"%127.0.0.1", "s3cret pass", false},
             {"a%b%host", "other", true},
             {"b%host", "other", false},
         }) {
        const auto info = session();
        EXPECT_EQ(logIn(*info, c.user, c.password), c.valid ? kAccepted : kRefused)
            << c.user << " / " << c.password;
        if (c.valid) {
            EXPECT_EQ(info->Server, std::string(c.user).substr(std::string(c.user).rfind('%') + 1));
        }
    }
    // Every valid log-in fetched its account with the stored password.
    EXPECT_EQ(fetch->passwords, (std::vector<std::optional<std::string>>(2)));
}

TEST_F(DISABLED_PopAccountInKeyring, TheListingWaitsForTheFetchToStop) {
    fetch->answer = FakeFetch::Answer::Silent;
    const auto info = session(1.0); // the full fifteen seconds
    (void)info->getResponse("USER alice%127.0.0.1");
    // PASS runs on another thread because it blocks until the fetch stops; LoggedOn alone does not
    // end the wait, only Stopped does.
    auto pass =
        std::async(std::launch::async, [&] { return info->getResponse("PASS s3cret pass"); });
    EXPECT_EQ(pass.wait_for(200ms), std::future_status::timeout);
    fetch->tell(Event::LoggedOn);
    EXPECT_EQ(pass.wait_for(200ms), std::future_status::timeout);
    fetch->tell(Event::Stopped);
    ASSERT_EQ(pass.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pass.get().text, kAccepted);
    // Two deliverable messages at 50 each; uid-3 is left out.
    EXPECT_EQ(info->getResponse("STAT").text, "+OK 2 100\r\n");
}

TEST_F(DISABLED_PopAccountInKeyring, TheListingWaitsNoLongerThanItsTime) {
    fetch->answer = FakeFetch::Answer::Silent;
    const auto info = session(0.02); // 300 ms
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(logIn(*info, "alice%127.0.0.1", "s3cret pass"), kAccepted);
    // With no event at all, PASS still accepts once 15 s times 0.02 = 300 ms have passed, and the
    // listing then holds the stored messages.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(info->MessageCount(), 2u);
}

TEST_F(DISABLED_PopAccountInKeyring, ASecuredAccountListsAtOnceAndAStopEndsTheWait) {
    fetch->answer = FakeFetch::Answer::Silent;
    addAccount("carol", "127.0.0.1", "pw", 1);
    const auto secured = session(1.0);
    // carol's account has ssl set, so her log-in is accepted at once even though the fetch stays
    // silent and the scale would allow 15 s.
    EXPECT_EQ(logIn(*secured, "carol%127.0.0.1", "pw"), kAccepted);

    const auto info = session(1.0);
    (void)info->getResponse("USER alice%127.0.0.1");
    auto pass =
        std::async(std::launch::async, [&] { return info->getResponse("PASS s3cret pass"); });
    EXPECT_EQ(pass.wait_for(100ms), std::future_status::timeout);
    // stop() called from this thread ends the wait of the PASS on the other thread long before its
    // 15 s.
    info->stop();
    EXPECT_EQ(pass.wait_for(2s), std::future_status::ready);
}

TEST_F(DISABLED_PopAccountInKeyring, RetrServesTheSourceWithTheReportHeaders) {
    const auto info = session();
    ASSERT_EQ(logIn(*info, "alice%127.0.0.1", "s3cret pass"), kAccepted);
    // UIDL lists only the two deliverable messages, numbered from 1.
    EXPECT_EQ(info->getResponse("UIDL").text, "+OK \r\n1 uid-1\r\n2 uid-2\r\n.\r\n");
    const std::string source = EmailTableView::registered()->servedSource(first).value();
    ASSERT_NE(source.find("X-Kestrix-Status: "), std::string::npos);
    const std::string retr = info->getResponse("RETR 1").text;
    // The served source carries the report header right after Subject, and RETR doubles the body's
    // leading dot.
    EXPECT_TRUE(retr.starts_with("+OK \r\nSubject: uid-1\r\nX-Kestrix-Status: ")) << retr;
    EXPECT_TRUE(retr.ends_with("\r\n\r\n..\r\nbody of uid-1\r\n.\r\n")) << retr;
}

TEST_F(DISABLED_PopAccountInKeyring, QuitMarksTheCollectedAndSchedulesTheDeleted) {
    const auto info = session();
    ASSERT_EQ(logIn(*info, "alice%127.0.0.1", "s3cret pass"), kAccepted);
    ASSERT_TRUE(info->getResponse("RETR 1").text.starts_with("+OK"));
    ASSERT_EQ(info->getResponse("DELE 2").text, "+OK Scheduled deletion\r\n");
    // Nothing changes before QUIT.
    EXPECT_TRUE(summary(first).deliver);
    EXPECT_FALSE(uidRows()->Record_("uid-2", alice->accountID())->scheduledForDeletion());
    ASSERT_EQ(info->getResponse("QUIT").text, "+OK Vale\r\n");
    for (const std::int64_t id : {first, second}) {
        // After QUIT both the retrieved message and the deleted one are marked retrieved and no
        // longer to be delivered.
        EXPECT_TRUE(summary(id).retrieved) << id;
        EXPECT_FALSE(summary(id).deliver) << id;
    }
    // uid-3 was never offered, so QUIT leaves it as it was.
    EXPECT_FALSE(summary(kept).retrieved);
    EXPECT_FALSE(uidRows()->Record_("uid-1", alice->accountID())->scheduledForDeletion());
    EXPECT_TRUE(uidRows()->Record_("uid-2", alice->accountID())->scheduledForDeletion());
    // Only the deleted uid-2 is scheduled, and its UID reaches deleteNow in one call.
    EXPECT_EQ(fetch->deleted, (std::vector<std::vector<std::string>>{{"uid-2"}}));

    // Nothing is offered twice.
    const auto next = session();
    ASSERT_EQ(logIn(*next, "alice%127.0.0.1", "s3cret pass"), kAccepted);
    // The next session lists nothing, since no message left is to be delivered.
    EXPECT_EQ(next->getResponse("STAT").text, "+OK 0 0\r\n");
}

TEST_F(DISABLED_PopAccountInKeyring, RsetAndAGoneRecordLeaveEverythingAsItWas) {
    const auto info = session();
    ASSERT_EQ(logIn(*info, "alice%127.0.0.1", "s3cret pass"), kAccepted);
    ASSERT_EQ(info->getResponse("DELE 1").text, "+OK Scheduled deletion\r\n");
    ASSERT_EQ(info->getResponse("RSET").text, "+OK Cancelled deletions\r\n");
    // Deleting message two's record after the listing makes RETR 2 report it missing instead of
    // serving it.
    EmailTable::registered()->record(second)->deleteRecord();
    EXPECT_EQ(info->getResponse("RETR 2").text, "-ERR No such message\r\n");
    ASSERT_EQ(info->getResponse("QUIT").text, "+OK Vale\r\n");
    // Nothing was retrieved and RSET cleared the only deletion, so QUIT changes no message, UID
    // row or fetch.
    EXPECT_TRUE(summary(first).deliver);
    EXPECT_FALSE(summary(first).retrieved);
    EXPECT_TRUE(uidRows()->UIDsToDelete(alice->accountID()).empty());
    EXPECT_TRUE(fetch->deleted.empty());
}

// --- Without a keyring: the real server judges the password ---------------------------------

TEST(PopAccountWithoutKeyring, TheRealServerJudgesThePassword) {
    // The folder must outlive the child, whose environment built from it has no keyring.
    QTemporaryDir folder;
    KestrixTest::runDisabledSuiteInChild("DISABLED_PopAccountWithoutKeyring",
                                         KestrixTest::environmentWithoutKeyring(folder));
}

class DISABLED_PopAccountWithoutKeyring : public PopAccountFixture {};

TEST_F(DISABLED_PopAccountWithoutKeyring, TheSentPasswordServesOneFetch) {
    const AccountRecordPtr alice = addAccount("alice", "127.0.0.1", "");
    ASSERT_TRUE(alice->password().empty());
    addMessage(alice->accountID(), "uid-1", true);

    const auto accepted = session();
    // With no stored password the sent one goes to the fetch, and the log-in is accepted because
    // the fetch reports LoggedOn.
    EXPECT_EQ(logIn(*accepted, "alice%127.0.0.1", "sent pass"), kAccepted);
    EXPECT_EQ(accepted->MessageCount(), 1u);
    EXPECT_EQ(fetch->passwords, (std::vector<std::optional<std::string>>{"sent pass"}));
    // The password that served the fetch is not kept on the account.
    EXPECT_TRUE(alice->password().empty());

    fetch->answer = FakeFetch::Answer::Refuse;
    // The fetch was still asked and answered LogOnRefused, so a second password is recorded and
    // the log-in refused.
    EXPECT_EQ(logIn(*session(), "alice%127.0.0.1", "wrong"), kRefused);
    EXPECT_EQ(fetch->passwords.size(), 2u);

    // A fetch under way uses its own password: this one cannot be checked.
    fetch->answer = FakeFetch::Answer::AcceptAndStop;
    fetch->fetching = true;
    // No fetch is started to check the password, so the log-in is refused and nothing new is
    // recorded.
    EXPECT_EQ(logIn(*session(), "alice%127.0.0.1", "sent pass"), kRefused);
    EXPECT_EQ(fetch->passwords.size(), 2u);

    // No fetch to ask: no log-in; an empty password never.
    fetch->fetching = false;
    EXPECT_EQ(logIn(*session(), "alice%127.0.0.1", ""), kRefused);
    const auto withoutFetch =
        std::make_shared<KXPOPServerLocalInfo>(nullptr, OVLocalPopTiming{OVMailTiming{0.01}});
    EXPECT_EQ(logIn(*withoutFetch, "alice%127.0.0.1", "sent pass"), kRefused);
}

// An OAuth2 account has no password an e-mail program could give: refused before anything is
// asked (without a keyring the old way ended in the keychain's "sign in again").
TEST_F(DISABLED_PopAccountWithoutKeyring, AnAccountThatSignsInWithOAuth2IsRefusedWithAReason) {
    const AccountRecordPtr alice = addAccount("alice", "127.0.0.1", "");
    alice->setSignInProvider("google");
    addMessage(alice->accountID(), "uid-1", true);
    const KestrixTest::LogCapture log;
    // The log-in is refused before any fetch is asked; the log names the account as user@server
    // once and never suggests signing in again.
    EXPECT_EQ(logIn(*session(), "alice%127.0.0.1", "sent pass"), kRefused);
    EXPECT_TRUE(fetch->passwords.empty());
    EXPECT_EQ(log.count("signs in with OAuth2"), 1);
    EXPECT_EQ(log.count("alice@127.0.0.1"), 1);
    EXPECT_EQ(log.count("Sign in again"), 0);
}

TEST_F(DISABLED_PopAccountWithoutKeyring, NoAnswerFromTheServerRefusesInTime) {
    addAccount("alice", "127.0.0.1", "");
    fetch->answer = FakeFetch::Answer::Silent;
    // A silent fetch gives nothing to accept, so the log-in is refused; the small scale keeps the
    // wait short.
    EXPECT_EQ(logIn(*session(0.02), "alice%127.0.0.1", "sent pass"), kRefused);
}

// --- The port ---------------------------------------------------------------------------------

class ListenerPort : public PopAccountFixture {};

TEST_F(ListenerPort, IsTheSettingOrElse5033) {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    // With no port setting stored, the port is 5033.
    EXPECT_EQ(KXPOPClientListener::configuredPort(), 5033); // the first-run default
    for (const auto& [value, port] : std::vector<std::pair<OVVariant, int>>{
             {"6110", 6110}, {OVVariant(7000), 7000}, {"0", 5033}, {"70000", 5033}, {"x", 5033}}) {
        settings->setValue(std::string(SettingsKeys::POPProxyPort), value);
        EXPECT_EQ(KXPOPClientListener::configuredPort(), port) << value.toString();
    }
}

// --- Pieces ---------------------------------------------------------------------------------

TEST(PopAccountPieces, LogInNames) {
    const auto split = [](std::string_view name) {
        const auto parts = KXPOPServerLocalInfo::splitLogInName(name);
        return parts ? parts->user + " | " + parts->server : std::string("none");
    };
    EXPECT_EQ(split("joe%mailhost"), "joe | mailhost");
    // The split is at the last %, so the user part may hold % or @.
    EXPECT_EQ(split("a%b%host"), "a%b | host");
    EXPECT_EQ(split("alice@example.org%mail.example.org"), "alice@example.org | mail.example.org");
    // A name without a %, or with an empty part on either side of it, gives none.
    for (const char* bad : {"joe", "joe%", "%host", "", "%"})
        EXPECT_EQ(split(bad), "none") << bad;
}

TEST(PopAccountPieces, PasswordsCompareExactly) {
    EXPECT_TRUE(kxSamePassword("s3cret", "s3cret"));
    for (const char* other : {"S3cret", "s3cre", "s3crett", "", "s3cret "})
        EXPECT_FALSE(kxSamePassword(other, "s3cret")) << other;
    // Two empty passwords never match, so an empty stored password cannot be used to log in.
    EXPECT_FALSE(kxSamePassword("", ""));
    EXPECT_FALSE(kxSamePassword("x", ""));
}

} // namespace
