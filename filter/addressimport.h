// Filter layer: the address import. The addresses found in a file become friends in the sender
// lists, on a queue with a thread of its own, one file at a time. The queue announces an import
// with "Importing" ("source") when it gets work and "Done Importing" ("total", "source") when it
// runs empty, which the desktop program shows beside the sender list.
//
// Threads: add, newImportStarted, fakeStart and fakeStop may be called from any thread; the
// counters and the announcement state share one lock. "Importing" is broadcast on the thread
// that adds the first task, "Done Importing" on the worker (or the caller of fakeStop).
#pragma once

#include "core/queuerunners.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class SenderTable;
class ImportAddressesQueue;

class SenderImportTask : public QueuableItem {
public:
    // The largest line looked at as one piece; a longer line is cut where no address can be.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    SenderImportTask(QString file, std::weak_ptr<SenderTable> table);

    void processInQueue() override;
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    // Ends the import at the next address; what was added so far is kept.
    void stop() override { myStopped = true; }

    // The queue that holds the task, while it does; set by ImportAddressesQueue::add.
    void setQueue(ImportAddressesQueue* queue) { myQueue = queue; }
    [[nodiscard]] ImportAddressesQueue* queue() const { return myQueue; }

private:
    void importFile(SenderTable& table);
    void importUnstructuredAddresses(SenderTable& table);
    void importLine(SenderTable& table, std::string_view line);
    void addAddress(SenderTable& table, std::string_view address);

    QString myFile;
    std::weak_ptr<SenderTable> myTable;
    std::atomic<bool> myStopped{false};
    std::int64_t myAdded = 0; // rows added by this task's open transaction; worker only
    std::atomic<ImportAddressesQueue*> myQueue{nullptr};
};

// The announced import and its count. The queue keeps it as its hooks, so the worker, which
// announces the end, reaches only what the queue owns.
class ImportProgress : public OVQueueHooks {
public:
    void NotEmpty(OVQueue& queue) override { broadcastStart(queue); }
    void Empty(OVQueue& queue) override { broadcastStop(queue); }
    void Removed(OVQueue& queue, const QueuableItemPtr& item) override;

    void AddressAdded(std::int64_t count);
    void newImportStarted(std::string_view source);
    void broadcastStart(OVQueue& queue);
    void broadcastStop(OVQueue& queue);

    [[nodiscard]] std::int64_t totalimported() const;
    [[nodiscard]] std::string importsource() const;
    [[nodiscard]] bool isImporting() const;

private:
    mutable std::mutex myStateLock; // guards the three fields below
    std::int64_t myTotalImported = 0;
    std::string myImportSource;
    bool myIsImporting = false;
};

class ImportAddressesQueue : public QueueSingleThread {
public:
    ImportAddressesQueue();

    // Queues the task and makes the task know its queue.
    void add(const std::shared_ptr<SenderImportTask>& task);
    // Counts addresses added to the current import.
    void AddressAdded(std::int64_t count = 1) { progress().AddressAdded(count); }
    // Begins an import from the source: the count starts at 0 and the import is announced.
    void newImportStarted(std::string_view source) { progress().newImportStarted(source); }
    // Announces an import that something else performs, unless one is announced already.
    void fakeStart(std::string_view source);
    // Ends the announced import: "Done Importing" with the count so far.
    void fakeStop() { broadcastStop(); }
    void broadcastStart() { progress().broadcastStart(*this); }
    void broadcastStop() { progress().broadcastStop(*this); }

    [[nodiscard]] std::int64_t totalimported() const { return progress().totalimported(); }
    [[nodiscard]] std::string importsource() const { return progress().importsource(); }
    [[nodiscard]] bool isImporting() const { return progress().isImporting(); }

private:
    [[nodiscard]] ImportProgress& progress() const { return static_cast<ImportProgress&>(hooks()); }
};
