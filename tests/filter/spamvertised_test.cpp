/*
 * Tests the handler that looks up the domains a message links to in a DNS block list, using a
 * scripted DNS server on a local port and a manual clock. Each test builds a handler from
 * testOptions with that server's port and the fixture's clock. It feeds domains in through
 * verdict, RemoteTestItem, TestDomain or LookupDomain. It then checks the result's score and
 * description against the connections, queries and log lines the server and LogCapture record. A
 * score of 100 means listed and 50 means not listed or skipped. Beyond single answers, the tests
 * cover the cache, the back-off after a failed query, name limits and the per-message limits.
 */
#include "core/queuethread.h"
#include "core/scopeexit.h"
#include "filter/spamvertisedhandler.h"
#include "tests/filter/remotefilterfixture.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace KestrixTest;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Descriptions the tests expect for a message that is not asked about, and for one whose domains
// all come back unlisted or unanswered.
const std::string kSkipped = "Skipped, message already identified.";
const std::string kNoSpammers = "No known spammers in this email.";

// handlerFor sends every lookup to a local scripted server and ties back-off and cache ages to
// myClock, which moves only when a test advances it.
class SpamvertisedTest : public ::testing::Test {
protected:
    // A handler asking the server.
    std::unique_ptr<SpamvertisedHandler> handlerFor(const ScriptedDnsServer& server) {
        return std::make_unique<SpamvertisedHandler>(testOptions(server.port(), myClock));
    }

    OVManualClock myClock;
};

// Scores of 75 and 20, no Bayesian score (0) and a recognised sender each give one result scored
// 50. That result has the skip description, no filter name and filter ID -1. Scores 31 and 70, by
// contrast, are both asked and come back listed.
TEST_F(SpamvertisedTest, ADecidedMessageIsSkippedWithoutAsking) {
    ScriptedDnsServer server(answering(true));
    auto handler = handlerFor(server);
    const struct {
        const char* what;
        int score;
        bool recognized;
    } cases[] = {
        {"Bayes 75", 75, false},
        {"Bayes 20", 20, false},
        {"no Bayesian result", 0, false},
        {"a recognised sender", 50, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteTestItem item({"spammer-domain.com"}, c.score, c.recognized);
        handler->Filter(item);
        ASSERT_EQ(item.results.size(), 1u);
        const FilterResult& result = item.results[0];
        EXPECT_EQ(result.handlerName(), "KestrixNet Remote");
        EXPECT_EQ(result.filterName(), "");
        EXPECT_EQ(result.filterID(), -1);
        EXPECT_EQ(result.score(), 50);
        EXPECT_EQ(result.description(), kSkipped);
    }
    // No connection across all four cases: the skip happens before any query is sent.
    EXPECT_EQ(server.connections(), 0);

    // The edges of the undecided range are asked.
    for (const int score : {31, 70})
        EXPECT_EQ(verdict(*handler, {"spammer-domain.com"}, score).score(), 100) << score;
}

// The description and filter name keep the domain exactly as the message gave it. The query asks
// for it lower-cased, without the trailing dot and with the zone appended.
TEST_F(SpamvertisedTest, TheQueryIsAFramedLowerCaseAddressQuestion) {
    ScriptedDnsServer server(answering(true));
    auto handler = handlerFor(server);
    const FilterResult result = verdict(*handler, {"Spammer-Domain.COM."});
    EXPECT_EQ(result.description(), "Known spammer: Spammer-Domain.COM.");
    EXPECT_EQ(result.filterName(), "Spammer-Domain.COM.");
    ASSERT_EQ(server.queries().size(), 1u);
    const std::string query = server.queries()[0];
    // Everything after the two ID bytes must match exactly, so the ID is the only part allowed to
    // vary between queries.
    EXPECT_EQ(query.substr(2), "\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                               "\x0espammer-domain\x03"
                               "com\x03"
                               "dbl\x04test\x00\x00\x01\x00\x01"s);

    // The ID is read from the first two bytes of each query, high byte first. Twenty IDs from a
    // counter starting near zero would all stay below 100, so one of 100 or more shows the IDs are
    // not such a counter.
    std::vector<int> ids;
    for (int i = 0; i < 20; ++i) {
        (void)handler->LookupDomain("spammer-domain.com");
        const std::string asked = server.queries().back();
        ids.push_back(static_cast<unsigned char>(asked[0]) << 8 |
                      static_cast<unsigned char>(asked[1]));
    }
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](int id) { return id >= 100; }));
}

// A reply that answers the query as listed, then changed by the case.
std::string listedReply(const std::string& query) {
    return replyTo(query, "127.0.0.1").stringValue();
}

// The offset of the answer section in a reply to the query (header and question as asked).
std::size_t answerOffset(const std::string& query) {
    return query.size();
}

