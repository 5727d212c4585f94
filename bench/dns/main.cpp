// Measures the remote filter's look-ups against a DNS server (start one with
// scripts/testservers/dns.sh): uncached look-ups of a listed and of an unlisted name (one TCP
// connection each), cached look-ups, and what a silent server costs: one time-out, then nothing
// for the back-off period.
// Usage: bench_dns PORT [look-ups] [zone]   (default 1000, "dbl.test"; server 127.0.0.1)
#include "filter/spamvertised.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Times count runs of the step; prints the mean, median and 99th percentile.
template <typename Step> void measure(const char* what, int count, Step&& step) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        step(i);
        times.push_back(microseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (const double time : times)
        total += time;
    std::printf("%-34s %6d  mean %8.1f us  median %8.1f us  p99 %8.1f us\n", what, count,
                total / count, times[times.size() / 2], times[times.size() * 99 / 100]);
}

// A listening socket that never answers; its port.
int silentListener(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0)
        return -1;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_dns PORT [look-ups] [zone]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    RemoteFilterOptions options;
    options.server = "127.0.0.1";
    options.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    options.zone = argc > 3 ? argv[3] : "dbl.test";
    SpamvertisedLookup lookup(options);
    int listed = 0;
    measure("uncached, listed", count,
            [&](int) { listed += lookup.LookupDomain("spammer-domain.com"); });
    measure("uncached, NXDOMAIN", count, [&](int) { listed += lookup.LookupDomain("good.org"); });
    measure("cached", count,
            [&](int i) { listed += lookup.TestDomain(i % 2 ? "a.com" : "b.com"); });
    std::printf("listed answers: %d (expected %d)\n", listed, count);

    std::uint16_t silentPort = 0;
    const int silent = silentListener(silentPort);
    RemoteFilterOptions quiet = options;
    quiet.port = silentPort;
    quiet.timeout = std::chrono::milliseconds(500);
    SpamvertisedLookup stalled(quiet);
    const auto start = Clock::now();
    int asked = 0;
    for (; asked < 100; ++asked)
        (void)stalled.TestDomain("domain" + std::to_string(asked) + ".com");
    std::printf("silent server, time-out 500 ms: %d look-ups in one back-off period took %.0f ms\n",
                asked, microseconds(Clock::now() - start) / 1000);
    ::close(silent);
    return 0;
}
