// Filter layer: the map from token to token record behind the model's record cache.
//
// Scoring and training look every distinct token of a message up here, and the map may hold
// every token of the table, so it is built for that: open addressing with linear probing in
// one array of (hash, record) slots, at most three quarters full. A look-up touches the slot
// array and, when the full hash matches, the record's own token; no node is allocated per
// entry. Removal shifts the following slots back instead of leaving tombstones. The key is the
// record's token, which must not change while the record is in the map. Not thread-safe: the
// model guards it with its cache lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class ClassifierDataRecord;

class TokenCache {
public:
    using RecordPtr = std::shared_ptr<ClassifierDataRecord>;

    // The record of the token, or null.
    [[nodiscard]] const RecordPtr* find(std::string_view token) const;
    // Adds the record under its token unless the token is there already; answers the record
    // held afterwards and whether it was added.
    std::pair<const RecordPtr*, bool> insert(const RecordPtr& record);
    // Removes the record, if it is the one held for its token.
    bool erase(const RecordPtr& record);
    void reserve(std::size_t count);
    // Calls visit with every record held.
    template <typename Visit> void forEach(Visit&& visit) const {
        for (const Slot& slot : mySlots) {
            if (slot.record)
                visit(slot.record);
        }
    }
    void clear() noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return mySize; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        RecordPtr record; // null: empty
    };
    [[nodiscard]] static std::uint64_t hashOf(std::string_view token) noexcept;
    // The slot holding the token, or the empty slot where it would go; the array is never full.
    [[nodiscard]] std::size_t slotOf(std::string_view token, std::uint64_t hash) const;
    void grow(std::size_t capacity);

    std::vector<Slot> mySlots;
    std::size_t mySize = 0;
};
