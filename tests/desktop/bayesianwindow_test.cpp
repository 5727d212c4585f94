// The Bayesian maintenance window on the program's own Bayesian database, with the stand-in
// agent: pruning and resetting stop the agent and start it again on every path, what they do
// to the token table and the corpus counts, and the significant tokens by their real score.
#include "core/date.h"
#include "desktop/bayesianwindow.h"
#include "filter/tokenstore.h"
#include "model/settings.h"
#include "tests/desktop/bounddata.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

using KestrixTest::DialogAnswer;
using KestrixTest::waitFor;

// A last-seen time far in the past, so the prune test's tokens count as old, unlike tokens stamped
// with the current time.
const std::string kLongAgo = "2020-01-02 03:04:05";

// Each test starts the program, then the agent, and works on the program's own Bayesian database
// with the agent connected.
class BayesianWindowTest : public KestrixTest::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // The agent is started only after the program, and the test waits for the client's
        // connection, so the window's stop and start requests reach a running agent.
        startApp();
        ASSERT_TRUE(myAgent.start());
        ASSERT_TRUE(waitFor([this] { return myApp->client().agentConnected(); }, 5000));
        // From here on the agent launches again when the program asks it to start, so a prune or
        // reset ends with it running.
        myAgent.startOnLaunch = true;
        // Launches so far are remembered, so expectAgentRestarted counts only the launches the
        // window causes.
        myLaunchedAtStart = myAgent.launched().size();
        // The classifier table is created when it is missing, so addTokens can insert into it on a
        // fresh database.
        myDatabase = CoreModels::bayesianDatabase();
        (void)DatabaseGlobals::tableOrAdd(myDatabase, ClassifierDataTable::kTableName,
                                          std::make_shared<ClassifierDataTable>());
    }
    struct Token {
        std::string token;
        int spam;
        int ham;
        std::string lastseen;
    };
    // Inserts every token in one prepared statement run once per row.
    void addTokens(const std::vector<Token>& tokens) {
        std::size_t next = 0;
        myDatabase->executeEach(
            "INSERT INTO classifier (token, spamcount, hamcount, lastseen) VALUES (?, ?, ?, ?)",
            [&](std::vector<OVVariant>& values) {
                // The callback is called until it returns false; next walks the vector, so an
                // empty vector inserts no row.
                if (next == tokens.size())
                    return false;
                const Token& token = tokens[next++];
                values = {token.token, token.spam, token.ham, token.lastseen};
                return true;
            });
    }
    static void setCorpus(int spam, int ham) {
        const SettingsDBModelPtr settings = CoreModels::SettingsModel();
        settings->setValue(std::string(SettingsKeys::nspam), spam);
        settings->setValue(std::string(SettingsKeys::nham), ham);
        settings->save();
    }
    // Counts rows through the program's own connection, so it waits for any lock another
    // connection holds.
    [[nodiscard]] int tokenCount() const {
        return int(
            myDatabase->select({"SELECT count(*) AS n FROM classifier", {}}).field("n").toInt64());
    }
    [[nodiscard]] QString bayesianFile() const {
        return myHome.config() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Bayesian.db");
    }
    BayesianWindow& window() {
        BayesianWindow& shown = myApp->bayesianWindow();
        myApp->bringToFront(shown);
        return shown;
    }
    static QPushButton* button(BayesianWindow& window, const char* name) {
        return window.findChild<QPushButton*>(QLatin1String(name));
    }
    static std::vector<std::string> column(QTreeWidget& list, int column) {
        std::vector<std::string> out;
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            out.push_back(list.topLevelItem(row)->text(column).toStdString());
        return out;
    }
    // The agent was quit once more and runs again.
    void expectAgentRestarted(std::size_t times) {
        EXPECT_EQ(myAgent.quitted().size(), times);
        EXPECT_EQ(myAgent.launched().size() - myLaunchedAtStart, times);
        EXPECT_TRUE(myAgent.running());
    }

    OVDatabasePtr myDatabase;
    std::size_t myLaunchedAtStart = 0;
};

