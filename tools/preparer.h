// Tools layer: reads and prepares messages on worker threads ahead of the thread that judges
// or trains them. Preparing a message reads it, makes its unsaved record and pipeline item, and
// reads its token stream once (the item keeps the tokens, so the classifier only replays them).
//
// The judging thread takes the items in input order, whatever the workers' pace, so results
// never depend on thread timing. It takes every item that is ready at once, which spares it a
// hand-off per message. The window of messages being prepared or waiting is bounded, which
// bounds the memory that messages waiting for their turn take.
#pragma once

#include "filter/filteringmessage.h"
#include "tools/messageinput.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct PreparedMessage {
    const MessageInput::MessageRef* ref = nullptr;
    FilteringMessagePtr item; // null when the message could not be read or prepared
    std::string error;
};

class MessagePreparer {
public:
    static constexpr std::size_t kDefaultCapacity = 64;

    // The references must outlive the preparer. Workers: one per processor beyond the one the
    // judging thread uses; with none, nextBatch prepares each message on the calling thread
    // (a thread for a single message costs more than it saves).
    explicit MessagePreparer(const std::vector<MessageInput::MessageRef>& refs,
                             std::size_t capacity = kDefaultCapacity,
                             std::size_t workers = defaultWorkerCount());
    // Stops the workers and waits for them.
    ~MessagePreparer();
    MessagePreparer(const MessagePreparer&) = delete;
    MessagePreparer& operator=(const MessagePreparer&) = delete;

    // The next messages in input order: all that are ready, at least one; none after the last.
    // Blocks while the first of them is prepared.
    [[nodiscard]] std::vector<PreparedMessage> nextBatch();
    // Takes back messages the judging thread is done with: a worker frees them, which spares
    // the judging thread that work.
    void recycle(std::vector<PreparedMessage> done);

    [[nodiscard]] static std::size_t defaultWorkerCount();

    // Prepares one message on the calling thread.
    [[nodiscard]] static PreparedMessage prepare(const MessageInput::MessageRef& ref, int number);
    // A new unsaved record of the message source, of no account.
    [[nodiscard]] static EmailRecordCorePtr makeRecord(std::string_view source,
                                                       const std::string& uid, int number);

private:
    void run(const std::stop_token& stop);

    const std::vector<MessageInput::MessageRef>& myRefs;
    const std::size_t myCapacity;
    std::mutex myLock;
    std::condition_variable myFrontReady;      // the judging thread waits for the first message
    std::condition_variable_any myWindowMoved; // workers wait for room in the window
    // Guarded by myLock: the messages from myTaken on, in input order, each empty until its
    // worker finishes it; myClaimed is the next message a worker takes (myClaimed - myTaken
    // never exceeds the capacity).
    std::deque<std::optional<PreparedMessage>> myWindow;
    std::size_t myTaken = 0;
    std::size_t myClaimed = 0;
    std::vector<PreparedMessage> myDone; // recycled, for the next worker to free
    std::vector<std::jthread> myWorkers; // last: they start once everything else exists
};
