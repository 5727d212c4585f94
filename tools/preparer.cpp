#include "tools/preparer.h"

#include "model/emailtable.h"
#include "tools/stderrlog.h"

MessagePreparer::MessagePreparer(const std::vector<MessageInput::MessageRef>& refs,
                                 std::size_t capacity)
    : myRefs(refs), myCapacity(capacity),
      myWorker([this](const std::stop_token& stop) { run(stop); }) {}

MessagePreparer::~MessagePreparer() {
    myWorker.request_stop();
    myWorker.join();
}

std::optional<PreparedMessage> MessagePreparer::next() {
    if (myTaken == myRefs.size())
        return std::nullopt;
    std::unique_lock guard(myLock);
    myChanged.wait(guard, [this] { return !myReady.empty(); });
    PreparedMessage out = std::move(myReady.front());
    myReady.pop_front();
    ++myTaken;
    myChanged.notify_all();
    return out;
}

void MessagePreparer::run(const std::stop_token& stop) {
    for (std::size_t i = 0; i < myRefs.size(); ++i) {
        PreparedMessage prepared = prepare(myRefs[i], static_cast<int>(i + 1));
        std::unique_lock guard(myLock);
        if (!myChanged.wait(guard, stop, [this] { return myReady.size() < myCapacity; }))
            return;
        myReady.push_back(std::move(prepared));
        myChanged.notify_all();
    }
}

EmailRecordCorePtr MessagePreparer::makeRecord(std::string_view source, const std::string& uid,
                                               int number) {
    auto record = EmailTable::registered()->newCollectedRecord(
        source, uid, static_cast<double>(source.size()), number);
    record->setAccountID(-1);
    return record;
}

PreparedMessage MessagePreparer::prepare(const MessageInput::MessageRef& ref, int number) {
    PreparedMessage out;
    out.ref = &ref;
    MessageInput::Message message = MessageInput::read(ref);
    if (!message.error.empty()) {
        out.error = std::move(message.error);
        return out;
    }
    try {
        auto item =
            std::make_shared<FilteringMessage>(makeRecord(message.source, ref.name, number));
        while (!item->bayesianState().token().empty()) {
        }
        out.item = std::move(item);
    } catch (...) {
        out.error = describeError(std::current_exception());
    }
    return out;
}