// 1234 old tokens seen once, one fresh token seen once and one common token with 30 spam counts;
// only the old, rare ones should go.
TEST_F(BayesianWindowTest, PruneStopsTheAgentRemovesOldRareTokensAndStartsItAgain) {
    std::vector<Token> tokens;
    for (int i = 0; i < 1234; ++i)
        tokens.push_back({"old" + std::to_string(i), 1, 0, kLongAgo});
    tokens.push_back({"fresh", 1, 0, OVDate().sqlDateTime()});
    tokens.push_back({"common", 30, 0, OVDate().sqlDateTime()});
    addTokens(tokens);
    BayesianWindow& shown = window();
    {
        // Cancelling the confirmation must leave all 1236 tokens and never stop the agent.
        DialogAnswer cancel(QStringLiteral("Are you sure you want to prune"),
                            QStringLiteral("Cancel"));
        QTest::mouseClick(button(shown, "prune"), Qt::LeftButton);
    }
    EXPECT_EQ(tokenCount(), 1236);
    EXPECT_TRUE(myAgent.quitted().empty());

    DialogAnswer prune(QStringLiteral("Are you sure you want to prune"), QStringLiteral("Prune"));
    DialogAnswer finished(QStringLiteral("Finished pruning."), QStringLiteral("OK"));
    QTest::mouseClick(button(shown, "prune"), Qt::LeftButton);
    // Pruning runs while the test waits; up to 30 seconds are allowed for the closing message.
    ASSERT_TRUE(waitFor([&] { return finished.answered(); }, 30000));
    // The count is shown with a thousands separator: 1234 becomes 1,234.
    EXPECT_TRUE(finished.text().contains("Finished pruning. Removed a total of 1,234 tokens."))
        << finished.text().toStdString();
    EXPECT_TRUE(finished.text().contains("You can look in the Log window"));
    // The fresh and the common token remain, 1236 − 1234 = 2.
    EXPECT_EQ(tokenCount(), 2);
    expectAgentRestarted(1);
}

