// Filter layer: a memo table of computed values, with a size bound and an age limit. A missing
// value is computed by performTest (key, argument), which a subclass provides; a subclass sets
// its own bounds in its constructor.
//
// - Maximum: most entries kept; 0 or less means nothing is added.
// - Expiration (minutes): an entry older than this is no longer valid and leaves the table when
//   it is next asked for; 0 or less means entries never expire (a negative value becomes 0).
// - When the table is full, the entry at its first position goes to make room (the table keeps
//   the order in which entries were added).
//
// Thread-safe: one lock guards the table; the computation runs outside it, so a slow one does
// not hold up other threads (two threads may then compute the same key, and the first added
// stays).
#pragma once

#include "core/clock.h"

#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

template <typename Value, typename Argument> class cacheClass {
public:
    explicit cacheClass(const OVClock& clock) : myClock(clock) {}
    virtual ~cacheClass() = default;
    cacheClass(const cacheClass&) = delete;
    cacheClass& operator=(const cacheClass&) = delete;

    // The cached value, or the computed one, which is added when there is one. Nothing is added
    // when performTest has no value to keep.
    [[nodiscard]] std::optional<Value> Test(const std::string& key, const Argument& argument) {
        if (auto cached = cachedValue(key))
            return cached;
        std::optional<Value> value = performTest(key, argument);
        if (value)
            Add(key, *value);
        return value;
    }

    // The valid cached value; an expired entry is removed from the table.
    [[nodiscard]] std::optional<Value> cachedValue(const std::string& key) {
        std::lock_guard guard(myLock);
        const auto found = myIndex.find(key);
        if (found == myIndex.end())
            return std::nullopt;
        if (expired(*found->second)) {
            myEntries.erase(found->second);
            myIndex.erase(found);
            return std::nullopt;
        }
        return found->second->value;
    }
    [[nodiscard]] bool ValueCached(const std::string& key) { return cachedValue(key).has_value(); }

    // Adds the value under a key not in the table, making room first when it is full.
    void Add(const std::string& key, const Value& value) {
        std::lock_guard guard(myLock);
        if (myMaximum <= 0 || myIndex.contains(key))
            return;
        while (myEntries.size() >= static_cast<std::size_t>(myMaximum)) {
            myIndex.erase(myEntries.front().key);
            myEntries.pop_front();
        }
        myEntries.push_back(Entry{key, value, myClock.now()});
        myIndex.emplace(key, std::prev(myEntries.end()));
    }

    [[nodiscard]] int Count() const {
        std::lock_guard guard(myLock);
        return static_cast<int>(myEntries.size());
    }
    void Clear() {
        std::lock_guard guard(myLock);
        myIndex.clear();
        myEntries.clear();
    }
    void setMaximum(int maximum) {
        std::lock_guard guard(myLock);
        myMaximum = maximum;
    }
    void setExpiration(int minutes) {
        std::lock_guard guard(myLock);
        myExpiration = minutes < 0 ? 0 : minutes;
    }

protected:
    // Computes the value of a key that is not cached; none when there is nothing to keep.
    [[nodiscard]] virtual std::optional<Value> performTest(const std::string& key,
                                                           const Argument& argument) = 0;

private:
    struct Entry {
        std::string key;
        Value value;
        double added; // the clock's reading
    };

    [[nodiscard]] bool expired(const Entry& entry) const {
        return myExpiration > 0 && myClock.now() - entry.added >= myExpiration * 60.0;
    }

    const OVClock& myClock;
    mutable std::mutex myLock;
    int myMaximum = 100;
    int myExpiration = 0;
    std::list<Entry> myEntries; // in the order added
    std::unordered_map<std::string, typename std::list<Entry>::iterator> myIndex;
};
