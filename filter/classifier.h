// Filter layer: the Bayesian classifier. Each token's spam probability is smoothed towards one
// half (Robinson), the 150 tokens farthest from one half are combined with Fisher's
// chi-squared method, and the score is the difference of the two tail probabilities, as a
// whole number from 1 to 99. Training counts a message once per distinct token.
//
// Scoring reads token records through the model's cache. Training goes through a
// ClassifierTrainingBatch, which gathers the training of one message or many in memory and
// writes each changed token once, as increments: one UPDATE per known token and one INSERT per
// new one, inside a transaction of the Bayesian database (the pipeline's, which confirms the
// batch after its commit, or the batch's own).
#pragma once

#include "filter/classifiermessage.h"
#include "filter/filterableitem.h"
#include "filter/tokenstore.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The classifier's view of a message, which the pipeline hands to it beside the FilterableItem
// (whose addResult takes the score): its token and clue state, the message record's status,
// and the record's "goodtokens" and "spamtokens" columns. The queue item that filters a
// message implements both interfaces.
class BayesianItem {
public:
    virtual ~BayesianItem() = default;

    [[nodiscard]] virtual BayesianMessageState& bayesianState() = 0;
    // The message record's status (its message type): 5 and 7 are the borderline ones, 7 to
    // 12 are spam.
    [[nodiscard]] virtual int messageStatus() const = 0;
    // Writes the record's "goodtokens" and "spamtokens".
    virtual void setClueTexts(std::string goodTokens, std::string spamTokens) = 0;
};

struct BayesianScore {
    int score = 50;
    double probability = 0.5; // the spam probability the score rounds
    std::string goodTokens;   // "token 12" lines, LF between them
    std::string spamTokens;
    int cluesUsed = 0;
};

// Which of a message's clues (sorted by falling distance from one half) its score combines,
// and how. By default the 150 farthest from one half. With the setting "BayesianAllClues" at 1,
// every distinct token of the message counts, the neutral ones too: a long message is then
// judged on all its evidence, and tokens never trained (at one half) temper a verdict that a
// few strong ones would make certain. At 2, every clue as at 1, and besides:
//  - each token's probability is smoothed towards one half as strongly as kStrongSmoothing
//    messages would pull it, so that a token seen in a few messages of one class only is no
//    longer near-certain evidence;
//  - the counts of HTML images, links and comments and of links ("html imgs: 3", "url count:
//    12") are left out: they mark a message's layout, which newsletters share with spam;
//  - the chi-squared tails are added up in logarithms, so that a long message's sum does not
//    come out 0 (see Chi2::logChi2Q) and such messages are ranked by their evidence.
// The score stays 1 to 99, the listed clues are the 31 strongest used, and what is stored and
// trained does not change.
struct ClueSelection {
    static constexpr int kDefaultClues = 150;
    static constexpr double kStrongSmoothing = 3.0;

    int maximumClues = kDefaultClues;
    TokenSmoothing smoothing;
    bool leaveOutCounts = false;
    bool logarithmicTails = false;

    // The selection that the setting asks for (the default when it is absent, 0 or unknown).
    [[nodiscard]] static ClueSelection fromSettings();
    [[nodiscard]] static ClueSelection everyClue();
    [[nodiscard]] static ClueSelection everyClueSmoothed();
    // Whether the token counts HTML images, links or comments, or a message's links.
    [[nodiscard]] static bool isLayoutCount(std::string_view token);
};

class ClassifierModel;
class SqlDates;

// Training of many messages at once. While a batch lives, learn() and unlearn() on its model
// change the counts in memory only (the cached token records and the corpus counts, so that
// scoring sees them at once); the batch then writes every changed token with one statement.
//
// Two programs may train the same file at once (the agent and kestrix-filter), so what is
// written are increments - the change this batch made to each count - never the counts
// themselves, and each token's row answers what it holds after the write. A row that another
// program pruned meanwhile is inserted again, and a token that another program inserted
// meanwhile is added to. The corpus counts "nham" and "nspam" are added to the settings the
// same way, once the tokens are in the file for good.
//
// Nothing counts as written before the transaction that wrote it has committed. A holder of
// its own transaction on the Bayesian database calls write() inside it and confirm() after its
// commit; commit() does both in a transaction of its own. Until confirm() every change stays
// pending: discard() (or a rollback, through the destructor) puts memory back as it was
// before the batch. A token whose own statement fails is logged and stays pending while the
// others are written; when the whole transaction fails, everything stays pending for the next
// commit. What the destructor cannot write is put back (and logged). One thread uses a batch,
// a model has at most one at a time, and nothing is trained between write() and confirm().
class ClassifierTrainingBatch {
public:
    explicit ClassifierTrainingBatch(ClassifierModel& model);
    // Commits what is left; inside a transaction that its holder has open, or after a write()
    // that was never confirmed, it discards instead, because the outcome is not known here.
    ~ClassifierTrainingBatch();
    ClassifierTrainingBatch(const ClassifierTrainingBatch&) = delete;
    ClassifierTrainingBatch& operator=(const ClassifierTrainingBatch&) = delete;

