// A rule made in the rule window reaches the real kestrix-agent: the next message that it
// matches, from a sender on the spammer list, is fetched from a private Dovecot into Good.
#include "desktop/boundcontrols.h"
#include "desktop/rulewindow.h"
#include "filter/rules.h"
#include "filter/senders.h"
#include "model/settings.h"
#include "retrieval/accounts.h"
#include "startup/programdata.h"
#include "tests/agent/agentprocess.h"
#include "tests/gui/realagentfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/testca.h"

#include <QTest>

namespace {

using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

class RuleToAgentTest : public KestrixTest::RealAgentTest {
protected:
    void SetUp() override {
        RealAgentTest::SetUp();
        ASSERT_TRUE(myPorts.valid()) << myPorts.error().toStdString();
        ASSERT_TRUE(myDovecot.running()) << myDovecot.report().toStdString();
    }
    // The home after a first run: one account of the Dovecot and a spammer on the senders list.
    std::int64_t prepareHome() {
        return RealAgentTest::prepareHome(
                   {{QStringLiteral("alice"), myDovecot.pop3Port()}}, myPorts.port(0),
                   [] {
                       const SenderRecordPtr spammer = SenderTable::shared()->newSender();
                       spammer->setAddress("billing@spammer.example");
                       spammer->setKind(SenderKind::Spammer);
                       spammer->save();
                   })
            .front();
    }
    // The message type of each stored message of the subject.
    [[nodiscard]] std::vector<std::string> statuses(const std::string& subject) const {
        return KestrixTest::pairs(
            myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Email.db"),
            "SELECT subjectF, status FROM email WHERE subjectF = '" + subject + "'");
    }

    KestrixTest::PortBlock myPorts;
    KestrixTest::TestDovecot myDovecot{QList<KestrixTest::MailUser>{{"alice", "alice-pw"}}};
};

QByteArray spammerMessage(const QByteArray& subject) {
    return "From: Billing <billing@spammer.example>\r\nTo: alice@example.org\r\nSubject: " +
           subject + "\r\nMessage-ID: <" + subject.toHex() +
           "@spammer.example>\r\n\r\nPlease pay.\r\n";
}

TEST_F(RuleToAgentTest, ASavedRuleDecidesTheNextFetchedMessage) {
    prepareHome();
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));

    // The rule, as the user makes it: a new rule's window, its name, one condition, "Good".
    const auto rule =
        std::dynamic_pointer_cast<RuleFilter>(RuleFilterCore::GetTable()->getNewRecord());
    rule->edit();
    RuleFilterWindow* window = nullptr;
    ASSERT_TRUE(waitFor([&] {
        window = qobject_cast<RuleFilterWindow*>(QApplication::activeWindow());
        return window != nullptr;
    }));
    QTest::keyClicks(&window->name(), QStringLiteral("Invoices"));
    RuleConditionRow* row = window->conditionRows().at(0);
    row->comparisonField().setOVValue(RuleComparisonField::Subject);
    Q_EMIT row->comparisonField().activated(row->comparisonField().currentIndex());
    QTest::keyClicks(&row->comparison(), QStringLiteral("invoice"));
    window->action().setOVValue(RuleAction::Good);
    Q_EMIT window->action().activated(window->action().currentIndex());
    // File > Save takes Ctrl+S once the menu items are worked out for the window.
    myApp->runEnabling();
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_FALSE(window->isModified());
    window->close();

    ASSERT_TRUE(
        myDovecot.deliver("alice", {spammerMessage("Your invoice 42"), spammerMessage("Pay now")}));
    press(Qt::Key_T, Qt::ControlModifier);
    // Stored first with type 30 (waiting), then filtered.
    const auto filtered = [this](const std::string& subject) {
        const std::vector<std::string> found = statuses(subject);
        return found.size() == 1 && found[0] != subject + "=30";
    };
    ASSERT_TRUE(
        waitFor([&] { return filtered("Your invoice 42") && filtered("Pay now"); }, kAgentStart));
    // The rule's good verdict beats the spammer list: definite good (3); the other message of
    // the spammer stays definite spam (9).
    EXPECT_EQ(statuses("Your invoice 42"), std::vector<std::string>{"Your invoice 42=3"});
    EXPECT_EQ(statuses("Pay now"), std::vector<std::string>{"Pay now=9"});
}

} // namespace
