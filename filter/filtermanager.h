// Filter layer: the ordered list of filter handlers that every message passes through. Each
// handler sees what the earlier ones left on the message, so the order matters: sender lists,
// rules, the Bayesian classifier, the address book, the remote filter.
//
// The list is built on one thread before the manager is shared and changed only through
// RemoveFilter/addRemoteFilters afterwards, which the filtering thread alone calls; running the
// handlers therefore needs no lock.
#pragma once

#include "filter/addressbook.h"
#include "filter/filterableitem.h"
#include "filter/filterhandler.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class SpamvertisedLookup;

class FilterManager {
public:
    virtual ~FilterManager();
    FilterManager(const FilterManager&) = delete;
    FilterManager& operator=(const FilterManager&) = delete;

    // Runs every handler in order on the item; the classifier reads its view of the same
    // message. A handler's error is logged ("FilterManager.Filter." + its name) and the next
    // handler runs.
    void Filter(FilterableItem& item, BayesianItem& bayesian);
    // Runs every handler's training; an error leaves at once.
    void Train(BayesianItem& item, bool isSpam);
    // Runs every handler's correction, each guarded as in Filter ("FilterManager.Correct.").
    void Correct(BayesianItem& item, bool isSpam);

    void RemoveFilter(std::string_view name);
    // The index of the last handler of that name (ignoring case), or -1.
    [[nodiscard]] int filterPosition(std::string_view name) const;
    [[nodiscard]] bool FilterExists(std::string_view name) const;
    [[nodiscard]] FilterHandler* handler(std::string_view name) const;
    [[nodiscard]] std::size_t count() const noexcept { return myFilters.size(); }

    // A manager over the given handlers, in that order (for programs that choose their own).
    [[nodiscard]] static std::unique_ptr<FilterManager>
    withHandlers(std::vector<std::unique_ptr<FilterHandler>> handlers);

protected:
    FilterManager() = default;
    // Completes construction: raises MakeChanges, then falls back to the default list when the
    // list is still empty. A subclass calls it at the end of its constructor.
    void finishConstruction();
    // A subclass may change the list here.
    virtual void MakeChanges() {}
    void append(std::unique_ptr<FilterHandler> handler);

private:
    void appendDefaultList();

    std::vector<std::unique_ptr<FilterHandler>> myFilters;
};

// The agent's manager: the sender lists, the rules, the Bayesian classifier and, when the user
// has one, the address book. An error while loading a handler is logged
// ("FilterManagerForThisApp.Constructor"); the list keeps the handlers loaded before it.
class FilterManagerForThisApp : public FilterManager {
public:
    // ownAddresses answers the user's own addresses (the address book never makes a friend of
    // the user's own card).
    explicit FilterManagerForThisApp(VCardAddressBook::OwnAddresses ownAddresses = {});

    // Appends the remote DNS filter ("KestrixNet Remote") with the user's settings, unless it
    // is in the list already or no block-list zone is set. Filtering thread only.
    void addRemoteFilters();
    void removeRemoteFilters();
    // The remote filter's look-ups while it is in the list, else null; any thread may ask, and
    // keep them after the handler was replaced.
    [[nodiscard]] std::shared_ptr<SpamvertisedLookup> remoteLookup() const;

private:
    mutable std::mutex myRemoteLookupLock;
    std::shared_ptr<SpamvertisedLookup> myRemoteLookup;
};
