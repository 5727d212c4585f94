// The decision: overriding verdicts, score bands, delivery and trash preferences, and holding.
#include "filter/decision.h"
#include "tests/filter/pipelinefixture.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"

#include <optional>

using namespace KestrixTest;

namespace {

// Handler names as the results carry them. The decision depends on which handler gave a verdict,
// so the cases refer to these names.
constexpr const char* kBayes = "Bayesian Filter";
constexpr const char* kRules = "Rule Filters";
constexpr const char* kSenders = "Sender Filters";
constexpr const char* kBook = "OS X Address Book";

struct Verdict {
    const char* handler;
    int score;
};

class DecisionTest : public PipelineTest {
protected:
    // An unsaved message carrying the verdicts, in order.
    static std::shared_ptr<ProcessingMessage>
    message(const std::vector<Verdict>& verdicts,
            const std::string& source = mailSource("a@b.example", "Hi")) {
        auto item = std::make_shared<ProcessingMessage>(
            EmailTable::registered()->newCollectedRecord(source, "u", 10, 1));
        // Each verdict becomes a result carrying its score and the text "Score: n", which is what
        // the record's violations list shows.
        for (const Verdict& v : verdicts)
            item->addResult(
                FilterResult(v.handler, "", -1, v.score, "Score: " + std::to_string(v.score)));
        return item;
    }
    // An item that knows whether its sender was recognised.
    struct KnownSenderMessage : ProcessingMessage {
        using ProcessingMessage::ProcessingMessage;
        bool recognized = false;
        bool senderRecognized() const override { return recognized; }
    };