    // write() and confirm() in a transaction of the batch's own. Raises when this thread holds
    // a transaction on the Bayesian database: its holder writes and confirms.
    void commit();
    // Writes the pending tokens inside the transaction of the Bayesian database that the
    // caller holds (or that this thread holds through the batch's commit).
    void write();
    // After the transaction of write() has committed: the written tokens take the counts that
    // their rows answered, and the corpus counts are added to the settings. A failure there is
    // logged and the corpus counts stay pending for the next commit.
    void confirm();
    // After the holder's transaction did not commit: what write() wrote is not in the file,
    // and stays pending for the next write.
    void notCommitted() noexcept;
    // Puts back everything not confirmed: counts as before the batch, new tokens out of the
    // cache.
    void discard() noexcept;
    // Tokens changed and not confirmed yet.
    [[nodiscard]] std::size_t pendingTokens() const noexcept { return myPending.size(); }

private:
    friend class ClassifierModel;
    struct Pending {
        ClassifierDataRecordPtr record;
        // The counts before the batch changed them: the increments are what changed since.
        std::int64_t storedSpam;
        std::int64_t storedHam;
        std::int64_t storedSeen;
        // Set by write(): what the row holds after it.
        bool written = false;
        std::int64_t rowId = -1;
        std::int64_t rowSpam = 0;
        std::int64_t rowHam = 0;
    };
    void learn(BayesianMessageState& message, bool isSpam);
    void correct(BayesianMessageState& message, std::int64_t spamDelta, std::int64_t hamDelta);
    // Applies the deltas (no count below 0) to the cached record of the clue's token - the
    // clue itself, cached now, when the token is new - and marks `changes` pending there.
    void count(const ClassifierDataRecordPtr& clue, std::int64_t spamDelta, std::int64_t hamDelta,
               std::uint8_t changes, std::int64_t seen);
    void setCorpusCounts(std::int64_t nham, std::int64_t nspam);
    // Orders the pending tokens for writing: known rows by id, then new ones by token.
    void sortPending();
    void writeTokens();
    enum class Increment { Written, NoRow, Failed };
    // Adds the token's increments to its row (byId: only while the row has the record's id).
    Increment increment(OVDatabase& database, Pending& pending, SqlDates& dates, bool byId);
    void insertTokens(OVDatabase& database, const std::vector<Pending*>& inserts, SqlDates& dates);
    // Logs a token's failed statement; raises when it ended the transaction.
    static void failed(OVDatabase& database, const std::string& error);
    [[nodiscard]] static const std::string& seenText(const Pending& pending, SqlDates& dates);
    void confirmTokens();
    void confirmCorpusCounts();

    ClassifierModel& myModel;
    std::vector<Pending> myPending;
    bool myWritten = false;
    bool myCorpusChanged = false;
    std::int64_t myStoredNham = 0;
    std::int64_t myStoredNspam = 0;
};

class ClassifierModel : public ClassifierModelCore {
    struct CreateKey {};

public:
    static constexpr int kListedClues = 31;
    static constexpr const char* kResultName = "Bayesian Filter";

    // Binds the token table of the database (creating it when the file lacks it) and runs the
    // start-up check unless told not to. Register the model as "classifier" for the messages to
    // find it.
    [[nodiscard]] static std::shared_ptr<ClassifierModel> create(const OVDatabasePtr& database,
                                                                 bool checkDatabase = true);
    explicit ClassifierModel(CreateKey) {}

    // The score of the message's clues, chosen as the settings ask.
    [[nodiscard]] BayesianScore score(BayesianMessageState& message);
    [[nodiscard]] BayesianScore score(BayesianMessageState& message,
                                      const ClueSelection& selection);
    // Scores the message, adds the "Bayesian Filter" result and writes the clue texts.
    void chi2_spamprob(FilterableItem& item, BayesianItem& bayesian);
    // Trains the message once as spam or as good. Never raises: a failing token is logged and
    // skipped, any other failure is logged.
    void learn(BayesianMessageState& message, bool isSpam);
    // Moves a message whose class the user corrected from its old class (by its status) to
    // the new one. Nothing changes when the class is the same.
    void unlearn(BayesianItem& item, bool isSpam);

    // The model that the Bayesian handler registered as "classifier"; null when it did not
    // load.
    [[nodiscard]] static std::shared_ptr<ClassifierModel> registered();

    // x = mantissa * 10^exponent with 1 <= |mantissa| < 10; 0 and non-finite values come back
    // whole with exponent 0.
    static void frexp(double x, double& mantissa, int& exponent);

private:
    friend class ClassifierTrainingBatch;

    // Runs the training step in the open batch, or in a batch of its own that is committed at
    // once. Without a batch, training inside a transaction that the caller holds is refused:
    // only the holder knows when the counts are in the file.
    template <typename Step> void train(Step&& step);

    ClassifierTrainingBatch* myBatch = nullptr;
};
using ClassifierModelPtr = std::shared_ptr<ClassifierModel>;
