// Report runs: which messages are reported to which authorities, when a spam becomes
// "reported", and the automatic run on its schedule.
#include "core/clock.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "tests/reporting/revengefixture.h"
#include "tests/support/logcapture.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <set>

namespace {

using KestrixTest::RevengeFixture;

// Every test gets a user account, whose address is the From of reports sent as the user, and one
// enabled outgoing account, whose id is kept to check each report's SMTP server.
class RevengeProcessingTest : public RevengeFixture {
protected:
    void SetUp() override {
        // The base SetUp opens the fresh databases, so the accounts can only be added after it.
        RevengeFixture::SetUp();
        addUserAccount();
        myAccount = addOutAccount();
    }
    // The "To" of every report message waiting in folder 22, in order.
    std::vector<std::string> reportDestinations() const {
        std::vector<std::string> out;
        for (const std::int64_t id : inFolder(MailFolders::ReportQueue))
            out.push_back(message(id)->getHeaderField("To"));
        return out;
    }

    // Lets the time pass as the schedule's timer would, one tick every 15 seconds.
    void pass(OVManualClock& clock, AutoRevengeSchedule& schedule, int seconds) {
        // Each pass advances in steps of kAccuracySeconds, so 400 seconds are 27 ticks (405 s) and
        // 180 seconds are 12 ticks. Running the queues after each tick lets a run's reports finish
        // before the next tick.
        for (int passed = 0; passed < seconds; passed += AutoRevengeSchedule::kAccuracySeconds) {
            clock.advance(AutoRevengeSchedule::kAccuracySeconds);
            schedule.tick();
            runQueues();
        }
    }

