/*
 * Prepares messages on worker threads and hands them to one consuming thread in input order. Each
 * worker claims the next index and appends an empty slot to a shared window. It then prepares the
 * message outside the lock and fills its slot. nextBatch waits for the window's front slot and
 * takes the run of filled slots there. myLock guards the window, the counters and myDone. With no
 * workers, nextBatch prepares one message at a time on its own thread.
 */
#include "tools/preparer.h"

#include "model/emailtable.h"
#include "tools/stderrlog.h"

#include <algorithm>
#include <iterator>

MessagePreparer::MessagePreparer(const std::vector<MessageInput::MessageRef>& refs,
                                 std::size_t capacity, std::size_t workers)
    : myRefs(refs), myCapacity(std::max<std::size_t>(capacity, 1)) {
    for (std::size_t i = 0; i < workers; ++i)
        myWorkers.emplace_back([this](const std::stop_token& stop) { run(stop); });
}

MessagePreparer::~MessagePreparer() {
    // Stop is requested of every worker before any join, so all of them wake at once.
    for (std::jthread& worker : myWorkers)
        worker.request_stop();
    for (std::jthread& worker : myWorkers)
        worker.join();
}

std::size_t MessagePreparer::defaultWorkerCount() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::max(processors, 1U);
}

std::vector<PreparedMessage> MessagePreparer::nextBatch() {
    std::vector<PreparedMessage> out;
    std::unique_lock guard(myLock);
    if (myTaken == myRefs.size())
        return out;
    if (myWorkers.empty()) {
        const std::size_t index = myTaken++;
        guard.unlock();
        // Numbers count from 1, so the third reference gets 3.
        out.push_back(prepare(myRefs[index], static_cast<int>(index + 1)));
        return out;
    }
    myFrontReady.wait(guard, [this] { return !myWindow.empty() && myWindow.front(); });
    // Takes the filled slots up to the first empty one: with slots ready, ready, empty, ready, two
    // messages go out.
    while (!myWindow.empty() && myWindow.front()) {
        out.push_back(std::move(*myWindow.front()));
        myWindow.pop_front();
        ++myTaken;
    }
    guard.unlock();
    // Taking messages frees room in the window, which waiting workers need before they can claim
    // more.
    myWindowMoved.notify_all();
    return out;
}

void MessagePreparer::recycle(std::vector<PreparedMessage> done) {
    if (myWorkers.empty())
        return; // no worker to free them: they go here
    std::lock_guard guard(myLock);
    if (myDone.empty())
        myDone = std::move(done);
    else
        std::move(done.begin(), done.end(), std::back_inserter(myDone));
}

void MessagePreparer::run(const std::stop_token& stop) {
    for (;;) {
        std::size_t index = 0;
        std::vector<PreparedMessage> done;
        {
            std::unique_lock guard(myLock);
            // The recycled messages are taken here and freed by done.clear() after the lock is
            // released.
            done.swap(myDone);
            // wait returns false once stop is requested.
            if (!myWindowMoved.wait(guard, stop,
                                    [this] { return myClaimed - myTaken < myCapacity; }))
                return;
            if (myClaimed == myRefs.size())
                return;
            index = myClaimed++;
            myWindow.emplace_back();
        }
        done.clear();
        PreparedMessage prepared = prepare(myRefs[index], static_cast<int>(index + 1));
        std::unique_lock guard(myLock);
        // index - myTaken is still this slot's place: myTaken cannot pass an empty slot, and every
        // message taken also popped one slot from the front.
        myWindow[index - myTaken] = std::move(prepared);
        // Only the first message of the window can end the judging thread's wait.
        if (index != myTaken)
            continue;
        guard.unlock();
        myFrontReady.notify_one();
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
        // Pulls tokens until an empty one ends the stream, so the item holds them all before
        // judging.
        while (!item->bayesianState().token().empty()) {
        }
        out.item = std::move(item);
    } catch (...) {
        out.error = describeError(std::current_exception());
    }
    return out;
}
