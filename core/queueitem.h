// Core layer: the interface of a unit of work that a queue runs.
#pragma once

#include "core/variant.h"

#include <memory>
#include <string>

class QueuableItem : public OVObject {
public:
    // Does the work.
    virtual void processInQueue() = 0;
    // A line for status displays; may be empty.
    [[nodiscard]] virtual std::string itemDescription() const = 0;
    // Abandons the work in progress; called when the queue is stopped while this item runs.
    virtual void stop() = 0;
};
using QueuableItemPtr = std::shared_ptr<QueuableItem>;
