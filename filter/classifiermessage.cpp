/*
 * Keeps the classifier's per-message state. The token stream reads the tokenizer once and then
 * replays its saved copy. A distinct-token pass is bounded by the large-message cutoff, and each
 * distinct token is looked up in the registered classifier model to build the clue list. Clues are
 * loaded once and sorted at most once, on first demand, by TokenDistanceSorter using the corpus
 * counts of that moment. A failed look-up drops only that token.
 */
#include "filter/classifiermessage.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "model/coremodels.h"
#include "persistence/model.h"

#include <functional>

namespace {

std::int64_t largeMessageCutoff() {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    const OVVariant value =
        settings ? settings->value(SettingsKeys::LargeMessageCutoff) : OVVariant();
    return value.isNull() ? BayesianMessageState::kDefaultLargeMessageCutoff : value.toInt64();
}

// Raises instead of answering null, so callers can use the model directly; loadClues calls it even
// when the clues are already loaded, so a missing model raises there too.
ClassifierModelCorePtr classifierModel() {
    ClassifierModelCorePtr model =
        OVModelGlobals::model<ClassifierModelCore>(ClassifierModelCore::kModelName);
    if (!model)
        throw OVNilObjectError("The classifier model is not loaded.");
    return model;
}

} // namespace

BayesianMessageState::BayesianMessageState(std::shared_ptr<const MessageText> message)
    : myMessage(std::move(message)) {}

bool BayesianMessageState::advance(std::size_t& index) {
    // On replay, after the last token myMemoIndex goes back to 0 and false is answered once, so
    // the next pass starts again from the first saved token.
    if (memoized) {
        if (myMemoIndex < myTokens.size()) {
            index = myMemoIndex++;
            return true;
        }
        myMemoIndex = 0;
        return false;
    }
    if (!tokensStarted) {
        myTokenizer = std::make_unique<EmailTokenizer>(myMessage);
        tokensStarted = true;
    }
    std::string next = myTokenizer->token();
    // The tokenizer's empty token marks its end; from then on only the saved copy is replayed and
    // the tokenizer is not read again.
    if (next.empty()) {
        memoized = true;
        return false;
    }
    myTokens.push_back(std::move(next));
    index = myTokens.size() - 1;
    return true;
}

std::string BayesianMessageState::token() {
    std::size_t index = 0;
    return advance(index) ? myTokens[index] : std::string();
}

std::vector<std::string_view> BayesianMessageState::distinctTokens() {
    const std::int64_t cutoff = largeMessageCutoff();
    std::vector<std::size_t> read;
    std::int64_t count = 0;
    for (std::size_t index = 0; advance(index);) {
        // The token that reaches the cutoff is read but not kept, so a cutoff of 100000 keeps at
        // most 99999 tokens; a cutoff of 0 or below never matches and every token is kept.
        if (++count == cutoff) {
            OVLog::AddDebugEntry("Bayesian Filter: Maxed out at " + std::to_string(cutoff) +
                                 " tokens for " + (myMessage ? myMessage->Subject() : "") +
                                 ". Going to filter with what we've got.");
            break;
        }
        read.push_back(index);
    }
    // The tokens are all read, so views of them stay valid. The first of equal tokens is
    // kept, in stream order, so that runs are repeatable; the set is open addressing over
    // positions in `distinct` (0 = empty).
    std::size_t capacity = 16;
    // Capacity is a power of two, at least 16 and at least twice the token count, so masking works
    // as a modulo and the table stays at most half full, which makes every probe reach an empty
    // slot; 20 tokens give 16, 32, then 64.
    while (capacity < 2 * read.size())
        capacity *= 2;
    std::vector<std::uint32_t> slots(capacity, 0);
    std::vector<std::string_view> distinct;
    distinct.reserve(read.size());
    const std::hash<std::string_view> hash;
    for (const std::size_t index : read) {
        const std::string_view next = myTokens[index];
        for (std::size_t slot = hash(next) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
            if (slots[slot] == 0) {
                distinct.push_back(next);
                // Stores the position plus one so that 0 keeps meaning empty; a slot holding k is
                // compared against distinct[k - 1].
                slots[slot] = static_cast<std::uint32_t>(distinct.size());
                break;
            }
            if (distinct[slots[slot] - 1] == next)
                break;
        }
    }
    return distinct;
}

void BayesianMessageState::loadClues(bool sort) {
    const ClassifierModelCorePtr model = classifierModel();
    if (!myCluesLoaded) {
        const std::vector<std::string_view> distinct = distinctTokens();
        myClues.reserve(distinct.size());
        for (const std::string_view next : distinct) {
            try {
                myClues.push_back(model->GetRecordFor(next));
            } catch (const std::exception&) {
                // A token that cannot be read carries no evidence; the message is scored
                // without it.
            }
        }
        myCluesLoaded = true;
    }
    if (sort && !myCluesSorted)
        sortClues(*model);
}

void BayesianMessageState::sortClues(ClassifierModelCore& model) {
    // Distances use the corpus counts as they are now; myCluesSorted keeps this order even when
    // later training changes the counts.
    TokenDistanceSorter sorter(model.nham(), model.nspam());
    sorter.IntroSort(myClues);
    myCluesSorted = true;
}

const std::vector<ClassifierDataRecordPtr>& BayesianMessageState::clues() {
    loadClues(true);
    return myClues;
}

const std::vector<ClassifierDataRecordPtr>& BayesianMessageState::unsortedClues() {
    loadClues(false);
    return myClues;
}

ClassifierDataRecordPtr BayesianMessageState::clues(std::size_t index) {
    loadClues(true);
    if (index >= myClues.size())
        throw OVKeyNotFoundError("No clue at index " + std::to_string(index));
    return myClues[index];
}

int BayesianMessageState::totalClues(bool sort) {
    loadClues(sort);
    // An empty clue list answers -1.
    return static_cast<int>(myClues.size()) - 1;
}

int TokenDistanceSorter::Compare(const Item& a, const Item& b) {
    const double difference = distance(b) - distance(a);
    // Turns the difference into -1, 0 or 1: when a is farther from one half than b, the result is
    // negative and a sorts first.
    return (difference > 0) - (difference < 0);
}

double TokenDistanceSorter::distance(const Item& record) {
    // Keyed by record address, so each record's distance is computed once however often the sort
    // compares it.
    const auto [at, inserted] = myDistances.try_emplace(record.get(), 0.0);
    if (inserted)
        at->second = record->distance(myNham, myNspam);
    return at->second;
}
