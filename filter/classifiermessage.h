// Filter layer: what the Bayesian classifier keeps about one message while it is filtered: the
// message's token stream, read once and replayed after, and its clues - one token record per
// distinct token, strongest evidence first.
//
// The queue item that carries a message through the pipeline owns one BayesianMessageState and
// hands it to the classifier (BayesianItem::bayesianState), so that scoring, training and a
// correction within the same item share one reading of the message. It is used by one thread
// at a time (the filtering thread); the token records it holds are shared with the model's
// cache and guard themselves.
#pragma once

#include "core/sorter.h"
#include "filter/tokenizer.h"
#include "filter/tokenstore.h"
#include "model/messagetext.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class BayesianMessageState {
public:
    static constexpr std::int64_t kDefaultLargeMessageCutoff = 100000;

    // Nothing is read from the message until the first token is asked for.
    explicit BayesianMessageState(std::shared_ptr<const MessageText> message);

    // The next token; "" at the end. The first pass reads the tokenizer and keeps every token;
    // once it has ended, each later pass replays the copy and answers "" after the last one.
    [[nodiscard]] std::string token();

    // Looks every distinct token up in the model "classifier" (at most "LargeMessageCutoff"
    // - 1 tokens are read); a token whose look-up fails is left out. With sort, the clues are
    // ordered by falling distance from one half. Loads once; a later call only sorts.
    void loadClues(bool sort);
    // Loaded and sorted.
    [[nodiscard]] const std::vector<ClassifierDataRecordPtr>& clues();
    // Loaded, in whatever order they are; for training, which needs no order.
    [[nodiscard]] const std::vector<ClassifierDataRecordPtr>& unsortedClues();
    [[nodiscard]] ClassifierDataRecordPtr clues(std::size_t index);
    // Loads and answers the upper index of the clues (count - 1).
    [[nodiscard]] int totalClues(bool sort);

    // The spam probability of the message's last score, unrounded; none before it was scored.
    [[nodiscard]] std::optional<double> probability() const noexcept { return myProbability; }
    void setProbability(double probability) noexcept { myProbability = probability; }

    [[nodiscard]] const std::shared_ptr<const MessageText>& message() const noexcept {
        return myMessage;
    }

private:
    // Reads the next token as token() does and answers its position in myTokens; false at
    // the end.
    bool advance(std::size_t& index);
    // Views of myTokens, which must not grow while they are used.
    [[nodiscard]] std::vector<std::string_view> distinctTokens();
    void sortClues(ClassifierModelCore& model);

    std::shared_ptr<const MessageText> myMessage;
    bool memoized = false;
    std::vector<std::string> myTokens;
    std::size_t myMemoIndex = 0;
    bool tokensStarted = false;
    std::unique_ptr<EmailTokenizer> myTokenizer;
    std::vector<ClassifierDataRecordPtr> myClues;
    bool myCluesLoaded = false;
    bool myCluesSorted = false;
    std::optional<double> myProbability;
};

// Orders token records by falling distance of their probability from one half, for the corpus
// counts it was made with. Each record's distance is computed once per sort.
class TokenDistanceSorter : public ArraySorter<ClassifierDataRecord> {
public:
    TokenDistanceSorter(std::int64_t nham, std::int64_t nspam) : myNham(nham), myNspam(nspam) {}

    // The sign of distance(b) - distance(a): the larger distance comes first.
    int Compare(const Item& a, const Item& b) override;

private:
    [[nodiscard]] double distance(const Item& record);

    std::int64_t myNham;
    std::int64_t myNspam;
    std::unordered_map<const ClassifierDataRecord*, double> myDistances;
};
