#include "filter/classifiermessage.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "model/coremodels.h"
#include "persistence/model.h"

#include <unordered_set>

namespace {

std::int64_t largeMessageCutoff() {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    const OVVariant value =
        settings ? settings->value(SettingsKeys::LargeMessageCutoff) : OVVariant();
    return value.isNull() ? BayesianMessageState::kDefaultLargeMessageCutoff : value.toInt64();
}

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

std::string BayesianMessageState::token() {
    if (memoized) {
        if (myMemoIndex < myTokens.size())
            return myTokens[myMemoIndex++];
        myMemoIndex = 0;
        return {};
    }
    if (!tokensStarted) {
        myTokenizer = std::make_unique<EmailTokenizer>(myMessage);
        tokensStarted = true;
    }
    std::string next = myTokenizer->token();
    if (next.empty())
        memoized = true;
    else
        myTokens.push_back(next);
    return next;
}

std::vector<std::string> BayesianMessageState::distinctTokens() {
    const std::int64_t cutoff = largeMessageCutoff();
    std::unordered_set<std::string> seen;
    std::vector<std::string> distinct; // in stream order, so that runs are repeatable
    std::int64_t count = 0;
    for (std::string next = token(); !next.empty(); next = token()) {
        if (++count == cutoff) {
            OVLog::AddDebugEntry("Bayesian Filter: Maxed out at " + std::to_string(cutoff) +
                                 " tokens for " + (myMessage ? myMessage->Subject() : "") +
                                 ". Going to filter with what we've got.");
            break;
        }
        if (seen.insert(next).second)
            distinct.push_back(std::move(next));
    }
    return distinct;
}

void BayesianMessageState::loadClues(bool sort) {
    const ClassifierModelCorePtr model = classifierModel();
    if (!myCluesLoaded) {
        for (const std::string& next : distinctTokens()) {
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
    return static_cast<int>(myClues.size()) - 1;
}

int TokenDistanceSorter::Compare(const Item& a, const Item& b) {
    const double difference = distance(b) - distance(a);
    return (difference > 0) - (difference < 0);
}

double TokenDistanceSorter::distance(const Item& record) {
    const auto [at, inserted] = myDistances.try_emplace(record.get(), 0.0);
    if (inserted)
        at->second = record->distance(myNham, myNspam);
    return at->second;
}
