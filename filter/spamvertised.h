// Filter layer: look-ups of advertised domains in a DNS block list. A domain is asked as the A
// record of "<domain>.<zone>"; an answer among the listed addresses (by default 127.0.0.1) means
// listed. Real answers (NOERROR, NXDOMAIN) are cached for an hour; a failure (no server, no
// connection, time-out, SERVFAIL, REFUSED, a malformed or mismatched answer) means "not listed"
// for now and is not cached. After a time-out or a failed connection the server is left alone
// for a back-off period: look-ups answer "not listed" without touching the network, and the
// failure is logged once for the period.
//
// SpamvertisedLookup is safe to use from any thread (the filtering thread and the desktop's
// test); the cache and the back-off state are locked.
#pragma once

#include "core/clock.h"
#include "filter/memocache.h"
#include "model/settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RemoteFilterOptions {
    using Duration = std::chrono::milliseconds;
    static constexpr std::uint16_t kDefaultPort = 53;
    static constexpr const char* kDefaultListed = "127.0.0.1";

    std::string zone;   // empty: no look-ups
    std::string server; // numeric IPv4 or IPv6; empty: the system's first DNS server
    std::uint16_t port = kDefaultPort;
    std::vector<std::string> listed{kDefaultListed};
    Duration timeout{5000};        // per look-up
    Duration messageBudget{10000}; // all look-ups of one message
    int maximumDomains = 20;       // distinct domains asked about per message
    double backOffSeconds = 60;
    const OVClock* clock = &OVSystemClock::instance(); // cache ages and back-off

    // The user's settings. An absent or empty "RemoteFilterPort" reads as 53 and an absent or
    // empty "RemoteFilterListed" as "127.0.0.1", so the defaults hold for every database,
    // including those written before the keys existed; nothing is written.
    [[nodiscard]] static RemoteFilterOptions fromSettings(SettingsDBModel& settings);
    // The comma-separated IPv4 addresses of the text; entries that are not one are left out.
    [[nodiscard]] static std::vector<std::string> parseListed(std::string_view text);
};

// The cached answers: Maximum 5000, Expiration 60 minutes. The value is "listed".
class SpamvertisedCache : public cacheClass<bool, std::chrono::steady_clock::time_point> {
public:
    static constexpr int kMaximum = 5000;
    static constexpr int kExpiration = 60;
    using Deadline = std::chrono::steady_clock::time_point;
    // performTest answers with the look-up; none for a failure, which is not kept.
    using LookUp = std::function<std::optional<bool>(const std::string& domain, Deadline)>;

    SpamvertisedCache(LookUp lookUp, const OVClock& clock);

protected:
    [[nodiscard]] std::optional<bool> performTest(const std::string& domain,
                                                  const Deadline& deadline) override;

private:
    LookUp myLookUp;
};

class SpamvertisedLookup {
public:
    using Deadline = SpamvertisedCache::Deadline;

    explicit SpamvertisedLookup(RemoteFilterOptions options);

    // The name to ask for the domain: lower-case, international names in their ACE form,
    // without a trailing dot. None when the domain cannot be asked: a label that is not 1-63
    // letters, digits or hyphens, or a name longer than 253 with the zone.
    [[nodiscard]] std::optional<std::string> queryDomain(std::string_view domain) const;

    // Whether the domain is listed, through the cache; after the time-out at the latest, or at
    // the limit when that comes first. An invalid domain is not listed and asks nothing.
    [[nodiscard]] bool TestDomain(std::string_view domain);
    [[nodiscard]] bool TestDomain(std::string_view domain, Deadline limit);
    // The same, asking the server every time.
    [[nodiscard]] bool LookupDomain(std::string_view domain);

    [[nodiscard]] const RemoteFilterOptions& options() const noexcept { return myOptions; }
    [[nodiscard]] SpamvertisedCache& Cache() noexcept { return myCache; }

private:
    // Listed or not for a real answer; none for a failure. domain is a query domain. The
    // look-up ends after the time-out, or at the limit when that comes first (a time-out at the
    // limit is the message's budget running out, not the server's fault: no back-off).
    [[nodiscard]] std::optional<bool> ask(const std::string& domain, Deadline limit);
    [[nodiscard]] bool backingOff() const;
    void startBackOff(std::string_view reason);

    const RemoteFilterOptions myOptions;
    const std::string myZone; // as asked: lower-case ACE, without a trailing dot
    SpamvertisedCache myCache;
    mutable std::mutex myBackOffLock;
    std::optional<double> myBackOffUntil; // the clock's reading
};
