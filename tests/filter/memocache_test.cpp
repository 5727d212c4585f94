/*
 * Tests the memoizing cache through LengthCache, whose computed value is the key's length plus the
 * extra argument, on a manual clock so expiry can be stepped. A value is computed once per key
 * until it expires, and no entry is kept when the computation gives none. An expiration of zero or
 * less never expires. A full table drops its earliest added entry first.
 */
#include "core/clock.h"
#include "filter/memocache.h"

#include <gtest/gtest.h>

namespace {

// Computes the key's length, counting computations; keys starting with "!" have no value.
class LengthCache : public cacheClass<int, int> {
public:
    explicit LengthCache(const OVClock& clock) : cacheClass(clock) {}
    // Counts performTest calls, so a test can tell a cache hit from a new computation.
    int computed = 0;

protected:
    // Called only for a key with no live entry; the extra argument matters only here, so a hit
    // ignores it.
    std::optional<int> performTest(const std::string& key, const int& extra) override {
        ++computed;
        if (key.starts_with('!'))
            return std::nullopt;
        return static_cast<int>(key.size()) + extra;
    }
};

class MemoCacheTest : public ::testing::Test {
protected:
    OVManualClock myClock;
    LengthCache myCache{myClock};
};

TEST_F(MemoCacheTest, AValueIsComputedOnceAndKeptUntilItExpires) {
    myCache.setExpiration(60);
    EXPECT_EQ(myCache.Test("abc", 0), 3);
    EXPECT_EQ(myCache.Test("abc", 100), 3); // cached: the argument is not used
    EXPECT_EQ(myCache.computed, 1);
    // setExpiration takes minutes while advance takes seconds, as the numbers show: 60 minutes is
    // 3600 seconds, so the entry is still cached at 3540 and gone at 3601.
    myClock.advance(59 * 60);
    EXPECT_TRUE(myCache.ValueCached("abc"));
    myClock.advance(61);
    EXPECT_FALSE(myCache.ValueCached("abc"));
    EXPECT_EQ(myCache.Count(), 0); // an expired entry leaves the table
    EXPECT_EQ(myCache.Test("abc", 1), 4);
    EXPECT_EQ(myCache.computed, 2);
}

TEST_F(MemoCacheTest, NothingIsKeptWithoutAValue) {
    EXPECT_EQ(myCache.Test("!x", 0), std::nullopt);
    EXPECT_EQ(myCache.Test("!x", 0), std::nullopt);
    EXPECT_EQ(myCache.computed, 2);
    EXPECT_EQ(myCache.Count(), 0);
}

TEST_F(MemoCacheTest, ZeroOrNegativeExpirationKeepsForEver) {
    for (const int minutes : {0, -5}) {
        myCache.Clear();
        myCache.setExpiration(minutes);
        myCache.Add("a", 1);
        // 1e9 seconds is far past any positive expiration.
        myClock.advance(1e9);
        EXPECT_TRUE(myCache.ValueCached("a"));
    }
}

TEST_F(MemoCacheTest, AFullTableDropsItsFirstEntry) {
    myCache.setMaximum(3);
    for (const char* key : {"a", "b", "c"})
        myCache.Add(key, 1);
    myCache.Add("b", 2); // present already: nothing changes
    EXPECT_EQ(myCache.cachedValue("b"), 1);
    // Entries leave in the order they were added: a goes first, and re-adding b did not move it.
    myCache.Add("d", 1);
    EXPECT_EQ(myCache.Count(), 3);
    EXPECT_FALSE(myCache.ValueCached("a"));
    for (const char* key : {"b", "c", "d"})
        EXPECT_TRUE(myCache.ValueCached(key)) << key;

    myCache.setMaximum(1); // shrinking drops from the front on the next add
    // With b, c and d present and a maximum of 1, adding e leaves only e.
    myCache.Add("e", 1);
    EXPECT_EQ(myCache.Count(), 1);
    EXPECT_TRUE(myCache.ValueCached("e"));

    // A maximum of 0 keeps nothing at all.
    myCache.setMaximum(0);
    myCache.Clear();
    myCache.Add("f", 1);
    EXPECT_EQ(myCache.Count(), 0);
}

} // namespace
