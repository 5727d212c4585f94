// Remote DNS filter tests: a message as the handler sees it, options that point the handler at
// a test server, and replies the scripted server writes.
#pragma once

#include "core/clock.h"
#include "filter/dnsmessage.h"
#include "filter/filterableitem.h"
#include "filter/spamvertisedhandler.h"
#include "tests/filter/dnsservers.h"
#include "tests/support/fakemessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace KestrixTest {

// A message with these domains and the score the earlier handlers left.
class RemoteTestItem : public FilterableItem {
public:
    explicit RemoteTestItem(std::vector<std::string> domains, int score = 50,
                            bool recognized = false)
        : myMessage(std::make_shared<FakeMessage>()), myScore(score), myRecognized(recognized) {
        myMessage->domains = std::move(domains);
    }

    [[nodiscard]] std::shared_ptr<const MessageText> message() const override { return myMessage; }
    void addResult(const FilterResult& result) override { results.push_back(result); }
    void setSenderRecognized(bool recognized) override { myRecognized = recognized; }
    [[nodiscard]] bool senderRecognized() const override { return myRecognized; }
    [[nodiscard]] int finalScore() const override { return myScore; }

    std::vector<FilterResult> results;

private:
    std::shared_ptr<FakeMessage> myMessage;
    int myScore;
    bool myRecognized;
};

// Options for a server on 127.0.0.1 at the port, zone "dbl.test", times scaled down, the clock.
inline RemoteFilterOptions testOptions(std::uint16_t port, const OVClock& clock,
                                       std::string zone = "dbl.test") {
    RemoteFilterOptions options;
    options.zone = std::move(zone);
    options.server = "127.0.0.1";
    options.port = port;
    options.timeout = std::chrono::milliseconds(2000);
    options.clock = &clock;
    return options;
}

// The handler's one verdict on a message with these domains (and an undecided score).
inline FilterResult verdict(SpamvertisedHandler& handler, std::vector<std::string> domains,
                            int score = 50) {
    RemoteTestItem item(std::move(domains), score);
    handler.Filter(item);
    EXPECT_EQ(item.results.size(), 1u);
    return item.results.empty() ? FilterResult("", "", 0, -1, "none") : item.results.front();
}

// The reply to a query bytes: NOERROR with an A answer of the address for the question's name,
// or NXDOMAIN when the address is empty. The message itself, without the length prefix.
inline DNSMessage replyTo(const std::string& queryBytes, const std::string& address) {
    DNSMessage reply;
    reply.parseString(queryBytes);
    reply.header.query = false;
    reply.header.authoritativeAnswer = true;
    reply.header.responseCode = address.empty() ? 3 : 0;
    if (!address.empty()) {
        DNSResource answer;
        answer.name = reply.questions.at(0).name();
        answer.timeToLive = 60;
        answer.resourceData = DNSIPAddress{{}, address};
        reply.answers.push_back(answer);
    }
    return reply;
}

// A scripted server that answers every query: listed (127.0.0.1) or NXDOMAIN.
inline ScriptedDnsServer::Script answering(bool listed) {
    return [listed](const std::string& query) -> std::optional<std::string> {
        return ScriptedDnsServer::framed(replyTo(query, listed ? "127.0.0.1" : "").stringValue());
    };
}

} // namespace KestrixTest