    // Stays -1 until SetUp stores the outgoing account's id.
    std::int64_t myAccount = -1;
};

TEST_F(RevengeProcessingTest, SpamIsReportedOnceItsLastReportWasSent) {
    enable(RevengePrograms::kMaker);
    enable(RevengePrograms::kFTC);
    enable(RevengePrograms::kPayPal);
    const std::int64_t spam = addSpam(MessageTypes::DefiniteSpam);

    processing().takeRevengeOn(std::to_string(spam), false);
    runQueues();
    const auto reports = inFolder(MailFolders::ReportQueue);
    ASSERT_EQ(reports.size(), 3u);
    // Every report queued in the folder was handed to the sender, in the same order.
    EXPECT_EQ(sent, reports);
    // Three enabled authorities give one report each, in this order.
    EXPECT_EQ(reportDestinations(),
              (std::vector<std::string>{"spamreports@orvalemedia.com", "reportphishing@apwg.org",
                                        "phishing@paypal.com"}));
    for (const std::int64_t id : reports) {
        EXPECT_EQ(message(id)->smtpServer(), myAccount);
        EXPECT_EQ(message(id)->folderProcessed(), 2);
    }
    // Only the PayPal report comes from the user; the attachment is the spam.
    EXPECT_EQ(message(reports[0])->getHeaderField("From"), "\"Winner\" <win@spam.example>");
    // The third report is sent as the user and carries the whole spam in its body.
    EXPECT_EQ(message(reports[2])->getHeaderField("From"), KestrixTest::kUserAddress);
    EXPECT_NE(message(reports[2])->Body().find(message(spam)->RFC822()), std::string::npos);

    // Pending reports are not made again.
    processing().takeRevengeOn(std::to_string(spam), false);
    // While the three reports are pending, a second run adds none.
    runQueues();
    EXPECT_EQ(inFolder(MailFolders::ReportQueue), reports);

    const auto links = ReportLinks::registered();
    links->reportSent(reports[0]);
    links->reportSent(reports[1]);
    // The spam stays DefiniteSpam until the last of its three reports is settled as sent; only
    // then does it become Reported.
    EXPECT_EQ(status(spam), MessageTypes::DefiniteSpam);
    links->reportSent(reports[2]);
    EXPECT_EQ(status(spam), MessageTypes::Reported);
}

TEST_F(RevengeProcessingTest, OnlySpamIsReported) {
    enable(RevengePrograms::kFTC);
    const std::int64_t good = addSpam(MessageTypes::DefiniteGood);
    const std::int64_t waiting = addSpam(MessageTypes::WaitingToBeFiltered);
    const std::int64_t spam = addSpam(MessageTypes::BorderlineSpam);
    const std::int64_t reported = addSpam(MessageTypes::Reported);

    // The id list mixes a stray word, doubled spaces, a tab, an unknown id and a negative one.
    // These are passed over without stopping the run.
    processing().takeRevengeOn("x " + std::to_string(good) + "  " + std::to_string(waiting) +
                                   " 99999 -3 " + std::to_string(spam) + "\t" +
                                   std::to_string(reported),
                               false);
    runQueues();
    // Two reports are made, for the BorderlineSpam message and for the one already Reported. The
    // good and waiting messages get none and keep their status.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(status(good), MessageTypes::DefiniteGood);
    EXPECT_EQ(status(waiting), MessageTypes::WaitingToBeFiltered);
    allSent();
    EXPECT_EQ(status(spam), MessageTypes::Reported);
    EXPECT_EQ(status(reported), MessageTypes::Reported);
}

TEST_F(RevengeProcessingTest, MessageThatStoppedBeingSpamBeforeItsTurnIsLeftAlone) {
    enable(RevengePrograms::kFTC);
    const std::int64_t spam = addSpam();
    processing().takeRevengeOn(std::to_string(spam), false);
    const auto record = message(spam);
    // The status changes after the message was queued but before the queue runs. The test then
    // expects no report, no open link and the new status left as it is.
    record->setStatus(MessageTypes::CorrectedToGood);
    record->save();
    runQueues();
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(ReportLinks::registered()->hasOpenReports(spam));
    EXPECT_EQ(status(spam), MessageTypes::CorrectedToGood);
}

TEST_F(RevengeProcessingTest, NoOutgoingAccountIsOneLogLinePerRunAndKeepsTheStatus) {
    QTemporaryDir spamx;
    CoreModels::SettingsModel()->setValue(SettingsKeys::SpamXFolder, spamx.path().toStdString());
    enable(RevengePrograms::kFTC);
    enable(RevengePrograms::kSpamX);
    std::string ids;
    std::vector<std::int64_t> spams;
    for (int i = 0; i < 5; ++i) {
        spams.push_back(addSpam());
        ids += std::to_string(spams.back()) + " ";
    }
    // With every outgoing account disabled, no mail report can be made.
    myMainDb->execute({"update OutAccounts set enabled = 0", {}});
    KestrixTest::LogCapture log;
    processing().takeRevengeOn(ids, false);
    runQueues();
    // Five messages give a single kNoServers line per run, not one per message.
    EXPECT_EQ(log.count(SMTPReportingItem::kNoServers), 1);
    processing().takeRevengeOn(ids, false);
    runQueues();
    EXPECT_EQ(log.count(SMTPReportingItem::kNoServers), 2);
    // SpamX has them all, once; the mail reports could not be made, so none is reported yet.
    EXPECT_EQ(QDir(spamx.path()).entryList(QDir::Files).size(), 5);
    for (const std::int64_t spam : spams)
        EXPECT_EQ(status(spam), MessageTypes::DefiniteSpam);
    EXPECT_TRUE(inFolder(MailFolders::ReportQueue).empty());

    // With an account the same messages are reported by mail, and to SpamX not again.
    myMainDb->execute({"update OutAccounts set enabled = 1", {}});
    // Once an account is enabled again, each of the five spams gets its mail report, and all
    // become Reported after allSent.
    processing().takeRevengeOn(ids, false);
    runQueues();
    EXPECT_EQ(sent.size(), spams.size());
    allSent();
    for (const std::int64_t spam : spams)
        EXPECT_EQ(status(spam), MessageTypes::Reported);
    EXPECT_EQ(QDir(spamx.path()).entryList(QDir::Files).size(), 5);
}

TEST_F(RevengeProcessingTest, FailedReportWaitsInTheOutFolderInsteadOfBeingMadeAgain) {
    enable(RevengePrograms::kFTC);
    const std::int64_t spam = addSpam();
    processing().takeRevengeOn(std::to_string(spam), false);
    runQueues();
    ASSERT_EQ(sent.size(), 1u);
    const std::int64_t report = sent.front();
    // A failed report keeps the link open, so the spam stays DefiniteSpam and the next run makes
    // no new report.
    ReportLinks::registered()->reportFailed(report);
    EXPECT_TRUE(ReportLinks::registered()->hasOpenReports(spam));
    EXPECT_EQ(status(spam), MessageTypes::DefiniteSpam);

    processing().takeRevengeOn(std::to_string(spam), false);
    runQueues();
    EXPECT_EQ(sent.size(), 1u);

    // Once the user deleted the failed report, the spam may be reported again.
    message(report)->deleteRecord();
    EXPECT_FALSE(ReportLinks::registered()->hasOpenReports(spam));
    processing().takeRevengeOn(std::to_string(spam), false);
    runQueues();
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(RevengeProcessingTest, AutomaticRunFollowsTheSettingAndTakesAtMostAHundredFromTheTrash) {
    enable(RevengePrograms::kFTC, false, true);
    enable(RevengePrograms::kMaker, true, false); // manual only: not in automatic runs
    std::set<std::int64_t> eligible;
    const int spamStatuses[] = {7, 8, 10};
    // The 120 eligible messages are in the trash with statuses 7, 8 and 10.
    for (int i = 0; i < 120; ++i)
        eligible.insert(addSpam(spamStatuses[i % 3], MailFolders::Trash));
    // The 30 extra messages are either in the trash with status 6 (when i % 4 == 0) or 12, or in
    // the mailbox with a spam status. None of them is expected among the reported ones.
    for (int i = 0; i < 30; ++i) {
        const bool trash = i % 2 == 0;
        const int status = trash ? (i % 4 == 0 ? 6 : 12) : spamStatuses[i % 3];
        (void)addSpam(status, trash ? MailFolders::Trash : MailFolders::Mailbox);
    }
    // The schedule reads this manual clock, starting at 1000, so only pass() moves its time.
    OVManualClock clock(1000);
    AutoRevengeSchedule schedule(processing(), clock);
    EXPECT_EQ(schedule.Period(), 180);
    EXPECT_EQ(schedule.accuracy(), 15);

    // Off: nothing, however long it waits.
    EXPECT_FALSE(schedule.enabled());
    // With the setting off, 27 ticks over 405 seconds start no run.
    pass(clock, schedule, 400);
    EXPECT_TRUE(sent.empty());

    CoreModels::SettingsModel()->setValue(SettingsKeys::autoRevenge, true);
    EXPECT_TRUE(schedule.enabled());
    pass(clock, schedule, 180);
    // One 180-second period starts one run, and it stops at 100 of the 120 eligible messages.
    ASSERT_EQ(sent.size(), 100u);
    std::set<std::int64_t> reported;
    for (const std::int64_t report : sent) {
        // Every report goes to the authority enabled for automatic runs; the manual-only one gets
        // none.
        EXPECT_EQ(message(report)->getHeaderField("To"), "reportphishing@apwg.org");
    }
    for (auto rows = myEmailDb->select({"select spamid from ReportLinks", {}}); !rows.eof();
         rows.moveNext())
        reported.insert(rows.field("spamid").toInt64());
    EXPECT_EQ(reported.size(), 100u);
    // std::includes needs both ranges sorted, which std::set gives. Each of the 100 linked spams
    // is one of the eligible messages.
    EXPECT_TRUE(std::includes(eligible.begin(), eligible.end(), reported.begin(), reported.end()));

    // The next run takes the rest, not those still pending.
    pass(clock, schedule, 180);
    // The second run takes only the 20 not yet linked, making 120 in all.
    EXPECT_EQ(sent.size(), 120u);
    allSent();
    for (const std::int64_t id : eligible)
        EXPECT_EQ(status(id), MessageTypes::Reported);
    pass(clock, schedule, 180);
    // With every eligible message Reported, a third run reports nothing.
    EXPECT_TRUE(sent.empty());

    CoreModels::SettingsModel()->setValue(SettingsKeys::autoRevenge, false);
    EXPECT_FALSE(schedule.enabled());
    const std::int64_t late = addSpam(9, MailFolders::Trash);
    pass(clock, schedule, 180);
    EXPECT_TRUE(sent.empty());
    // After the setting is turned off, a new trash spam gets no run and keeps status 9.
    EXPECT_EQ(status(late), 9);
}

} // namespace
