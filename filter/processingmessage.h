// Filter layer: a message on its way through the filter handlers, with the verdicts they left.
// The verdicts turn into the message's score, its violations text and the override that a
// definite verdict of a rule, a sender list, the address book or the remote filter gives.
//
// The item is made from a record (a message just collected) or from a record id (a message
// queued again at start or by the desktop program); in the second case the record is read on
// first use. A record that cannot be read is read once only: the item then has no message.
#pragma once

#include "core/queueitem.h"
#include "core/variant.h"
#include "filter/filterresult.h"
#include "model/emailrecord.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ProcessingMessage : public QueuableItem {
public:
    static constexpr const char* kBayesianResultName = "Bayesian Filter";

    explicit ProcessingMessage(EmailRecordCorePtr record);
    explicit ProcessingMessage(std::int64_t id);

    // The message record; null once it could not be read (for example, its row was deleted).
    [[nodiscard]] EmailRecordCorePtr record() const;
    // The record; raises when it is gone.
    [[nodiscard]] EmailRecordCorePtr requireRecord() const;
    [[nodiscard]] std::int64_t recordID() const noexcept { return myID; }

    void addResult(const FilterResult& result);
    [[nodiscard]] const FilterResult& result(std::size_t index) const {
        return myResults.at(index);
    }
    [[nodiscard]] std::size_t resultCount() const noexcept { return myResults.size(); }

    // The score of the first "Bayesian Filter" result; 0, with a debug entry, when there is none.
    [[nodiscard]] int combinedScore() const;
    // One line per result: handler name, TAB, description; computed once.
    [[nodiscard]] std::string Violations() const;
    // The score of the first handler, in the order rules, senders, address book, remote filter,
    // that gave a verdict (within one handler a good verdict beats a spam verdict, otherwise its
    // first verdict counts); -1 when none did. The Bayesian result never overrides.
    [[nodiscard]] int overrideScore() const;
    // overrideScore, or combinedScore when there is no override.
    [[nodiscard]] int finalScore() const;
    // Writes the combined score and the violations text to the record.
    void recordResults();

    // Whether a sender handler recognised the message's sender; the item that filters knows.
    [[nodiscard]] virtual bool senderRecognized() const { return false; }

    // QueuableItem.
    void processInQueue() final { OnProcessInQueue(); }
    [[nodiscard]] std::string itemDescription() const final { return getItemDescription(); }
    void stop() override {}

protected:
    virtual void OnProcessInQueue() {}
    [[nodiscard]] virtual std::string getItemDescription() const { return {}; }

private:
    mutable std::mutex myRecordLock; // guards the lazy read of myMessage
    mutable EmailRecordCorePtr myMessage;
    mutable bool myMessageIsGone = false;
    std::int64_t myID = -1;
    std::vector<FilterResult> myResults;
    mutable std::optional<std::string> myViolations;
};
using ProcessingMessagePtr = std::shared_ptr<ProcessingMessage>;
