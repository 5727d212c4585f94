// Filter layer: one verdict of one filter handler on one message.
#pragma once

#include <cstdint>
#include <string>

class FilterResult {
public:
    // Scores: 0 good, 100 spam, 50 no opinion; the Bayesian score is 1 to 99.
    static constexpr int kGood = 0;
    static constexpr int kSpam = 100;
    static constexpr int kNoOpinion = 50;

    FilterResult(std::string handlerName, std::string filterName, std::int64_t filterID, int score,
                 std::string description)
        : myHandlerName(std::move(handlerName)), myFilterName(std::move(filterName)),
          myFilterID(filterID), myScore(score), myDescription(std::move(description)) {}

    // "Bayesian Filter", "Sender Filters", "Rule Filters", "OS X Address Book", "KestrixNet Remote".
    [[nodiscard]] const std::string& handlerName() const noexcept { return myHandlerName; }
    // The entry that gave the verdict (a rule's name, a sender's address), or empty.
    [[nodiscard]] const std::string& filterName() const noexcept { return myFilterName; }
    // Record id of that entry; -1 when none, 0 for the address book.
    [[nodiscard]] std::int64_t filterID() const noexcept { return myFilterID; }
    [[nodiscard]] int score() const noexcept { return myScore; }
    [[nodiscard]] const std::string& description() const noexcept { return myDescription; }

private:
    std::string myHandlerName;
    std::string myFilterName;
    std::int64_t myFilterID;
    int myScore;
    std::string myDescription;
};
