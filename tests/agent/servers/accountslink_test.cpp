// The real agent fetches from Dovecot for its desktop: the accounts' events reach the desktop
// with the watcher as their "broadcaster" and the account's "recordID", a wrong password comes
// as "haserror" with its "errornumber", and a status request tells the same afterwards.
#include "model/settings.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"
#include "tests/agent/servers/agentservers.h"
#include "tests/support/dovecot.h"
#include "tests/support/testca.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using KestrixTest::named;

// Fixture that runs the real agent against a Dovecot POP3 server. Alice and bob both have the
// password "secret", so the test can make one account sign in and one fail.
class AccountsLinkTest : public KestrixTest::AgentServersTest {
protected:
    void SetUp() override {
        AgentServersTest::SetUp();
        // Dovecot offers STARTTLS with the test authority's certificate.
        setSetting(SettingsKeys::CAFile, KestrixTest::testCaCertificate().toStdString());
    }
    std::int64_t addAccount(const std::string& user, const std::string& password) const {
        const auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setUsername(user);
        account->setMailserver("127.0.0.1");
        account->setOriginalPort(dovecot.pop3Port());
        account->setUseCustomPort(true);
        account->setEnabled(true);
        account->save();
        // The password is set after the first save, once the record has been stored and has an id,
        // and is then saved again.
        account->setPassword(password);
        account->save();
        return account->id();
    }
    // The events of the name for the account.
    [[nodiscard]] std::vector<OVEvent> of(const std::string& name, std::int64_t account) const {
        // Keeps only the desktop's events with this name whose recordID is the account, so events
        // from the two accounts are told apart.
        std::vector<OVEvent> out;
        for (OVEvent& event : named(*myDesktop, name)) {
            if (event.getNamedParameter("recordID").toInt64() == account)
                out.push_back(std::move(event));
        }
        return out;
    }

    KestrixTest::TestDovecot dovecot{
        {{QStringLiteral("alice"), "secret"}, {QStringLiteral("bob"), "secret"}}};
};

TEST_F(AccountsLinkTest, FetchEventsNameTheirAccountAndAWrongPasswordItsError) {
    ASSERT_TRUE(dovecot.running()) << dovecot.report().toStdString();
    // The message is delivered before the agent starts, so the good account has exactly one
    // message to fetch.
    ASSERT_TRUE(dovecot.deliver("alice", {"From: a@example.net\r\nSubject: hi\r\n\r\nhello\r\n"}));
    const std::int64_t good = addAccount("alice", "secret");
    const std::int64_t wrong = addAccount("bob", "not the password");
    ASSERT_TRUE(startAgent());
    myDesktop->send("NetworkEvent\tevent\ts:startFetching");
    // Each session ends with one plain "fetchStopped" (no "hasError").
    const auto ended = [this](std::int64_t account) {
        const auto stops = of("fetchStopped", account);
        return std::any_of(stops.begin(), stops.end(), [](const OVEvent& event) {
            return !event.hasNamedParameter("hasError");
        });
    };
    // The wait ends only when both accounts have finished a session. On a timeout, the agent's log
    // is printed.
    ASSERT_TRUE(eventually([&] { return ended(good) && ended(wrong); })) << agentLog();

    std::set<std::string> names;
    // Every fetch event, whatever its name, must carry the watcher as broadcaster and one of the
    // two account ids.
    for (const auto& line : myDesktop->received()) {
        const OVEvent event = LinkTest::eventOf(line);
        if (!event.name().starts_with("fetch"))
            continue;
        names.insert(event.name());
        EXPECT_EQ(event.getNamedParameter("broadcaster").toString(), "UntitledAccountWatcher");
        const std::int64_t account = event.getNamedParameter("recordID").toInt64();
        EXPECT_TRUE(account == good || account == wrong) << event.name() << " " << account;
    }
    EXPECT_TRUE(names.count("fetchStarted"));
    EXPECT_TRUE(names.count("fetchStopped"));

    const auto failed = [](const OVEvent& event) {
        return event.getNamedParameter("haserror").toBool();
    };
    const auto goodStops = of("fetchStopped", good);
    for (const OVEvent& stop : goodStops)
        EXPECT_FALSE(failed(stop)) << stop.getNamedParameter("errormessage").toString();
    const auto wrongStops = of("fetchStopped", wrong);
    // At least one of the wrong account's stops reports the error, with a nonzero number and a
    // message.
    const auto error = std::find_if(wrongStops.begin(), wrongStops.end(), failed);
    ASSERT_NE(error, wrongStops.end());
    const std::int64_t number = error->getNamedParameter("errornumber").toInt64();
    EXPECT_NE(number, 0);
    EXPECT_FALSE(error->getNamedParameter("errormessage").toString().empty());

    // The status request answers with one AccountStatus per account and then StatusComplete.
    myDesktop->send("StatusRequest");
    ASSERT_TRUE(eventually([&] { return !named(*myDesktop, "StatusComplete").empty(); }));
    const auto goodStatus = of("AccountStatus", good);
    const auto wrongStatus = of("AccountStatus", wrong);
    ASSERT_EQ(goodStatus.size(), 1u);
    ASSERT_EQ(wrongStatus.size(), 1u);
    EXPECT_FALSE(goodStatus[0].getNamedParameter("haserror").toBool());
    EXPECT_FALSE(goodStatus[0].getNamedParameter("lastFetch").toString().empty());
    EXPECT_TRUE(wrongStatus[0].getNamedParameter("haserror").toBool());
    // The status repeats the error number from the failed fetch, so the account keeps its last
    // error after the session ends.
    EXPECT_EQ(wrongStatus[0].getNamedParameter("errornumber").toInt64(), number);
    // The good account's message arrived.
    EXPECT_TRUE(eventually([&] {
        return KestrixTest::pairs(emailFile(), "SELECT count(*) FROM email") ==
               std::vector<std::string>{"1"};
    }));
}

} // namespace
