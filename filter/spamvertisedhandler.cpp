/*
 * Wraps SpamvertisedLookup as the last filter step. FilterEvent skips messages already decided by
 * score or sender. Otherwise it asks about the message's domains in turn, all sharing one
 * deadline, and records a single result.
 */
#include "filter/spamvertisedhandler.h"

#include "core/thread.h"

#include <set>

SpamvertisedHandler::SpamvertisedHandler(RemoteFilterOptions options)
    : FilterHandler(kName), myLookup(std::make_shared<SpamvertisedLookup>(std::move(options))) {}

void SpamvertisedHandler::addResult(FilterableItem& item, std::string filterName, int score,
                                    std::string description) const {
    item.addResult(FilterResult(Name(), std::move(filterName), -1, score, std::move(description)));
}

void SpamvertisedHandler::FilterEvent(FilterableItem& item) {
    const int score = item.finalScore();
    // The bounds are inclusive: a score of 70 or 31 is still asked about, while 71 or 30 is
    // skipped.
    if (item.senderRecognized() || score > kHighestUndecided || score < kLowestUndecided) {
        addResult(item, {}, FilterResult::kNoOpinion, "Skipped, message already identified.");
        return;
    }
    const RemoteFilterOptions& options = myLookup->options();
    // Computed once and passed to every TestDomain, so all look-ups together stay within the
    // message's budget.
    const auto deadline = std::chrono::steady_clock::now() + options.messageBudget;
    const std::shared_ptr<const MessageText> message = item.message();
    const MessageDomains domains = message ? message->Domains() : MessageDomains();
    std::set<std::string> asked;
    for (const std::string& domain : domains.values()) {
        if (static_cast<int>(asked.size()) >= options.maximumDomains ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        const std::optional<std::string> name = myLookup->queryDomain(domain);
        // Duplicates are judged on the normalized name, so "Example.com" and "example.com." are
        // asked about once; invalid domains do not count toward maximumDomains.
        if (!name || !asked.insert(*name).second)
            continue;
        if (myLookup->TestDomain(*name, deadline)) {
            addResult(item, domain, FilterResult::kSpam, "Known spammer: " + domain);
            return;
        }
        OVThread::giveWay();
    }
    addResult(item, {}, FilterResult::kNoOpinion, "No known spammers in this email.");
}
