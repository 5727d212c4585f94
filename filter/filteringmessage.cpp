#include "filter/filteringmessage.h"

#include "core/benchmarking.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "filter/filteringqueue.h"
#include "filter/senderhandler.h"
#include "filter/senders.h"
#include "model/coremodels.h"

#include <optional>

namespace {

// Runs one step of the item's run; an error leaves with the step's location.
template <typename Step> void step(std::string_view location, Step&& run) {
    try {
        run();
    } catch (...) {
        OVLog::process(std::current_exception(), location, true);
    }
}

OVDatabase& bayesianDatabase() {
    const OVDatabasePtr database = CoreModels::bayesianDatabase();
    if (!database)
        throw OVNilObjectError("The Bayesian database is not open.");
    return *database;
}

// The classifier's training during one run, written inside the run's transaction of the
// Bayesian database and confirmed once that has committed. Leaving without confirm() puts the
// classifier back as it was (the transaction then rolls back, or never held the training).
// Declared after the transaction, so that it ends first. Without a classifier nothing trains.
class RunTraining {
public:
    RunTraining() : myModel(ClassifierModel::registered()) {
        if (myModel)
            myBatch.emplace(*myModel);
    }
    void write() {
        if (myBatch)
            myBatch->write();
    }
    void confirm() {
        if (myBatch)
            myBatch->confirm();
    }

private:
    ClassifierModelPtr myModel;
    std::optional<ClassifierTrainingBatch> myBatch;
};

} // namespace

FilteringMessage::FilteringMessage(EmailRecordCorePtr record)
    : ProcessingMessage(std::move(record)) {}

FilteringMessage::FilteringMessage(std::int64_t id) : ProcessingMessage(id) {}

void FilteringMessage::OnProcessInQueue() {
    try {
        if (!myFiltered && !myCorrected)
            runWorkStep();
        if (!mySaved)
            step("FilteringMessage.OnProcessInQueue.save", [this] { saveRecord(); });
    } catch (...) {
        OVLog::process(std::current_exception(), "FilteringMessage.OnProcessInQueue", true);
    }
}

void FilteringMessage::runWorkStep() {
    if (myNeedsCorrecting)
        step("FilteringMessage.OnProcessInQueue.Correct", [this] { correct(); });
    else
        step("FilteringMessage.OnProcessInQueue.Filter", [this] { filter(); });
    myCorrected = true;
    if (myAddSender)
        step("FilteringMessage.OnProcessInQueue.AddSender", [this] { AddSender(); });
}

void FilteringMessage::saveRecord() {
    requireRecord()->save();
    mySaved = true;
}

void FilteringMessage::filter() {
    if (!record())
        return;
    // Without a Bayesian database (its file did not open at start) the other handlers still
    // judge the message, and nothing is written to the classifier.
    std::optional<OVTransaction> transaction;
    if (CoreModels::hasBayesianDatabase())
        step("FilteringMessage.filter - Trouble with database",
             [&] { transaction.emplace(bayesianDatabase()); });
    RunTraining training;
    // Whatever the handlers and the training wrote is kept: the transaction is committed
    // however the steps end, and an error is raised only after that.
    std::exception_ptr failure;
    try {
        filterInTransaction();
        training.write();
    } catch (...) {
        failure = std::current_exception();
    }
    if (transaction)
        transaction->commit();
    training.confirm();
    if (failure)
        OVLog::process(failure, "FilteringMessage.filter", true);
}

void FilteringMessage::filterInTransaction() {
    FilteringObjects::filterer().Filter(*this, *this);
    myFiltered = true;
    FilteringObjects::decider().decide(*this, false);
    // Every verdict that is not borderline is learnt, also those of rules and sender lists -
    // but only when the classifier scored the message: without its result the type stands for
    // no judgement of the message's words.
    const int status = messageStatus();
    if (EmailTypeDefinitions::TypeIsBorderline(status))
        return;
    if (!hasBayesianResult()) {
        OVLog::AddDebugEntry("Not training the Bayesian filter: it did not score the message.");
        return;
    }
    train(EmailTypeDefinitions::TypeIsSpam(status));
}

