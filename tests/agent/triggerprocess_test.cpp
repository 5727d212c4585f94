// The real kestrix-agent tells the user's e-mail program to check its mail after it has fetched
// a helper account (one the e-mail program collects from the server itself), through that
// program's control script: here "Test Mail", which records each call.
#include "tests/agent/localpopfixture.h"
#include "tests/support/testmail.h"
#include "tests/support/waitfor.h"

#include <QFile>

namespace KestrixTest {
namespace {

class AgentTrigger : public AgentLocalPop {
protected:
    void TearDown() override { qunsetenv("KESTRIX_TEST_MAIL_CONFIG"); }

    // Installs Test Mail with the INI text, the helper account "alice" and the trigger setting,
    // then starts the agent, which fetches the account about 5 s after its start.
    void startWithTestMail(const QByteArray& ini, bool trigger) {
        const QString scripts = myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/Scripts");
        ASSERT_TRUE(installTestMail(scripts + QStringLiteral("/Mail Applications"),
                                    scripts + QStringLiteral("/Mail Support")));
        writeFile(config(), ini);
        qputenv("KESTRIX_TEST_MAIL_CONFIG", QFile::encodeName(config()));
        prepareHome({Account{.proxied = false}}, {{"FilterOnLaunch", "1"},
                                                  {"TriggerClient", trigger ? "1" : "0"},
                                                  {"EmailClientToTrigger", kTestMail}});
        startAgent();
        ASSERT_TRUE(myAgent->waitForLog("ACCOUNTS: Done with alice")) << log().toStdString();
    }

    [[nodiscard]] QString config() const { return myHome.root() + QStringLiteral("/mail.ini"); }
    [[nodiscard]] int beginFetchCalls() const {
        int count = 0;
        for (const QByteArray& line :
             readFile(myHome.root() + QStringLiteral("/calls")).split('\n'))
            count += line.startsWith("beginfetch") ? 1 : 0;
        return count;
    }
};

TEST_F(AgentTrigger, AfterTheFetchTheEmailProgramChecksItsMailOnceAndTheAgentGoesOnAnswering) {
    // The e-mail program takes its time: the agent must not wait for it.
    startWithTestMail("[Test Mail]\nsleep_beginfetch = 30\n", true);
    ASSERT_TRUE(waitFor([&] { return beginFetchCalls() == 1; }, 60000)) << log().toStdString();
    const BlockingPop client(agentPort());
    EXPECT_TRUE(client.greeting().startsWith("+OK")) << client.greeting().toStdString();
    // Quitting stops the script still sleeping.
    ASSERT_GE(myAgent->terminate(), 0);
    EXPECT_EQ(myAgent->process().exitCode(), 0);
    EXPECT_EQ(beginFetchCalls(), 1);
}

TEST_F(AgentTrigger, WithTheSettingOffTheEmailProgramIsLeftAlone) {
    startWithTestMail("[Test Mail]\n", false);
    ASSERT_GE(myAgent->terminate(), 0);
    EXPECT_EQ(beginFetchCalls(), 0);
}

} // namespace
} // namespace KestrixTest
