// Filter layer: the Bayesian classifier. Each token's spam probability is smoothed towards one
// half (Robinson), the 150 tokens farthest from one half are combined with Fisher's
// chi-squared method, and the score is the difference of the two tail probabilities, as a
// whole number from 1 to 99. Training counts a message once per distinct token.
//
// Scoring reads token records through the model's cache; training one message is one
// transaction of the Bayesian database (nested inside the pipeline's, when it has one open)
// with one UPDATE per known token and one INSERT per new one. A ClassifierTrainingBatch
// gathers the training of many messages in memory and writes each changed token once.
#pragma once

#include "filter/classifiermessage.h"
#include "filter/filterableitem.h"
#include "filter/tokenstore.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// What the classifier needs of a message beyond FilterableItem: its token and clue state, the
// message record's status, and the record's "goodtokens" and "spamtokens" columns. The queue
// item that filters a message implements both interfaces.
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
    std::string goodTokens; // "token 12" lines, LF between them
    std::string spamTokens;
    int cluesUsed = 0;
};

class ClassifierModel;

// Training of many messages at once. While a batch lives, learn() and unlearn() on its model
// change the counts in memory only (the cached token records and the corpus counts, so that
// scoring sees them at once); commit() writes every changed token with one statement, in one
// transaction, and then the corpus counts "nham" and "nspam". The destructor commits what is
// left. One thread uses a batch, and a model has at most one at a time.
//
// Nothing is lost or counted twice: the counts are written as values, not as increments, and
// a token stays pending until the transaction that wrote it has committed. When the
// transaction fails, commit() raises and everything stays pending for the next commit; a token
// whose own statement fails is logged and stays pending while the others are written. What the
// destructor cannot write is put back as it is stored (and logged), so that memory and file
// agree again.
class ClassifierTrainingBatch {
public:
    explicit ClassifierTrainingBatch(ClassifierModel& model);
    ~ClassifierTrainingBatch();
    ClassifierTrainingBatch(const ClassifierTrainingBatch&) = delete;
    ClassifierTrainingBatch& operator=(const ClassifierTrainingBatch&) = delete;

    void commit();
    // Tokens changed and not written yet.
    [[nodiscard]] std::size_t pendingTokens() const noexcept { return myPending.size(); }

private:
    friend class ClassifierModel;
    struct Pending {
        ClassifierDataRecordPtr record;
        // The values in the file, to put back should they never be written.
        std::int64_t storedSpam;
        std::int64_t storedHam;
        std::int64_t storedSeen;
    };
    void learn(BayesianMessageState& message, bool isSpam);
    void correct(BayesianMessageState& message, std::int64_t spamDelta, std::int64_t hamDelta);
    // Applies the deltas (no count below 0) to the cached record of the clue's token - the
    // clue itself, cached now, when the token is new - and marks `changes` pending there.
    void count(const ClassifierDataRecordPtr& clue, std::int64_t spamDelta, std::int64_t hamDelta,
               std::uint8_t changes, std::int64_t seen);
    void setCorpusCounts(std::int64_t nham, std::int64_t nspam);
    void writeTokens();
    void writeCorpusCounts();
    // Puts back what is still pending: counts as stored, new tokens out of the cache.
    void discard() noexcept;

    ClassifierModel& myModel;
    std::vector<Pending> myPending;
    bool myCorpusChanged = false;
    std::int64_t myStoredNham = 0;
    std::int64_t myStoredNspam = 0;
};

class ClassifierModel : public ClassifierModelCore {
    struct CreateKey {};

public:
    static constexpr int kMaximumClues = 150;
    static constexpr int kListedClues = 31;
    static constexpr const char* kResultName = "Bayesian Filter";

    // Binds the token table of the database (creating it when the file lacks it) and runs the
    // start-up check. Register the model as "classifier" for the messages to find it.
    [[nodiscard]] static std::shared_ptr<ClassifierModel> create(const OVDatabasePtr& database);
    explicit ClassifierModel(CreateKey) {}

    // The score of the message's clues.
    [[nodiscard]] BayesianScore score(BayesianMessageState& message);
    // Scores the message, adds the "Bayesian Filter" result and writes the clue texts.
    void chi2_spamprob(FilterableItem& item, BayesianItem& bayesian);
    // Trains the message once as spam or as good. Never raises: a failing token is logged and
    // skipped, any other failure is logged.
    void learn(BayesianMessageState& message, bool isSpam);
    // Moves a message whose class the user corrected from its old class (by its status) to
    // the new one. Nothing changes when the class is the same.
    void unlearn(BayesianItem& item, bool isSpam);

    // x = mantissa * 10^exponent with 1 <= |mantissa| < 10; 0 and non-finite values come back
    // whole with exponent 0.
    static void frexp(double x, double& mantissa, int& exponent);

private:
    friend class ClassifierTrainingBatch;

    // Runs the training step in the open batch, or in a batch of its own that is written at
    // once (inside the caller's transaction, when one is open).
    template <typename Step> void train(Step&& step);

    ClassifierTrainingBatch* myBatch = nullptr;
};
using ClassifierModelPtr = std::shared_ptr<ClassifierModel>;
