// Filter layer: the remote DNS filter as a filter handler ("KestrixNet Remote"). It runs last
// and only for messages still undecided: a message whose sender was recognised, or whose score
// so far is above 70 or below 31, is skipped without any network traffic. Otherwise the
// message's domains are asked in order (at most maximumDomains distinct ones, within the
// message's time budget); the first listed domain gives the verdict 100 and ends the search.
// Every message gets exactly one result.
#pragma once

#include "filter/filterhandler.h"
#include "filter/spamvertised.h"

#include <memory>
#include <string_view>

class SpamvertisedHandler : public FilterHandler {
public:
    static constexpr const char* kName = "KestrixNet Remote";
    static constexpr int kHighestUndecided = 70;
    static constexpr int kLowestUndecided = 31;

    explicit SpamvertisedHandler(RemoteFilterOptions options);

    // Cached, and safe from any thread (see SpamvertisedLookup).
    [[nodiscard]] bool TestDomain(std::string_view domain) { return myLookup->TestDomain(domain); }
    // Uncached: asks the server.
    [[nodiscard]] bool LookupDomain(std::string_view domain) {
        return myLookup->LookupDomain(domain);
    }
    // The look-ups and their cache, for a thread that must keep them beyond this handler's life
    // (the handler may be replaced on the filtering thread meanwhile).
    [[nodiscard]] std::shared_ptr<SpamvertisedLookup> lookup() const { return myLookup; }

protected:
    void FilterEvent(FilterableItem& item) override;

private:
    void addResult(FilterableItem& item, std::string filterName, int score,
                   std::string description) const;

    std::shared_ptr<SpamvertisedLookup> myLookup;
};