bool FilteringMessage::hasBayesianResult() const {
    for (std::size_t i = 0; i < resultCount(); ++i) {
        if (result(i).handlerName() == kBayesianResultName)
            return true;
    }
    return false;
}

void FilteringMessage::train(bool isSpam) {
    FilteringObjects::filterer().Train(*this, isSpam);
}

void FilteringMessage::correct(bool isSpam) {
    if (!record())
        return;
    MyShouldBeSpam = isSpam;
    correct();
}

void FilteringMessage::setShouldBeSpam(bool isSpam) {
    MyShouldBeSpam = isSpam;
    myNeedsCorrecting = true;
}

void FilteringMessage::correct() {
    const EmailRecordCorePtr email = record();
    if (!email)
        return;
    // A correction happens whole or not at all: until its transaction has committed, a
    // failure rolls the token rows back, puts the classifier's memory back (RunTraining) and
    // gives the record its status again, so that a retry corrects from where it began.
    const int status = email->Status();
    bool committed = false;
    try {
        const Benchmarking::ScopedTask overall("Correcting Overall");
        std::optional<Benchmarking::ScopedTask> timing(std::in_place, "Transaction");
        OVTransaction transaction(bayesianDatabase());
        RunTraining training;
        timing.emplace("Bayesian correction");
        const bool wasSpam = EmailTypeDefinitions::TypeIsSpam(status);
        if (wasSpam != MyShouldBeSpam || unknownStatus())
            FilteringObjects::filterer().Correct(*this, MyShouldBeSpam);
        timing.emplace("Correcting Decision");
        email->setStatus(MyShouldBeSpam ? MessageTypes::CorrectedToSpam
                                        : MessageTypes::CorrectedToGood);
        FilteringObjects::decider().decide(*this, true);
        training.write();
        transaction.commit();
        committed = true;
        training.confirm();
        timing.emplace("Correcting Senders");
        removeContradictingSenders();
    } catch (...) {
        if (!committed)
            email->setStatus(status);
        OVLog::process(std::current_exception(), "FilteringMessage.correct", true);
    }
}

void FilteringMessage::removeContradictingSenders() {
    auto* senders =
        dynamic_cast<SenderHandler*>(FilteringObjects::filterer().handler(SenderHandler::kName));
    const EmailRecordCorePtr email = record();
    if (!senders || !email)
        return;
    for (const SenderRecordPtr& sender : senders->matchingSenders(*email)) {
        const int kind = sender->kind();
        const bool contradicts = MyShouldBeSpam
                                     ? kind == SenderKind::Friend || kind == SenderKind::MailingList
                                     : kind == SenderKind::Spammer;
        if (contradicts)
            sender->deleteRecord();
    }
}

void FilteringMessage::AddSender() {
    const EmailRecordCorePtr email = requireRecord();
    const SenderRecordPtr sender = SenderTable::shared()->newSender();
    sender->setAddressFromText(email->From());
    if (sender->address().empty()) {
        OVLog::AddLogEntry("The message has no sender address to add to the sender lists.",
                           OVException::Warning);
        return;
    }
    if (myAddDomainOnly)
        sender->setAddress(sender->domain());
    if (myAddSpammerNotFriend)
        sender->setKind(SenderKind::Spammer);
    sender->save();
}

bool FilteringMessage::unknownStatus() const {
    return EmailTypeDefinitions::TypeIsBorderline(messageStatus());
}

BayesianMessageState& FilteringMessage::bayesianState() {
    if (!myBayesian)
        myBayesian = std::make_unique<BayesianMessageState>(requireRecord());
    return *myBayesian;
}

int FilteringMessage::messageStatus() const {
    const EmailRecordCorePtr email = record();
    return email ? email->Status() : 0;
}

void FilteringMessage::setClueTexts(std::string goodTokens, std::string spamTokens) {
    const EmailRecordCorePtr email = record();
    if (!email)
        return;
    email->setGoodTokens(goodTokens);
    email->setSpamTokens(spamTokens);
}
