/*
 * Runs an ordered list of filter handlers over a message, trains and corrects them, and finds or
 * removes a handler by name. Filtering and correcting guard each handler, so a failure is logged
 * and the remaining handlers still run; training is not guarded. The agent's manager builds its
 * list in its constructor and stops early when there is no Bayesian database or when a handler
 * fails. It keeps the remote filter's look-ups under their own lock so that other threads can read
 * them.
 */
#include "filter/filtermanager.h"

#include "core/asciicase.h"
#include "core/log.h"
#include "core/thread.h"
#include "filter/addressbookhandler.h"
#include "filter/bayesianhandler.h"
#include "filter/rulehandler.h"
#include "filter/senderhandler.h"
#include "filter/spamvertisedhandler.h"
#include "model/coremodels.h"

namespace {

// Runs one handler's step; an error becomes a log entry at the location + the handler's name.
template <typename Step>
void guarded(FilterHandler& handler, std::string_view location, Step&& step) {
    try {
        step(handler);
    } catch (...) {
        OVLog::process(std::current_exception(), std::string(location) + handler.Name(), false);
    }
}

// A manager over a list its maker chose.
class ChosenFilterManager : public FilterManager {
public:
    // This manager never calls finishConstruction, so an empty vector gives an empty list, not the
    // default one.
    explicit ChosenFilterManager(std::vector<std::unique_ptr<FilterHandler>> handlers) {
        for (auto& handler : handlers)
            append(std::move(handler));
    }
};

} // namespace

FilterManager::~FilterManager() {
    myFilters.clear();
}

std::unique_ptr<FilterManager>
FilterManager::withHandlers(std::vector<std::unique_ptr<FilterHandler>> handlers) {
    return std::make_unique<ChosenFilterManager>(std::move(handlers));
}

void FilterManager::finishConstruction() {
    // This is called at the end of a subclass constructor, so the virtual call reaches the
    // override of the class being constructed, not one from a class derived from it.
    MakeChanges();
    if (myFilters.empty())
        appendDefaultList();
}

void FilterManager::appendDefaultList() {
    append(std::make_unique<SenderHandler>());
    append(std::make_unique<RuleHandler>());
    append(std::make_unique<BayesianHandler>());
}

void FilterManager::append(std::unique_ptr<FilterHandler> handler) {
    myFilters.push_back(std::move(handler));
}

void FilterManager::Filter(FilterableItem& item, BayesianItem& bayesian) {
    for (const auto& handler : myFilters) {
        guarded(*handler, "FilterManager.Filter.",
                [&](FilterHandler& h) { h.Filter(item, bayesian); });
        OVThread::giveWay();
    }
}

void FilterManager::Train(BayesianItem& item, bool isSpam) {
    // This loop is not guarded: the first handler that raises stops it, and the handlers after it
    // are not trained.
    for (const auto& handler : myFilters)
        handler->Train(item, isSpam);
}

void FilterManager::Correct(BayesianItem& item, bool isSpam) {
    for (const auto& handler : myFilters)
        guarded(*handler, "FilterManager.Correct.",
                [&](FilterHandler& h) { h.Correct(item, isSpam); });
}

void FilterManager::RemoveFilter(std::string_view name) {
    const int position = filterPosition(name);
    // Only the last handler of that name is removed. With [A, B, A], removing "a" erases index 2
    // and leaves [A, B].
    if (position >= 0)
        myFilters.erase(myFilters.begin() + position);
}

int FilterManager::filterPosition(std::string_view name) const {
    // Searching from the end makes the last match win, which RemoveFilter and handler() both
    // depend on.
    for (int i = static_cast<int>(myFilters.size()) - 1; i >= 0; --i) {
        if (OVAsciiCase::equal(myFilters[static_cast<std::size_t>(i)]->Name(), name))
            return i;
    }
    return -1;
}

bool FilterManager::FilterExists(std::string_view name) const {
    return filterPosition(name) >= 0;
}

FilterHandler* FilterManager::handler(std::string_view name) const {
    const int position = filterPosition(name);
    // The list owns this pointer, and it stays valid only until that handler is removed.
    return position < 0 ? nullptr : myFilters[static_cast<std::size_t>(position)].get();
}

FilterManagerForThisApp::FilterManagerForThisApp(VCardAddressBook::OwnAddresses ownAddresses) {
    // A handler that cannot load ends the list there: the message is still filtered, by the
    // handlers before it, and decided. So does a Bayesian database that did not open, whose
    // failure the program's start-up has logged already.
    try {
        append(std::make_unique<SenderHandler>());
        append(std::make_unique<RuleHandler>());
        // Returning here also skips finishConstruction and the remote filter, so the list holds
        // only the sender lists and the rules.
        if (!CoreModels::hasBayesianDatabase())
            return;
        append(std::make_unique<BayesianHandler>());
        if (OSXAddressHandler::bookAvailable())
            append(std::make_unique<OSXAddressHandler>(std::move(ownAddresses)));
        // The list already holds at least three handlers here, so the default list is appended
        // only if MakeChanges empties it.
        finishConstruction();
        addRemoteFilters();
    } catch (...) {
        OVLog::process(std::current_exception(), "FilterManagerForThisApp.Constructor", false);
    }
}

void FilterManagerForThisApp::addRemoteFilters() {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    if (!settings || FilterExists(SpamvertisedHandler::kName))
        return;
    RemoteFilterOptions options = RemoteFilterOptions::fromSettings(*settings);
    if (options.zone.empty())
        return;
    auto handler = std::make_unique<SpamvertisedHandler>(std::move(options));
    {
        std::lock_guard guard(myRemoteLookupLock);
        // The look-ups are published before the handler joins the list.
        myRemoteLookup = handler->lookup();
    }
    append(std::move(handler));
}

void FilterManagerForThisApp::removeRemoteFilters() {
    RemoveFilter(SpamvertisedHandler::kName);
    std::lock_guard guard(myRemoteLookupLock);
    // Callers that copied the look-ups keep them alive after this reset.
    myRemoteLookup.reset();
}

std::shared_ptr<SpamvertisedLookup> FilterManagerForThisApp::remoteLookup() const {
    std::lock_guard guard(myRemoteLookupLock);
    return myRemoteLookup;
}
