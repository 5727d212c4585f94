/*
 * Follows one message through the filter handlers by holding its record, read on first use when
 * only an id is known, and the list of verdicts the handlers add. combinedScore takes the Bayesian
 * result, overrideScore lets a definite verdict from one of four named handlers win, and
 * finalScore chooses between the two. recordResults writes the combined score and the violations
 * text back to the record. The violations text is cached, and each addResult clears the cache, so
 * the text covers every result added so far.
 */
#include "filter/processingmessage.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "model/emailtable.h"

#include <array>
#include <unordered_map>

namespace {

// The handlers whose definite verdict overrides the Bayesian score, strongest first.
constexpr std::array<std::string_view, 4> kOverridingHandlers = {
    "Rule Filters", "Sender Filters", "OS X Address Book", "KestrixNet Remote"};

} // namespace

ProcessingMessage::ProcessingMessage(EmailRecordCorePtr record) : myMessage(std::move(record)) {}

ProcessingMessage::ProcessingMessage(std::int64_t id) : myID(id) {}

EmailRecordCorePtr ProcessingMessage::record() const {
    std::lock_guard guard(myRecordLock);
    // Returns at once when a record is loaded or an earlier read failed, so a record that could
    // not be read is never asked for again.
    if (myMessage || myMessageIsGone)
        return myMessage;
    try {
        const auto table = EmailTable::registered();
        myMessage = table ? table->record(myID) : nullptr;
    } catch (const QuittingNow&) {
        // Quitting is passed on so that shutdown is not swallowed; any other error is only logged
        // and falls through to mark the record gone.
        throw;
    } catch (const std::exception& error) {
        OVLog::AddDebugEntry("Message " + std::to_string(myID) +
                             " cannot be read: " + error.what());
    }
    // Also set when no table is registered, so each item tries the read at most once.
    myMessageIsGone = !myMessage;
    return myMessage;
}

EmailRecordCorePtr ProcessingMessage::requireRecord() const {
    EmailRecordCorePtr email = record();
    if (!email)
        throw OVNilObjectError("The message record is gone.");
    return email;
}

void ProcessingMessage::addResult(const FilterResult& result) {
    myResults.push_back(result);
    myViolations.reset();
}

int ProcessingMessage::combinedScore() const {
    // Only the first result with the exact Bayesian handler name counts; a later one is ignored.
    for (const FilterResult& result : myResults) {
        if (result.handlerName() == kBayesianResultName)
            return result.score();
    }
    OVLog::AddDebugEntry("Bayesian handler didn't score the message");
    return 0;
}

std::string ProcessingMessage::Violations() const {
    if (myViolations)
        return *myViolations;
    std::string text;
    for (const FilterResult& result : myResults) {
        if (!text.empty())
            text += '\n';
        // For example, two results give "Bayesian Filter\tdesc1\nRule Filters\tdesc2", with no
        // trailing newline.
        text += result.handlerName() + '\t' + result.description();
    }
    myViolations = text;
    return text;
}

int ProcessingMessage::overrideScore() const {
    // Per handler: a good verdict always wins; otherwise the handler's first verdict counts.
    std::unordered_map<std::string, int, OVAsciiCase::Hash, OVAsciiCase::Equal> verdicts;
    // Example: Sender 100, Sender 0 and Rule 99 map Sender Filters to 0 (good replaces spam) and
    // Rule Filters to 99. Rule Filters comes first in kOverridingHandlers, so 99 is returned.
    for (const FilterResult& result : myResults) {
        // A score of 50 is never a verdict, so a handler that only abstained cannot override.
        if (result.score() == FilterResult::kNoOpinion)
            continue;
        if (result.score() == FilterResult::kGood)
            verdicts[result.handlerName()] = FilterResult::kGood;
        else
            verdicts.try_emplace(result.handlerName(), result.score());
    }
    for (const std::string_view handler : kOverridingHandlers) {
        if (const auto found = verdicts.find(std::string(handler)); found != verdicts.end())
            return found->second;
    }
    // -1 tells finalScore to fall back to the Bayesian score.
    return -1;
}

int ProcessingMessage::finalScore() const {
    const int score = overrideScore();
    return score == -1 ? combinedScore() : score;
}

void ProcessingMessage::recordResults() {
    // Raises OVNilObjectError before anything is written; the record gets the combined Bayesian
    // score, not finalScore.
    const EmailRecordCorePtr email = requireRecord();
    email->setScore(combinedScore());
    email->setViolations(Violations());
}
