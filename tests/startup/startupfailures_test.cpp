// The shared start-up when a part of the data is unusable: what failed is logged once, at its
// own step, and everything else is set up and works.
#include "filter/bayesianhandler.h"
#include "filter/filteringqueue.h"
#include "filter/rules.h"
#include "filter/senderhandler.h"
#include "filter/tokenstore.h"
#include "model/clientagentmodels.h"
#include "model/emailtable.h"
#include "retrieval/accountmodels.h"
#include "startup/programdata.h"
#include "tests/filter/pipelinefixture.h"
#include "tests/support/logcapture.h"
#include "tests/support/testenv.h"

#include <QDir>

using namespace KestrixTest;

namespace {

// Each test prepares its fault in a home of its own, then starts the program.
class StartupFailureTest : public FreshDataTest {
protected:
    void open() override {}
    void TearDown() override {
        FilteringObjects::shutdown();
        FreshDataTest::TearDown();
    }
    [[nodiscard]] QString productFolder(const QString& home) const {
        return home + QStringLiteral("/Orvale Media/") +
               QString::fromUtf8(ClientAgentModels::kProductFolder);
    }
    [[nodiscard]] QString settingsFile() const {
        return productFolder(myHome.config()) + '/' +
               QString::fromUtf8(ClientAgentModels::kSettingsDatabaseName);
    }
    // The log entries that contain the text, in their message or among their locations.
    [[nodiscard]] std::vector<LogCapture::Line> entries(std::string_view text) const {
        std::vector<LogCapture::Line> found;
        for (const auto& line : myLog.lines()) {
            bool has = line.message.find(text) != std::string::npos;
            for (const std::string& location : line.locations)
                has = has || location.find(text) != std::string::npos;
            if (has)
                found.push_back(line);
        }
        return found;
    }
    [[nodiscard]] static bool passed(const LogCapture::Line& line, std::string_view location) {
        return std::find(line.locations.begin(), line.locations.end(), location) !=
               line.locations.end();
    }

    ScopedXdgHome myHome;
    LogCapture myLog;
};

TEST_F(StartupFailureTest, ASenderTableThatCannotBeSetUpIsAProblemOfTheCoreDataOnly) {
    // A settings file from elsewhere whose "senders" table lacks the address column.
    ASSERT_TRUE(QDir().mkpath(productFolder(myHome.config())));
    OVSQLiteDatabase::open(settingsFile())->execute({"CREATE TABLE senders (id integer)", {}});
    ProgramData::open();

    const auto problems = entries("There was a problem initializing the program.");
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(myLog.messages());
    EXPECT_EQ(problems.front().level, OVException::Warning);
    EXPECT_TRUE(passed(problems.front(), "CoreModels.setupCoreData"))
        << ::testing::PrintToString(problems.front().locations);
    EXPECT_TRUE(entries("ClientAgentModels").empty()) << ::testing::PrintToString(myLog.messages());
    // The other mail table and the steps after it ran: the message UIDs, the settings, the
    // account models, the classifier.
    EXPECT_NE(CoreModels::UIDsModel(), nullptr);
    EXPECT_NE(CoreModels::SettingsModel(), nullptr);
    EXPECT_NE(AccountModels::accountsModel(), nullptr);
    EXPECT_NE(AccountModels::outgoingAccountsModel(), nullptr);
    EXPECT_TRUE(CoreModels::hasBayesianDatabase());
}

TEST_F(StartupFailureTest, AReadMeThatCannotBeWrittenIsLoggedAndTheStartGoesOn) {
    // A link to nowhere where the read-me should be: the file cannot be made.
    const QString readMe =
        productFolder(myHome.data()) + '/' + QString::fromUtf8(ClientAgentModels::kReadMeName);
    ASSERT_TRUE(QDir().mkpath(productFolder(myHome.data())));
    QFile::link(productFolder(myHome.data()) + QStringLiteral("/nowhere/file"), readMe);
    ProgramData::open();

    const auto problems = entries("ClientAgentModels.setupReadmes");
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(myLog.messages());
    EXPECT_NE(problems.front().message.find("Read Me"), std::string::npos)
        << problems.front().message;
    EXPECT_NE(AccountModels::accountsModel(), nullptr);
    EXPECT_TRUE(CoreModels::SettingsModel()->value("AgentDefaultsSet").toBool());
}

TEST_F(StartupFailureTest, WithoutTheBayesianFileMailIsStillJudgedByTheOtherFilters) {
    // A folder where the classifier's file should be.
    ASSERT_TRUE(QDir().mkpath(productFolder(myHome.config()) + '/' +
                              QString::fromUtf8(ClassifierModelCore::kDatabaseFile)));
    ProgramData::open();
    FilteringObjects::loadFilters(ProgramData::ownAddresses);

    FilterManager& filters = FilteringObjects::filterer();
    EXPECT_TRUE(filters.FilterExists(SenderHandler::kName));
    EXPECT_TRUE(filters.FilterExists(RuleFilterCore::kHandlerName));
    EXPECT_FALSE(filters.FilterExists(BayesianHandler::kName));

    SenderRecordPtr spammer = SenderTable::shared()->newSender();
    spammer->setAddress("ads@spam.example");
    spammer->setKind(SenderKind::Spammer);
    spammer->save();
    EmailRecordCorePtr record = EmailTable::registered()->newCollectedRecord(
        mailSource("Ads <ads@spam.example>", "Buy now"), "uid-1", 100, 1);
    record->setAccountID(-1);
    record->setStatus(MessageTypes::WaitingToBeFiltered);
    record->setFolder(MailFolders::Collected);
    record->save();
    FilteringObjects::queue().Add(std::make_shared<FilteringMessage>(record->id()));
    ASSERT_TRUE(FilteringObjects::queue().wait(std::chrono::seconds(30)));

    record = EmailTable::registered()->record(record->id());
    EXPECT_EQ(record->Status(), MessageTypes::DefiniteSpam);
    EXPECT_NE(record->violations().find("Sender Filters\t"), std::string::npos);
    // One entry for the file, none for each message.
    EXPECT_EQ(entries(ClassifierModelCore::kDatabaseFile).size(), 1u)
        << ::testing::PrintToString(myLog.messages());
    EXPECT_TRUE(entries("FilteringMessage").empty()) << ::testing::PrintToString(myLog.messages());
    EXPECT_TRUE(entries("coremodels.bayesianDatabase").empty())
        << ::testing::PrintToString(myLog.messages());

    // The rules of a stored message that need the filters are installed all the same.
    record->setStatus(MessageTypes::ProbableGood);
    record->setRetrieved(true);
    EXPECT_TRUE(record->trashdate());
}

} // namespace
