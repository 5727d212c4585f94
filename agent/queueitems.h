// Agent layer: the agent's bookkeeping work that runs on the filtering queue, one item at a time
// between the messages, so that it neither holds up the main thread nor runs beside filtering:
// saving the settings, emptying old mail from the trash, and trashing mail whose trash date
// has passed. None of them can be abandoned half-way (each is one statement), so stop does
// nothing.
#pragma once

#include "core/queueitem.h"

#include <string>

// Saves the settings model, which the agent keeps in deferred saving.
class SettingSaver final : public QueuableItem {
public:
    void processInQueue() override;
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    void stop() override {}
};

// Deletes the messages that have been in the trash for longer than the retention, and gives
// the space back to the disk.
class TrashDecomposer final : public QueuableItem {
public:
    explicit TrashDecomposer(int retentionSeconds) : myRetention(retentionSeconds) {}
    void processInQueue() override;
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    void stop() override {}

private:
    const int myRetention;
};

// Moves into the trash every message whose trash date has passed.
class MarkedMailTrasher final : public QueuableItem {
public:
    void processInQueue() override;
    [[nodiscard]] std::string itemDescription() const override { return {}; }
    void stop() override {}
};