TEST_F(BayesianWindowTest, ResetEmptiesTheTokensAndTheCorpusCounts) {
    addTokens({{"viagra", 3, 0, kLongAgo}, {"meeting", 0, 3, kLongAgo}});
    setCorpus(3, 3);
    BayesianWindow& shown = window();
    DialogAnswer reset(QStringLiteral("remove all data from your Bayesian corpus"),
                       QStringLiteral("Reset"));
    QTest::mouseClick(button(shown, "reset"), Qt::LeftButton);
    // The window must also be idle, not just the question answered, before the table and the
    // settings are read.
    ASSERT_TRUE(waitFor([&] { return reset.answered() && !shown.busy(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return myAgent.running(); }, 5000));
    EXPECT_EQ(tokenCount(), 0);
    // The corpus counts are read from the file through a separate connection, so they must have
    // been saved, not only changed in memory.
    KestrixTest::OutsideReader settings(
        myHome.config() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Settings.db"));
    EXPECT_EQ(settings.text("SELECT SettingValue FROM Settings WHERE SettingKey = 'nspam'"), "0");
    EXPECT_EQ(settings.text("SELECT SettingValue FROM Settings WHERE SettingKey = 'nham'"), "0");
    expectAgentRestarted(1);
}

// While another program holds the file, pruning fails and changes nothing; the window serves
// the user meanwhile, and the agent runs again afterwards.
TEST_F(BayesianWindowTest, APruneThatFailsSaysSoAndStillStartsTheAgent) {
    addTokens({{"old", 1, 0, kLongAgo}});
    // An exclusive transaction on a second connection locks the file, so the prune cannot write.
    KestrixTest::OutsideReader holder(bayesianFile());
    holder.execute("BEGIN EXCLUSIVE");
    BayesianWindow& shown = window();
    DialogAnswer prune(QStringLiteral("Are you sure you want to prune"), QStringLiteral("Prune"));
    DialogAnswer failed(QStringLiteral("could not be pruned"), QStringLiteral("OK"));
    QTest::mouseClick(button(shown, "prune"), Qt::LeftButton);
    // Busy is checked first, so the queued call below runs while the prune is still under way.
    ASSERT_TRUE(waitFor([&] { return shown.busy(); }, 5000));
    bool served = false;
    // A queued call runs only if the event loop keeps turning, which shows the window still
    // answers the user while it is busy.
    QMetaObject::invokeMethod(
        &shown, [&] { served = shown.busy(); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return served; }, 5000));
    ASSERT_TRUE(waitFor([&] { return failed.answered(); }, 30000));
    // The lock is lifted before tokenCount, which would otherwise wait on it.
    holder.execute("ROLLBACK");
    EXPECT_EQ(tokenCount(), 1);
    expectAgentRestarted(1);
}

// An agent that does not stop: nothing is touched, and it is asked to run all the same.
TEST_F(BayesianWindowTest, AnAgentThatCannotBeStoppedLeavesTheCorpusAsItWas) {
    addTokens({{"old", 1, 0, kLongAgo}});
    int starts = 0;
    // The window gets its own stop and start actions: stopping throws, and each start is counted.
    BayesianWindow shown({.stopAgent = [] { throw OVException("still running"); },
                          .startAgent = [&] { ++starts; },
                          .showBayesian = {}});
    shown.show();
    DialogAnswer reset(QStringLiteral("remove all data"), QStringLiteral("Reset"));
    DialogAnswer failed(QStringLiteral("could not be stopped"), QStringLiteral("OK"));
    // reset is called directly; the failure dialog must carry the exception's message.
    shown.reset();
    EXPECT_TRUE(failed.answered());
    EXPECT_TRUE(failed.text().contains("still running"));
    EXPECT_EQ(tokenCount(), 1);
    // The agent is asked to start once even though it was never stopped.
    EXPECT_EQ(starts, 1);
}

TEST_F(BayesianWindowTest, SignificantTokensAreOrderedByTheirRealScore) {
    const std::string now = OVDate().sqlDateTime();
    addTokens({{"cheap", 2, 0, now},
               {"viagra", 3, 0, now},
               {"meeting", 0, 3, now},
               {"lunch", 1, 2, now},
               {"the", 3, 3, now}});
    // Eight tokens without counts bring the list to 13 rows, enough for the id column to run past
    // 9.
    for (int i = 0; i < 8; ++i)
        addTokens({{"filler" + std::to_string(i), 0, 0, now}});
    setCorpus(3, 4); // n = 3
    int shownPreferences = 0;
    // The Bayesian preferences action is replaced by a counter, so the button's effect can be
    // checked without opening them.
    myApp->setShowBayesian([&] { ++shownPreferences; });
    BayesianWindow& shown = window();
    auto* spam = shown.findChild<QTreeWidget*>(QStringLiteral("spamTokens"));
    auto* good = shown.findChild<QTreeWidget*>(QStringLiteral("goodTokens"));
    // The lists stay hidden until the user asks for the tokens.
    EXPECT_FALSE(spam->isVisible());
    {
        DialogAnswer show(QStringLiteral("show the significant tokens"),
                          QStringLiteral("Show Tokens"));
        QTest::mouseClick(button(shown, "showTokens"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return shown.tokensLoaded(); }, 10000));
    }
    EXPECT_FALSE(button(shown, "showTokens")->isVisible());
    EXPECT_TRUE(spam->isVisible() && spam->isEnabled());
    EXPECT_FALSE(shown.findChild<QLabel*>(QStringLiteral("untrained"))->isVisible());
    const auto spamTokens = column(*spam, 0);
    // Every token appears in the spam list, the five scored ones and the eight fillers.
    ASSERT_EQ(spamTokens.size(), 13U);
    EXPECT_EQ(std::vector(spamTokens.begin(), spamTokens.begin() + 2),
              (std::vector<std::string>{"viagra", "cheap"}));
    // viagra (3 spam) comes before cheap (2 spam), and cheap's score in column 2 is exactly 2/3.
    EXPECT_DOUBLE_EQ(spam->topLevelItem(1)->data(2, Qt::DisplayRole).toDouble(), 2.0 / 3.0);
    EXPECT_EQ(column(*good, 0).front(), "meeting");
    EXPECT_DOUBLE_EQ(good->topLevelItem(1)->data(2, Qt::DisplayRole).toDouble(), 1.0 / 3.0);
    EXPECT_EQ(column(*good, 0)[1], "lunch");
    // The id column sorts by value: 2 before 10.
    spam->sortByColumn(1, Qt::AscendingOrder);
    const auto ids = column(*spam, 1);
    EXPECT_EQ(ids.front(), "1");
    EXPECT_EQ(ids.back(), "13");
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(shown));
    KestrixTest::saveScreenshot(shown, QStringLiteral("bayesian-window-tokens"));

    QTest::mouseClick(button(shown, "showBayesian"), Qt::LeftButton);
    EXPECT_EQ(shownPreferences, 1);
    // Reading the tokens leaves the agent alone.
    EXPECT_TRUE(myAgent.quitted().empty());
}

TEST_F(BayesianWindowTest, WithoutTrainingTheListsStayEmptyUnderANote) {
    addTokens({{"viagra", 3, 0, kLongAgo}});
    // With a corpus of no spam the note replaces the lists, even though a token has spam counts.
    setCorpus(0, 1); // n = 0
    BayesianWindow& shown = window();
    DialogAnswer show(QStringLiteral("show the significant tokens"), QStringLiteral("Show Tokens"));
    // Called directly instead of through the button; the same confirmation is answered.
    shown.showSignificantTokens();
    ASSERT_TRUE(waitFor([&] { return shown.tokensLoaded(); }, 10000));
    EXPECT_TRUE(shown.findChild<QLabel*>(QStringLiteral("untrained"))->isVisible());
    EXPECT_EQ(shown.findChild<QTreeWidget*>(QStringLiteral("spamTokens"))->topLevelItemCount(), 0);
    EXPECT_EQ(shown.findChild<QTreeWidget*>(QStringLiteral("goodTokens"))->topLevelItemCount(), 0);
}

} // namespace
