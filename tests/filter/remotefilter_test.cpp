/*
 * Runs the remote domain-list handler against a local NSD server and checks its verdicts, what its
 * lookup cache keeps and for how long. Each test gets a manual clock and a server with two extra
 * records. handler() builds a SpamvertisedHandler whose options point at that server, with a
 * chosen zone and list of answers that count as listed. Verdicts runs a table of domain lists
 * through verdict(); the other tests call TestDomain and LookupDomain directly and move the clock
 * across the cache and back-off limits.
 */
#include "filter/spamvertisedhandler.h"
#include "tests/filter/remotefilterfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;

// Against NSD: "dbl.test" lists spammer-domain.com and evil.example.org (127.0.0.1) and test
// (127.0.0.2); alias.com is a CNAME of a listed name. Under the zone "test", "x.broken" falls in
// the zone NSD answers with SERVFAIL and "example" in none (REFUSED).
class RemoteFilterNsdTest : public ::testing::Test {
protected:
    // Every test needs the server, so one that failed to start stops the test here and shows its
    // report.
    void SetUp() override { ASSERT_TRUE(myNsd.running()) << myNsd.report(); }

    // Built on each call from testOptions with the fixture's port and clock; listed replaces the
    // default answer list of 127.0.0.1.
    [[nodiscard]] SpamvertisedHandler handler(std::string zone = "dbl.test",
                                              std::vector<std::string> listed = {"127.0.0.1"}) {
        RemoteFilterOptions options = testOptions(myNsd.port(), myClock, std::move(zone));
        options.listed = std::move(listed);
        return SpamvertisedHandler(std::move(options));
    }

    // Moved forward by hand in the cache test, so no test waits in real time for an entry to
    // expire.
    OVManualClock myClock;
    NsdServer myNsd{"alias.com IN CNAME spammer-domain.com.dbl.test.\n"
                    "evil.example.org IN A 127.0.0.1"};
};

TEST_F(RemoteFilterNsdTest, Verdicts) {
    const std::string none = "No known spammers in this email.";
    const struct {
        const char* what;
        std::vector<std::string> domains;
        const char* zone;
        std::vector<std::string> listed;
        int score;
        std::string description;
    } cases[] = {
        {"a listed domain",
         {"spammer-domain.com"},
         "dbl.test",
         {"127.0.0.1"},
         100,
         "Known spammer: spammer-domain.com"},
        {"NXDOMAIN", {"good-domain.org"}, "dbl.test", {"127.0.0.1"}, 50, none},
        {"127.0.0.2 by default", {"test"}, "dbl.test", {"127.0.0.1"}, 50, none},
        {"127.0.0.2 when it is listed",
         {"test"},
         "dbl.test",
         {"127.0.0.1", "127.0.0.2"},
         100,
         "Known spammer: test"},
        {"a CNAME alias of a listed name", {"alias.com"}, "dbl.test", {"127.0.0.1"}, 50, none},
        {"two listed domains",
         {"spammer-domain.com", "evil.example.org"},
         "dbl.test",
         {"127.0.0.1"},
         100,
         "Known spammer: spammer-domain.com"},
        {"an upper-case listed domain",
         {"good-domain.org", "SPAMMER-Domain.com"},
         "dbl.test",
         {"127.0.0.1"},
         100,
         "Known spammer: SPAMMER-Domain.com"},
        {"a trailing dot",
         {"spammer-domain.com."},
         "dbl.test",
         {"127.0.0.1"},
         100,
         "Known spammer: spammer-domain.com."},
        {"after SERVFAIL and REFUSED",
         {"x.broken", "example", "spammer-domain.com.dbl"},
         "test",
         {"127.0.0.1"},
         100,
         "Known spammer: spammer-domain.com.dbl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpamvertisedHandler judge = handler(c.zone, c.listed);
        const FilterResult result = verdict(judge, c.domains);
        EXPECT_EQ(result.handlerName(), "KestrixNet Remote");
        EXPECT_EQ(result.filterID(), -1);
        EXPECT_EQ(result.score(), c.score);
        EXPECT_EQ(result.description(), c.description);
        // The filter name is the description after its 15-character prefix "Known spammer: ", so
        // "Known spammer: test" gives "test"; other verdicts have an empty name.
        EXPECT_EQ(result.filterName(), c.score == 100 ? c.description.substr(15) : "");
    }
}

// With the zone "test", names ending in "dbl" fall under the server's "dbl.test" zone. A listed
// answer and an NXDOMAIN are both cached, as true and false. SERVFAIL and REFUSED give false with
// no cache entry, so the cache holds exactly two names.
TEST_F(RemoteFilterNsdTest, RealAnswersAreCachedAndFailuresAreNot) {
    SpamvertisedHandler judge = handler("test");
    SpamvertisedCache& cache = judge.lookup()->Cache();
    EXPECT_TRUE(judge.TestDomain("spammer-domain.com.dbl"));
    EXPECT_FALSE(judge.TestDomain("good-domain.org.dbl"));
    EXPECT_FALSE(judge.TestDomain("x.broken"));
    EXPECT_FALSE(judge.TestDomain("example"));
    EXPECT_EQ(cache.cachedValue("spammer-domain.com.dbl"), true);
    EXPECT_EQ(cache.cachedValue("good-domain.org.dbl"), false);
    EXPECT_FALSE(cache.ValueCached("x.broken"));
    EXPECT_FALSE(cache.ValueCached("example"));
    EXPECT_EQ(cache.Count(), 2);
}

// After a listed answer the server stops. At 59 minutes the cache still answers, and at 61 minutes
// the entry is gone and the lookup fails. Once the server restarts, the handler still answers
// false 30 seconds later and asks again only after 31 more, so the back-off after that failure
// lasts between 30 and 61 seconds.
TEST_F(RemoteFilterNsdTest, AListedDomainStaysListedForAnHour) {
    SpamvertisedHandler judge = handler();
    SpamvertisedCache& cache = judge.lookup()->Cache();
    EXPECT_TRUE(judge.TestDomain("spammer-domain.com"));
    myNsd.stop();
    myClock.advance(59 * 60);
    EXPECT_TRUE(judge.TestDomain("spammer-domain.com")); // from the cache: no server to ask

    myClock.advance(2 * 60);
    EXPECT_FALSE(judge.TestDomain("spammer-domain.com"));
    EXPECT_FALSE(cache.ValueCached("spammer-domain.com"));

    ASSERT_TRUE(myNsd.start()) << myNsd.report();
    myClock.advance(30);
    EXPECT_FALSE(judge.TestDomain("spammer-domain.com")); // still backing off
    myClock.advance(31);
    EXPECT_TRUE(judge.TestDomain("spammer-domain.com"));
    // LookupDomain gives the same answers as TestDomain once the server is back.
    EXPECT_TRUE(judge.LookupDomain("spammer-domain.com"));
    EXPECT_FALSE(judge.LookupDomain("good-domain.org"));
}

} // namespace