    MessageDecider decider;
};

TEST_F(DecisionTest, DefiniteVerdictsOverrideInTheirOrderAndTheBayesianScoreOtherwise) {
    struct Case {
        const char* name;
        std::vector<Verdict> verdicts;
        int overrideScore;
        int type;
    };
    // Worked traces: Rules 99 then 100 give override 99 because the first spam verdict wins. Rules
    // 99 with Book 0 also give 99, but the type, 5, is the band of Bayes 40 (31 to 50), so 99
    // decides nothing. Senders 50 gives −1, and Bayes 72 falls in the band that gives 8.
    const std::vector<Case> cases = {
        {"a rule's good beats a sender's spam", {{kSenders, 100}, {kRules, 0}, {kBayes, 80}}, 0, 3},
        {"good beats spam within one handler", {{kRules, 100}, {kRules, 0}, {kBayes, 80}}, 0, 3},
        {"within one handler the first spam verdict counts",
         {{kRules, 99}, {kRules, 100}, {kBayes, 20}},
         99,
         4},
        {"no opinion does not override", {{kSenders, 50}, {kBayes, 72}}, -1, 8},
        {"a rule's 99 overrides the friend but decides nothing",
         {{kRules, 99}, {kBook, 0}, {kBayes, 40}},
         99,
         5},
        {"senders before the address book", {{kBook, 0}, {kSenders, 100}, {kBayes, 20}}, 100, 9},
        {"the Bayesian result never overrides", {{kBayes, 100}}, -1, 9},
    };
    for (const Case& c : cases) {
        auto item = message(c.verdicts);
        EXPECT_EQ(item->overrideScore(), c.overrideScore) << c.name;
        EXPECT_EQ(decider.realStatus(*item), c.type) << c.name;
    }
}

TEST_F(DecisionTest, ScoreBandEdgesGiveTheirTypes) {
    // Each band is tested at both edges: 1 to 30 gives 4, 31 to 50 gives 5, 51 to 70 gives 7, and
    // 71 to 99 gives 8.
    const std::vector<std::pair<int, int>> bands = {{1, 4},  {30, 4}, {31, 5}, {50, 5}, {51, 7},
                                                    {70, 7}, {71, 8}, {98, 8}, {99, 8}};
    for (const auto& [score, type] : bands) {
        auto item = message({{kBayes, score}});
        EXPECT_EQ(decider.realStatus(*item), type) << "score " << score;
    }
}

TEST_F(DecisionTest, ExtremeBayesianScoresArePromotedOnlyWhenTheUserAskedForIt) {
    const struct {
        int score;
        bool promote;
        int type;
    } cases[] = {{99, true, 9}, {99, false, 8}, {1, true, 3}, {1, false, 4}, {50, true, 5}};
    for (const auto& c : cases) {
        setSetting(SettingsKeys::ExtremeBayesianIsDefinite, c.promote);
        auto item = message({{kBayes, c.score}});
        EXPECT_EQ(decider.realStatus(*item), c.type) << c.score << " " << c.promote;
        // The record keeps the classifier's own score.
        EXPECT_EQ(item->record()->Score(), c.score);
    }
}

TEST_F(DecisionTest, AMissingBayesianResultScoresZeroWithADebugEntry) {
    const DebugMode debug;
    const LogCapture log;
    auto item = message({{kSenders, 50}});
    EXPECT_EQ(decider.realStatus(*item), MessageTypes::DefiniteGood);
    // With no Bayesian result the score is 0, the Senders 50 verdict does not override, and the
    // sender's text is still recorded.
    EXPECT_EQ(item->record()->Score(), 0);
    EXPECT_EQ(item->record()->violations(), "Sender Filters\tScore: 50");
    EXPECT_EQ(log.count("Bayesian handler didn't score the message"), 1);
}

TEST_F(DecisionTest, AStatusTheUserSetStaysTheType) {
    auto item = message({{kSenders, 0}, {kBayes, 90}});
    item->record()->setStatus(MessageTypes::CorrectedToSpam);
    // The true argument marks the decision as a correction, the same way the hold cases pass it.
    decider.decide(*item, true);
    EXPECT_EQ(item->record()->Status(), MessageTypes::CorrectedToSpam);
    // The type's delivery disposition (that of definite spam) applies.
    EXPECT_FALSE(item->record()->Deliver());
}

TEST_F(DecisionTest, DeliveryFollowsTheTypeUnlessTheEmailProgramHasTheMessage) {
    auto spam = message({{kBayes, 90}});
    decider.decide(*spam, false);
    EXPECT_FALSE(spam->record()->Deliver());
    EXPECT_EQ(spam->record()->folder(), MailFolders::Mailbox);
    // Default disposition: trashed three days from now.
    ASSERT_TRUE(spam->record()->trashdate());
    const qint64 ahead =
        QDateTime::currentDateTime().secsTo(spam->record()->trashdate()->dateTime());
    // 259200 seconds is 3 × 86400. The 60-second tolerance covers the time between the decision
    // and this check.
    EXPECT_NEAR(static_cast<double>(ahead), 259200, 60); // three days

    auto collected = message({{kBayes, 90}});
    // Delivered and already retrieved, so the message stays delivered even though its type is
    // still probable spam.
    collected->record()->setDeliver(true);
    collected->record()->setRetrieved(true);
    decider.decide(*collected, false);
    EXPECT_TRUE(collected->record()->Deliver());
    EXPECT_EQ(collected->record()->Status(), MessageTypes::ProbableSpam);
}

TEST_F(DecisionTest, TrashPreferencesPlaceTheMessage) {
    // Fetched once and changed in each case; applyTrashPreference reads these settings from it.
    const DeliveryRecordPtr delivery = MessageDecider::deliveryRecord(MessageTypes::ProbableSpam);
    struct Case {
        bool trash;
        int schedule;
        bool large;
        int folder;
        std::optional<int> secondsAhead;
    };
    const Case cases[] = {
        {false, 1, false, MailFolders::Mailbox, std::nullopt},
        {false, 1, true, MailFolders::Large, std::nullopt},
        {true, MessageDecider::kTrashAtOnce, false, MailFolders::Trash, 0},
        {true, MessageDecider::kTrashLater, true, MailFolders::Large, 259200}, // three days
    };
    for (const Case& c : cases) {
        delivery->setTrash(c.trash);
        delivery->setTrashSchedule(c.schedule);
        auto item = message({});
        item->record()->setLarge(c.large);
        MessageDecider::applyTrashPreference(*item->record(), delivery);
        EXPECT_EQ(item->record()->folder(), c.folder);
        const auto date = item->record()->trashdate();
        // A trash date must be present exactly when the case expects one.
        ASSERT_EQ(date.has_value(), c.secondsAhead.has_value());
        if (date) {
            EXPECT_NEAR(static_cast<double>(QDateTime::currentDateTime().secsTo(date->dateTime())),
                        *c.secondsAhead, 60);
        }
    }
}

TEST_F(DecisionTest, UnknownSendersAreHeldOnlyWhenAskedAndNeverOnCorrection) {
    // A multipart message with a PDF attachment; the last argument supplies its MIME headers.
    const std::string withAttachment = mailSource(
        "a@b.example", "Files",
        "--XX\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--XX\r\nContent-Type: "
        "application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nJVBERi0=\r\n"
        "--XX--\r\n",
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n");
    struct Case {
        const char* name;
        bool attachment, holdAttachments, holdUnknown, recognized, correcting;
        int bayes;
        int folder;
        bool deliver;
    };
    // When both holds are asked, the attachment hold wins (folder 3 over 6). A Bayes score of 90
    // is never held, and neither is a recognised sender or a correction, all of which end up
    // delivered in folder 1.
    const Case cases[] = {
        {"attachment held before unknown sender", true, true, true, false, false, 10, 3, false},
        {"unknown sender held", true, false, true, false, false, 10, 6, false},
        {"plain message, unknown sender held", false, true, true, false, false, 10, 6, false},
        {"spam is never held", true, true, true, false, false, 90, 1, false},
        {"a recognised sender is not held", true, true, true, true, false, 10, 1, true},
        {"a correction never holds", true, true, true, false, true, 10, 1, true},
        {"nothing asked", true, false, false, false, false, 10, 1, true},
    };
    for (const Case& c : cases) {
        // Settings carry over from case to case, so each case sets both of them.
        setSetting(SettingsKeys::HoldAttachments, c.holdAttachments);
        setSetting(SettingsKeys::HoldUnknownSenders, c.holdUnknown);
        auto item =
            std::make_shared<KnownSenderMessage>(EmailTable::registered()->newCollectedRecord(
                c.attachment ? withAttachment : mailSource("a@b.example", "Hi"), "u", 10, 1));
        item->recognized = c.recognized;
        // The only result is the Bayesian one, so nothing overrides it, and 10 or 90 decides
        // whether the message counts as spam.
        item->addResult(FilterResult(kBayes, "", -1, c.bayes, ""));
        if (c.correcting)
            item->record()->setStatus(MessageTypes::CorrectedToGood);
        decider.decide(*item, c.correcting);
        EXPECT_EQ(item->record()->folder(), c.folder) << c.name;
        EXPECT_EQ(item->record()->Deliver(), c.deliver) << c.name;
    }
}

TEST_F(DecisionTest, ATypeWithoutDeliveryRecordFailsTheDecision) {
    // A score of 80 falls in the same band as the 90 that the delivery test shows becomes probable
    // spam, so the decision needs the record deleted here.
    MessageDecider::deliveryRecord(MessageTypes::ProbableSpam)->deleteRecord();
    auto item = message({{kBayes, 80}});
    EXPECT_THROW(decider.decide(*item, false), std::exception);
    // What was decided before the failure stays on the record.
    EXPECT_EQ(item->record()->Score(), 80);
}

} // namespace
