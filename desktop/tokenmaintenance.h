// Desktop layer: the maintenance of the Bayesian token table that the desktop offers, as plain
// operations on the Bayesian database: pruning it, emptying it and reading its most significant
// tokens. They may run on any thread (the database guards its connection) and raise
// OVException when they fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TokenMaintenance {

// Removes rare, balanced and stale tokens; answers how many went.
std::int64_t prune();
// Removes every token. The corpus counts are the caller's to reset.
void reset();

struct Token {
    std::string token;
    std::int64_t id = 0;
    double score = 0;
};
struct SignificantTokens {
    std::vector<Token> spam;
    std::vector<Token> good;
    // Nothing was trained (half the corpus counts is 0): the lists are empty.
    bool untrained = false;
};
inline constexpr int kListedTokens = 50;
// The tokens that tell spam and good mail apart most, by (spam count - good count) / n and the
// reverse, where n is half the trained messages, from the settings "nspam" and "nham".
SignificantTokens significantTokens();

} // namespace TokenMaintenance
