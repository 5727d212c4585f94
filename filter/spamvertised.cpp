/*
 * Maps a message's advertised domain to a yes/no block-list verdict. TestDomain and LookupDomain
 * first reduce the domain to a query name with queryDomain. TestDomain then goes through myCache,
 * whose performTest calls the lambda bound in the constructor, which runs ask; LookupDomain calls
 * ask directly. ask sends one A query for "<name>.<zone>" and reads the response code and address.
 * Every thread shares the back-off deadline, kept under myBackOffLock, so one failing server stops
 * all look-ups for a while.
 */
#include "filter/spamvertised.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "filter/dnsquery.h"

#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

namespace {

// 253 is the DNS limit for a name in text form without its final dot; queryDomain applies it to
// the name joined with the zone.
constexpr std::size_t kMaximumQueryName = 253;

// Only spaces and tabs are stripped, e.g. " a.com\t" gives "a.com"; a newline stays and later
// fails isHostLabel.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string settingText(SettingsDBModel& settings, const char* key) {
    const OVVariant value = settings.value(key);
    // An absent setting reads as "", which every caller takes as "keep the default".
    return value.isNull() ? std::string() : std::string(trimmed(value.toString()));
}

bool isHostLabel(std::string_view label) {
    return !label.empty() && label.size() <= DNSDataType::kMaximumLabel &&
           std::all_of(label.begin(), label.end(), [](char c) {
               // Upper-case letters fail here, so names must be lower-cased first; underscores
               // fail too.
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

// Checks each dot-separated label in turn, so a leading, trailing or doubled dot gives an empty
// label and fails, e.g. "a..b" fails on its second label.
bool isHostName(std::string_view name) {
    for (;;) {
        const std::size_t dot = name.find('.');
        if (!isHostLabel(name.substr(0, dot)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        name.remove_prefix(dot + 1);
    }
}

// Lower-case ASCII; a name with other bytes in its ACE form ("" when it has none).
std::string asciiName(std::string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; }))
        return OVAsciiCase::lowered(name);
    const QByteArray ace =
        QUrl::toAce(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    return OVAsciiCase::lowered(ace.toStdString());
}

// Only one dot goes: "a.." becomes "a.", which isHostName then rejects.
std::string withoutTrailingDot(std::string name) {
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

} // namespace

RemoteFilterOptions RemoteFilterOptions::fromSettings(SettingsDBModel& settings) {
    RemoteFilterOptions options;
    options.zone = settingText(settings, SettingsKeys::RemoteFilterZone);
    options.server = settingText(settings, SettingsKeys::RemoteFilterServer);
    const std::string port = settingText(settings, SettingsKeys::RemoteFilterPort);
    if (!port.empty()) {
        std::uint16_t number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        // from_chars into a 16-bit value reports out-of-range for "70000", the end check rejects
        // "53x", and 0 is refused, so each of these keeps port 53.
        if (error == std::errc() && end == port.data() + port.size() && number != 0)
            options.port = number;
        else
            OVLog::AddLogEntry("The block list's port \"" + port + "\" is not a port; using 53.",
                               OVException::Warning);
    }
    const std::string listed = settingText(settings, SettingsKeys::RemoteFilterListed);
    // A non-empty text without any valid address yields an empty list, under which no answer
    // counts as listed.
    if (!listed.empty())
        options.listed = parseListed(listed);
    return options;
}

std::vector<std::string> RemoteFilterOptions::parseListed(std::string_view text) {
    std::vector<std::string> addresses;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trimmed(text.substr(0, comma));
        in_addr address{};
        char dotted[INET_ADDRSTRLEN] = {};
        // Parsing and printing back rewrites each entry in inet_ntop's form, so ask can match
        // answers by plain string equality.
        if (::inet_pton(AF_INET, std::string(entry).c_str(), &address) == 1 &&
            ::inet_ntop(AF_INET, &address, dotted, sizeof dotted))
            addresses.emplace_back(dotted);
        // Empty entries between commas are skipped, and a trailing comma ends the loop.
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return addresses;
}

SpamvertisedCache::SpamvertisedCache(LookUp lookUp, const OVClock& clock)
    : cacheClass(clock), myLookUp(std::move(lookUp)) {
    setMaximum(kMaximum);
    setExpiration(kExpiration);
}

std::optional<bool> SpamvertisedCache::performTest(const std::string& domain,
                                                   const Deadline& deadline) {
    return myLookUp(domain, deadline);
}

// Member order matters: myZone reads myOptions.zone, and the cache's lambda calls ask, which uses
// both, so they must be built before myCache.
SpamvertisedLookup::SpamvertisedLookup(RemoteFilterOptions options)
    : myOptions(std::move(options)), myZone(withoutTrailingDot(asciiName(myOptions.zone))),
      myCache(
          [this](const std::string& domain, Deadline deadline) { return ask(domain, deadline); },
          *myOptions.clock) {}

std::optional<std::string> SpamvertisedLookup::queryDomain(std::string_view domain) const {
    // Trace: "Shop.Example.COM." with zone "bl.example" gives "shop.example.com" and the full name
    // "shop.example.com.bl.example". The zone's labels are checked too, and an empty zone leaves a
    // trailing empty label, so every domain is refused.
    std::string name = withoutTrailingDot(asciiName(trimmed(domain)));
    const std::string full = name + "." + myZone;
    if (name.empty() || full.size() > kMaximumQueryName || !isHostName(full))
        return std::nullopt;
    return name;
}

bool SpamvertisedLookup::TestDomain(std::string_view domain) {
    // With no caller limit, only the per-look-up time-out in ask bounds the wait.
    return TestDomain(domain, Deadline::max());
}

bool SpamvertisedLookup::TestDomain(std::string_view domain, Deadline limit) {
    const std::optional<std::string> name = queryDomain(domain);
    // A look-up failure (no value) reads as not listed.
    return name && myCache.Test(*name, limit).value_or(false);
}

bool SpamvertisedLookup::LookupDomain(std::string_view domain) {
    const std::optional<std::string> name = queryDomain(domain);
    // Neither reads nor fills the cache, but still honours the back-off.
    return name && ask(*name, Deadline::max()).value_or(false);
}

std::optional<bool> SpamvertisedLookup::ask(const std::string& domain, Deadline limit) {
    if (backingOff())
        return std::nullopt;
    const DNSMessage query =
        DNSHelperMethods::DNSConstructLookup(domain + "." + myZone, DNSResource::A);
    // A look-up cut short by the message's budget says nothing about the server.
    const Deadline own = std::chrono::steady_clock::now() + myOptions.timeout;
    // True when the caller's limit comes before this look-up's own time-out; a time-out then is
    // blamed on the message's budget, not the server.
    const bool cutShort = limit < own;
    SynchronousDNS socket(myOptions.server, myOptions.port);
    const SynchronousDNS::Answer answer = socket.Query(query, std::min(limit, own));
    using Outcome = DNSTCPSocket::Outcome;
    switch (answer.outcome) {
    case Outcome::Answered:
        break;
    case Outcome::NoServer:
        startBackOff("no DNS server to ask");
        return std::nullopt;
    case Outcome::Unreachable:
        startBackOff("the connection failed");
        return std::nullopt;
    case Outcome::TimedOut:
        if (!cutShort)
            startBackOff("no answer in time");
        return std::nullopt;
    // Stopped and Failed end the look-up without starting a back-off.
    case Outcome::Stopped:
    case Outcome::Failed:
        return std::nullopt;
    }
    // Response code 0 is NOERROR and 3 is NXDOMAIN. Any other code, such as SERVFAIL or REFUSED,
    // gives no value and so is not cached.
    switch (answer.response->header.responseCode) {
    case 0: {
        const std::string address = answer.response->findIPAnswerToQuestion();
        return std::find(myOptions.listed.begin(), myOptions.listed.end(), address) !=
               myOptions.listed.end();
    }
    case 3: // name error: not in the list
        return false;
    default:
        return std::nullopt;
    }
}

bool SpamvertisedLookup::backingOff() const {
    std::lock_guard guard(myBackOffLock);
    // No deadline yet means no back-off; otherwise it compares clock readings.
    return myBackOffUntil && myOptions.clock->now() < *myBackOffUntil;
}

void SpamvertisedLookup::startBackOff(std::string_view reason) {
    {
        // Checking and setting under one lock lets exactly one of several concurrent failures
        // start the period and log it.
        std::lock_guard guard(myBackOffLock);
        const double now = myOptions.clock->now();
        if (myBackOffUntil && now < *myBackOffUntil)
            return; // another thread's look-up failed meanwhile and said so
        // E.g. at clock reading 1000 with 60 seconds, look-ups skip the network until 1060.
        myBackOffUntil = now + myOptions.backOffSeconds;
    }
    const std::string server =
        myOptions.server.empty() ? "the system's DNS server" : myOptions.server;
    // Logged outside the lock, once per period, naming the configured server or the system
    // default.
    OVLog::AddLogEntry("Block-list look-ups at " + server + " port " +
                           std::to_string(myOptions.port) + " failed (" + std::string(reason) +
                           "); they are skipped for the next " +
                           std::to_string(static_cast<int>(myOptions.backOffSeconds)) + " seconds.",
                       OVException::Warning);
}
