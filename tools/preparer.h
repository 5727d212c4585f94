// Tools layer: reads and prepares messages on a worker thread ahead of the thread that judges
// or trains them. Preparing a message reads it, makes its unsaved record and pipeline item, and
// reads its token stream once (the item keeps the tokens, so the classifier only replays them).
//
// The judging thread takes the items in input order, whatever the worker's pace, so results
// never depend on thread timing. The queue between the two is bounded, which bounds the memory
// that messages waiting for their turn take.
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
    static constexpr std::size_t kDefaultCapacity = 16;

    // The references must outlive the preparer.
    explicit MessagePreparer(const std::vector<MessageInput::MessageRef>& refs,
                             std::size_t capacity = kDefaultCapacity);
    // Stops the worker and waits for it.
    ~MessagePreparer();
    MessagePreparer(const MessagePreparer&) = delete;
    MessagePreparer& operator=(const MessagePreparer&) = delete;

    // The next message in input order; nothing after the last. Blocks while it is prepared.
    [[nodiscard]] std::optional<PreparedMessage> next();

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
    std::condition_variable_any myChanged;
    std::deque<PreparedMessage> myReady; // guarded by myLock
    std::size_t myTaken = 0;             // used by the judging thread only
    std::jthread myWorker;               // last: it starts once everything else exists
};
