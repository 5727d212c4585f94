// Filter layer: one message on the filtering queue - a collected message to filter, or a
// message the user corrected or asked to filter again. Its run filters (or corrects) the
// message, decides it, trains the classifier with the verdict and saves the record.
//
// Idempotent retries: a run that fails is repeated by the queue, at most twice. The flags below
// record which steps completed, so a repeated run does only what the failed run had not
// finished: the work step (filter or correct, then adding the sender) runs again only if the
// failed run had not begun the filtering, and the save runs until it has succeeded once.
//
// The item is used by the filtering thread only, one run at a time.
#pragma once

#include "filter/classifier.h"
#include "filter/classifiermessage.h"
#include "filter/filterableitem.h"
#include "filter/processingmessage.h"

#include <memory>
#include <optional>

class FilteringMessage : public ProcessingMessage, public FilterableItem, public BayesianItem {
public:
    explicit FilteringMessage(EmailRecordCorePtr record);
    explicit FilteringMessage(std::int64_t id);

    // The filtering flow: inside one transaction of the Bayesian database, every handler, the
    // decision, and training unless the verdict is borderline or the classifier did not score
    // the message; committed even when a step fails (the error is raised after the commit).
    // Does nothing without a record.
    void filter();
    // Trains the classifier with the message as spam or as good.
    void train(bool isSpam);
    // The user's verdict: corrects the message as the user said, when its record exists.
    void correct(bool isSpam);

    // FilterableItem: what the handlers see.
    [[nodiscard]] std::shared_ptr<const MessageText> message() const override { return record(); }
    void addResult(const FilterResult& result) override { ProcessingMessage::addResult(result); }
    void setSenderRecognized(bool recognized) override { mySenderRecognized = recognized; }
    [[nodiscard]] bool senderRecognized() const override { return mySenderRecognized; }
    [[nodiscard]] int finalScore() const override { return ProcessingMessage::finalScore(); }

    // BayesianItem: the classifier's view.
    [[nodiscard]] BayesianMessageState& bayesianState() override;
    [[nodiscard]] int messageStatus() const override;
    void setClueTexts(std::string goodTokens, std::string spamTokens) override;

    // The correcting flow: re-trains the classifier when the user's verdict changes the class
    // (or the message was borderline), sets the status the user gave, decides again without
    // holding, commits, and removes the sender-list entries that contradict the user. Until
    // the commit it is all or nothing: a failure leaves the classifier (file and memory) and
    // the record's status as they were.
    void correct();

    // The requests of the desktop program. Setting the user's verdict makes the item correct
    // instead of filter.
    void setShouldBeSpam(bool isSpam);
    void setNeedToAddSender(bool add) noexcept { myAddSender = add; }
    void setAddDomainOnly(bool domainOnly) noexcept { myAddDomainOnly = domainOnly; }
    void setAddSpammerNotFriend(bool spammer) noexcept { myAddSpammerNotFriend = spammer; }
    // Adds the message's From address (or its domain) to the sender lists, as a friend or a
    // spammer. Raises when the address is listed already.
    void AddSender();
    // The record's status is borderline (5 or 7).
    [[nodiscard]] bool unknownStatus() const;

    [[nodiscard]] bool needsCorrecting() const noexcept { return myNeedsCorrecting; }
    [[nodiscard]] bool filtered() const noexcept { return myFiltered; }
    [[nodiscard]] bool saved() const noexcept { return mySaved; }
    [[nodiscard]] bool corrected() const noexcept { return myCorrected; }

protected:
    void OnProcessInQueue() override;
    [[nodiscard]] std::string getItemDescription() const override { return "Filtering"; }

private:
    // Whether the classifier left its result on the message.
    [[nodiscard]] bool hasBayesianResult() const;
    void runWorkStep();
    void saveRecord();
    void filterInTransaction();
    void removeContradictingSenders();

    bool MyShouldBeSpam = false;
    bool myNeedsCorrecting = false;
    bool myAddSender = false;
    bool mySenderRecognized = false;
    bool myAddDomainOnly = false;
    bool myAddSpammerNotFriend = false;
    bool myFiltered = false;
    bool mySaved = false;
    bool myCorrected = false;
    std::unique_ptr<BayesianMessageState> myBayesian;
};
using FilteringMessagePtr = std::shared_ptr<FilteringMessage>;