// Each case changes a good reply in one way. Only the untouched reply may count as listed; every
// damaged one must give the unlisted score of 50.
TEST_F(SpamvertisedTest, BadRepliesMeanNotListed) {
    const struct {
        const char* what;
        std::string (*reply)(const std::string& query);
        bool listed;
    } cases[] = {
        {"a good reply",
         [](const std::string& q) { return ScriptedDnsServer::framed(listedReply(q)); }, true},
        {"a wrong ID",
         [](const std::string& q) {
             std::string r = listedReply(q);
             // Flipping the low bit of byte 1 changes the reply's ID so it no longer matches the
             // query's.
             r[1] = static_cast<char>(r[1] ^ 1);
             return ScriptedDnsServer::framed(r);
         },
         false},
        {"a wrong question",
         [](const std::string& q) {
             DNSMessage r = replyTo(q, "127.0.0.1");
             // Both the question and the answer name another domain, so the reply is well formed
             // but answers a different question.
             r.questions[0].setName("other.com.dbl.test");
             r.answers[0].name = "other.com.dbl.test";
             return ScriptedDnsServer::framed(r.stringValue());
         },
         false},
        {"RCODE 5",
         [](const std::string& q) {
             std::string r = listedReply(q);
             // The low four bits of header byte 3 hold the response code; setting 5 there leaves
             // the other flags as they were.
             r[3] = static_cast<char>((r[3] & 0xF0) | 5);
             return ScriptedDnsServer::framed(r);
         },
         false},
        {"the TC bit",
         [](const std::string& q) {
             std::string r = listedReply(q);
             // Bit 0x02 of header byte 2 is the truncation flag.
             r[2] = static_cast<char>(r[2] | 0x02);
             return ScriptedDnsServer::framed(r);
         },
         false},
        {"a length prefix longer than what comes before the close",
         [](const std::string& q) {
             const std::string r = listedReply(q);
             // The prefix counts ten extra bytes, but the cut keeps only r.size() + 2 bytes, so
             // the connection closes before those ten arrive.
             return ScriptedDnsServer::framed(r + "0123456789").substr(0, r.size() + 2);
         },
         false},
        {"a pointer loop in the answer's name",
         [](const std::string& q) {
             const std::string r = listedReply(q);
             // The answer's name becomes the label "a" followed by a compression pointer (0xC0,
             // then the offset) back to that same label, so following it never ends. The 14 bytes
             // kept after it are type 2, class 2, TTL 4, RDLENGTH 2 and the four A bytes.
             const std::size_t at = answerOffset(q);
             const std::string loop = "\x01"
                                      "a\xC0"s +
                                      static_cast<char>(at);
             return ScriptedDnsServer::framed(r.substr(0, at) + loop +
                                              r.substr(r.size() - 14)); // type .. data
         },
         false},
        {"a forward pointer",
         [](const std::string& q) {
             const std::string r = listedReply(q);
             const std::size_t at = answerOffset(q);
             // A pointer to at + 4 points past its own two bytes, ahead of where the name is being
             // read.
             const std::string forward = "\xC0"s + static_cast<char>(at + 4);
             return ScriptedDnsServer::framed(r.substr(0, at) + forward + r.substr(r.size() - 14));
         },
         false},
        {"RDLENGTH past the end",
         [](const std::string& q) {
             std::string r = listedReply(q);
             // Byte size - 5 is the low byte of RDLENGTH, just before the four A bytes; a value of
             // 8 claims four more bytes than the reply holds.
             r[r.size() - 5] = 8;
             return ScriptedDnsServer::framed(r);
         },
         false},
        {"A data of 3 bytes",
         [](const std::string& q) {
             std::string r = listedReply(q);
             // RDLENGTH 3 with the last byte cut off keeps the lengths consistent but leaves an A
             // record one byte short.
             r[r.size() - 5] = 3;
             return ScriptedDnsServer::framed(r.substr(0, r.size() - 1));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDnsServer server([&](const std::string& query) { return c.reply(query); });
        auto handler = handlerFor(server);
        EXPECT_EQ(verdict(*handler, {"spammer-domain.com"}).score(), c.listed ? 100 : 50);
        EXPECT_EQ(server.connections(), 1);
        // Not cached: the next message asks again.
        (void)verdict(*handler, {"spammer-domain.com"});
        // Only the good reply's listing is kept, so that case stays at one connection while each
        // bad reply costs a second.
        EXPECT_EQ(server.connections(), c.listed ? 1 : 2);
    }
}

// Each name breaks a limit: a 64-byte label, over 300 bytes in all, an empty label, a control
// byte, an underscore, the empty name, and the root alone. None of them may reach the server, and
// a message made only of such names reads as having no known spammers.
TEST_F(SpamvertisedTest, NamesThatCannotBeAskedAreSkipped) {
    ScriptedDnsServer server(answering(false));
    auto handler = handlerFor(server);
    const std::string label64(64, 'a');
    std::string long300;
    while (long300.size() < 300)
        long300 += "abcdefghi.";
    long300 += "com";
    for (const std::string& domain : {label64 + ".com", long300, "a..com"s,
                                      "a\x01"
                                      "b.com"s,
                                      "a_b.com"s, ""s, "."s}) {
        EXPECT_FALSE(handler->TestDomain(domain)) << domain;
        EXPECT_FALSE(handler->LookupDomain(domain)) << domain;
    }
    EXPECT_EQ(verdict(*handler, {label64 + ".com", "a..com"}).description(), kNoSpammers);
    EXPECT_EQ(server.connections(), 0);

    // 253 octets with the zone is the most; 63 the longest label.
    const std::string longest = std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(63, 'd') + "." + std::string(52, 'e');
    // 63 + 1 + 63 + 1 + 63 + 1 + 52 is 244 bytes, and the nine bytes of ".dbl.test" bring the name
    // to 253.
    EXPECT_EQ(longest.size() + std::string(".dbl.test").size(), 253u);
    (void)handler->TestDomain(longest);
    (void)handler->TestDomain(longest + "e");
    // Only the 253-octet name was asked; one more "e" makes 254, which is refused without a query.
    EXPECT_EQ(server.connections(), 1);

    (void)handler->TestDomain("münchen.example");
    ASSERT_EQ(server.queries().size(), 2u);
    DNSMessage asked;
    asked.parseString(server.queries().back());
    // A name outside ASCII is asked in its punycode form.
    EXPECT_EQ(asked.questions.at(0).name(), "xn--mnchen-3ya.example.dbl.test");
}

// The server never answers, so the first query waits out the full 300 ms timeout. After that the
// handler backs off. The message's second domain and the next messages go unasked while the clock
// has moved 59 seconds, and asking resumes after 61.
TEST_F(SpamvertisedTest, ASilentServerCostsOneTimeOutPerBackOff) {
    LogCapture log;
    ScriptedDnsServer server([](const std::string&) { return std::nullopt; });
    RemoteFilterOptions options = testOptions(server.port(), myClock);
    options.timeout = 300ms;
    SpamvertisedHandler handler(options);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(verdict(handler, {"a-domain.com", "b-domain.com"}).description(), kNoSpammers);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(verdict(handler, {"c-domain.com"}).description(), kNoSpammers);
    myClock.advance(59);
    EXPECT_EQ(verdict(handler, {"d-domain.com"}).description(), kNoSpammers);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(log.count("failed (no answer in time)"), 1);
    // Failures leave nothing in the cache.
    EXPECT_EQ(handler.lookup()->Cache().Count(), 0);

    myClock.advance(2); // the back-off is over
    EXPECT_EQ(verdict(handler, {"e-domain.com"}).description(), kNoSpammers);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(log.count("failed (no answer in time)"), 2);

    // The same for the desktop's test of single domains.
    SpamvertisedHandler tester(options);
    EXPECT_FALSE(tester.TestDomain("a-domain.com"));
    EXPECT_FALSE(tester.TestDomain("b-domain.com"));
    EXPECT_FALSE(tester.LookupDomain("c-domain.com"));
    EXPECT_EQ(server.connections(), 3);
}

// The port of a server that has already been destroyed has nothing listening, so the connection
// fails. The failure is logged once, and the next message is not tried.
TEST_F(SpamvertisedTest, NoServerIsNotListedAndBacksOff) {
    LogCapture log;
    std::uint16_t closedPort = 0;
    {
        ScriptedDnsServer gone(answering(true));
        closedPort = gone.port();
    }
    SpamvertisedHandler handler(testOptions(closedPort, myClock));
    EXPECT_EQ(verdict(handler, {"a-domain.com", "b-domain.com"}).description(), kNoSpammers);
    EXPECT_EQ(verdict(handler, {"c-domain.com"}).description(), kNoSpammers);
    EXPECT_EQ(log.count("failed (the connection failed)"), 1);

    // A server given by name rather than by address is refused, and one log line says there is no
    // server to ask.
    RemoteFilterOptions unnamed = testOptions(53, myClock);
    unnamed.server = "dns.example"; // not numeric: never resolved through the system
    SpamvertisedHandler named(unnamed);
    EXPECT_FALSE(named.TestDomain("a-domain.com"));
    EXPECT_EQ(log.count("failed (no DNS server to ask)"), 1);
}

// The 51 entries hold 50 distinct domains, since "DOMAIN0.com" folds to the first one, yet only
// twenty are asked.
TEST_F(SpamvertisedTest, AMessageAsksAtMostTwentyDomainsWithinItsBudget) {
    ScriptedDnsServer server(answering(false));
    auto handler = handlerFor(server);
    std::vector<std::string> domains;
    for (int i = 0; i < 50; ++i)
        domains.push_back("domain" + std::to_string(i) + ".com");
    domains.insert(domains.begin() + 1, "DOMAIN0.com"); // the same name: asked once
    EXPECT_EQ(verdict(*handler, domains).description(), kNoSpammers);
    EXPECT_EQ(server.connections(), 20);

    // Each reply takes 100 ms, so a 250 ms budget leaves time for about three queries; the bounds
    // of 1 to 4 leave room for timing.
    ScriptedDnsServer slow([](const std::string& query) -> std::optional<std::string> {
        std::this_thread::sleep_for(100ms);
        return ScriptedDnsServer::framed(replyTo(query, "").stringValue());
    });
    RemoteFilterOptions options = testOptions(slow.port(), myClock);
    options.messageBudget = 250ms;
    SpamvertisedHandler budgeted(options);
    EXPECT_EQ(verdict(budgeted, domains).description(), kNoSpammers);
    EXPECT_GE(slow.connections(), 1);
    EXPECT_LE(slow.connections(), 4);
}

// A 5 s timeout on a silent server would keep the queue busy. Stopping the queue must end the wait
// within 1 s and leave the second domain unasked.
TEST_F(SpamvertisedTest, StoppingTheQueueEndsALookUpAtOnce) {
    ScriptedDnsServer server([](const std::string&) { return std::nullopt; });
    RemoteFilterOptions options = testOptions(server.port(), myClock);
    options.timeout = 5s;
    SpamvertisedHandler handler(options);

    class LookUpItem : public QueuableItem {
    public:
        explicit LookUpItem(SpamvertisedHandler& handler) : myHandler(handler) {}
        void processInQueue() override {
            // done is set however processInQueue leaves, so the test can see that Filter returned.
            OVScopeExit finished([this] { done = true; });
            RemoteTestItem item({"spammer-domain.com", "other-domain.com"});
            myHandler.Filter(item);
        }
        std::string itemDescription() const override { return {}; }
        void stop() override {}
        std::atomic<bool> done{false};

    private:
        SpamvertisedHandler& myHandler;
    };

    KXQueue queue("remote filter test");
    auto item = std::make_shared<LookUpItem>(handler);
    queue.Add(item);
    const auto patience = std::chrono::steady_clock::now() + 5s;
    // Waits up to 5 s for the first query, so that Stop arrives while the lookup is waiting for an
    // answer.
    while (server.connections() == 0 && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.connections(), 1);
    const auto stopped = std::chrono::steady_clock::now();
    (void)queue.Stop();
    ASSERT_TRUE(queue.wait(std::chrono::seconds(5)));
    EXPECT_TRUE(item->done);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(server.connections(), 1);
}

// Two threads ask ten names forty times each through one shared lookup. Every answer must be
// listed, and the cache must end with ten entries. Each name costs at most one query per thread,
// so at most 20 in all.
TEST_F(SpamvertisedTest, TheDesktopsTestAndFilteringShareTheCache) {
    ScriptedDnsServer server(answering(true));
    auto handler = handlerFor(server);
    const std::shared_ptr<SpamvertisedLookup> lookup = handler->lookup();
    std::atomic<int> listed{0};
    std::thread tester([&] {
        for (int i = 0; i < 40; ++i)
            listed += lookup->TestDomain("domain" + std::to_string(i % 10) + ".com");
    });
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(verdict(*handler, {"domain" + std::to_string(i % 10) + ".com"}).score(), 100);
    tester.join();
    EXPECT_EQ(listed, 40);
    EXPECT_EQ(lookup->Cache().Count(), 10);
    EXPECT_LE(server.connections(), 20); // each name at most once per thread
}

// The cache holds at most kMaximum entries, 5000 as the count shows. Testing a new name when full
// stores the lambda's answer and drops the oldest entry, d0. d1 keeps its stored false until the
// manual clock has moved an hour.
TEST(SpamvertisedCacheTest, HoldsFiveThousandForAnHourAndDropsTheFirst) {
    OVManualClock clock;
    SpamvertisedCache cache([](const std::string&, SpamvertisedCache::Deadline) { return true; },
                            clock);
    for (int i = 0; i < SpamvertisedCache::kMaximum; ++i)
        cache.Add("d" + std::to_string(i), false);
    EXPECT_EQ(cache.Count(), 5000);
    EXPECT_EQ(cache.Test("new", {}), true);
    EXPECT_EQ(cache.Count(), 5000);
    EXPECT_FALSE(cache.ValueCached("d0"));
    EXPECT_EQ(cache.cachedValue("d1"), false);
    clock.advance(60 * 60);
    EXPECT_FALSE(cache.ValueCached("d1"));
}

} // namespace
