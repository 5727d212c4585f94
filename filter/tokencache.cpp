/*
 * A hash table keyed by each record's token. find, insert and erase all locate a slot through
 * slotOf, which probes from the hash's home slot to the first empty slot or match. The capacity is
 * a power of two, so masking replaces modulo. Keeping the load at or below three quarters means
 * every probe reaches an empty slot. grow rehashes into a larger array before an insert would pass
 * that load.
 */
#include "filter/tokencache.h"

#include "filter/tokenstore.h"

#include <functional>
#include <utility>

namespace {

constexpr std::size_t kSmallest = 64;

// Capacity for `count` entries at most three quarters full, a power of two.
std::size_t capacityFor(std::size_t count) {
    std::size_t capacity = kSmallest;
    // E.g. 48 entries fit in 64 slots (64 - 16 = 48); 49 need 128.
    while (capacity - capacity / 4 < count)
        capacity *= 2;
    return capacity;
}

} // namespace

std::uint64_t TokenCache::hashOf(std::string_view token) noexcept {
    return std::hash<std::string_view>{}(token);
}

std::size_t TokenCache::slotOf(std::string_view token, std::uint64_t hash) const {
    const std::size_t mask = mySlots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = mySlots[at];
        // The full hash is compared first, so a record's token is read only on a hash match.
        if (!slot.record || (slot.hash == hash && slot.record->token() == token))
            return at;
    }
}

const TokenCache::RecordPtr* TokenCache::find(std::string_view token) const {
    if (mySize == 0)
        return nullptr;
    const Slot& slot = mySlots[slotOf(token, hashOf(token))];
    return slot.record ? &slot.record : nullptr;
}

std::pair<const TokenCache::RecordPtr*, bool> TokenCache::insert(const RecordPtr& record) {
    // The check runs before knowing whether the token is present, so a duplicate insert can still
    // grow the array; e.g. the 49th entry doubles 64 slots to 128.
    if (mySlots.empty() || mySize + 1 > mySlots.size() - mySlots.size() / 4)
        grow(mySlots.empty() ? kSmallest : 2 * mySlots.size());
    const std::uint64_t hash = hashOf(record->token());
    Slot& slot = mySlots[slotOf(record->token(), hash)];
    // The held record wins; the passed one is not stored.
    if (slot.record)
        return {&slot.record, false};
    slot.hash = hash;
    slot.record = record;
    ++mySize;
    return {&slot.record, true};
}

bool TokenCache::erase(const RecordPtr& record) {
    if (mySize == 0)
        return false;
    const std::size_t mask = mySlots.size() - 1;
    std::size_t hole = slotOf(record->token(), hashOf(record->token()));
    // Compares pointers: a different record with the same token is left alone.
    if (mySlots[hole].record != record)
        return false;
    mySlots[hole] = Slot{};
    --mySize;
    // Moves back every later entry of the run that the hole would cut off from its home slot.
    for (std::size_t at = (hole + 1) & mask; mySlots[at].record; at = (at + 1) & mask) {
        const std::size_t home = mySlots[at].hash & mask;
        // The entry stays if its home slot lies cyclically in (hole, at], since probing from home
        // still reaches it. E.g. with mask 7, hole 6 and at 1: home 7 stays, while home 5 moves
        // into slot 6.
        const bool reachable =
            hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
        if (reachable)
            continue;
        mySlots[hole] = std::move(mySlots[at]);
        mySlots[at] = Slot{};
        hole = at;
    }
    return true;
}

void TokenCache::reserve(std::size_t count) {
    if (capacityFor(count) > mySlots.size())
        grow(capacityFor(count));
}

void TokenCache::grow(std::size_t capacity) {
    std::vector<Slot> old = std::exchange(mySlots, std::vector<Slot>(capacity));
    const std::size_t mask = capacity - 1;
    for (Slot& slot : old) {
        if (!slot.record)
            continue;
        std::size_t at = slot.hash & mask;
        // No token comparison is needed here, because the old array held each token once.
        while (mySlots[at].record)
            at = (at + 1) & mask;
        mySlots[at] = std::move(slot);
    }
}

void TokenCache::clear() noexcept {
    // Leaves an empty array, so the next insert regrows to the smallest capacity.
    mySlots.clear();
    mySize = 0;
}
