// Filter layer: one DNS query over TCP. Each look-up opens a new connection, writes the query
// preceded by its length as 2 bytes (big-endian), reads one answer framed the same way and
// closes. The wait is bounded by a deadline and ends early when the thread that runs it is asked
// to stop (OVThread::stopToken), so a stopping queue never waits for a silent server.
//
// A POSIX socket and poll() on the calling thread: the filtering thread has no event loop.
#pragma once

#include "filter/dnsmessage.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class DNSTCPSocket {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Outcome {
        Answered,    // an answer arrived, whole
        NoServer,    // no address to ask (none configured, none in resolv.conf, or not numeric)
        Unreachable, // the connection failed (refused, no route, ...)
        TimedOut,    // the deadline came first
        Stopped,     // the calling thread was asked to stop
        Failed,      // the server closed early, or what came back is not a usable answer
    };

    // An IPv4 or IPv6 address in numeric form; empty or "0.0.0.0" asks the system's first DNS
    // server (DNSHelperMethods::DNSPrimaryDNSAddress).
    DNSTCPSocket(std::string address, std::uint16_t port);
    ~DNSTCPSocket();
    DNSTCPSocket(const DNSTCPSocket&) = delete;
    DNSTCPSocket& operator=(const DNSTCPSocket&) = delete;

    // Connects, sends the query and reads one answer; Answered leaves its bytes (without the
    // length prefix) in responseBytes(). The connection is closed before it returns.
    [[nodiscard]] Outcome sendQuery(const DNSMessage& query, Deadline deadline);
    [[nodiscard]] const std::string& responseBytes() const noexcept { return myResponse; }

protected:
    void resetProperties();

private:
    class Connection;

    std::string myAddress;
    std::uint16_t myPort;
    std::string myResponse;
};

class SynchronousDNS : public DNSTCPSocket {
public:
    using DNSTCPSocket::DNSTCPSocket;

    struct Answer {
        Outcome outcome = Outcome::Failed;
        std::optional<DNSMessage> response; // set exactly when outcome is Answered
    };
    // The query's answer: parsed, and only when it answers this query (DNSMessage::isResponseTo);
    // a malformed or mismatched answer is Failed.
    [[nodiscard]] Answer Query(const DNSMessage& query, Deadline deadline);
};

namespace DNSHelperMethods {
// The address on the first "nameserver" line of the resolver configuration; "" when none.
[[nodiscard]] std::string DNSPrimaryDNSAddress(const std::string& path = "/etc/resolv.conf");
} // namespace DNSHelperMethods
