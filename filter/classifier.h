// Filter layer: the Bayesian classifier. Each token's spam probability is smoothed towards one
// half (Robinson), the 150 tokens farthest from one half are combined with Fisher's
// chi-squared method, and the score is the difference of the two tail probabilities, as a
// whole number from 1 to 99. Training counts a message once per distinct token.
//
// Scoring reads token records through the model's cache; training one message is one
// transaction of the Bayesian database (nested inside the pipeline's, when it has one open)
// with one UPDATE per known token and one INSERT per new one.
#pragma once

#include "filter/classifiermessage.h"
#include "filter/filterableitem.h"
#include "filter/tokenstore.h"

#include <memory>
#include <string>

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
    void trainTokens(BayesianMessageState& message, bool isSpam);
    void addSighting(const ClassifierDataRecordPtr& clue, bool isSpam, const OVDate& now);
    void correctTokens(BayesianMessageState& message, std::int64_t spamDelta,
                       std::int64_t hamDelta);
};
using ClassifierModelPtr = std::shared_ptr<ClassifierModel>;
