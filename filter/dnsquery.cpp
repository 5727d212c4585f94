/*
 * Runs one DNS query over TCP on the calling thread. SynchronousDNS::Query calls sendQuery, which
 * picks the server address (falling back to the resolver configuration), prefixes the query with
 * its 2-byte length, and drives a Connection through open, write, reading the 2-byte prefix and
 * then reading the body. Connection::wait polls the socket together with an eventfd, and a stop
 * callback on the thread's stop token writes to that eventfd, so a stop request ends any wait.
 * myResponse keeps bytes only when the outcome is Answered; Query then parses them and checks them
 * against the query.
 */
#include "filter/dnsquery.h"

#include "core/exceptions.h"
#include "core/thread.h"

#include <cerrno>
#include <fstream>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Owns one descriptor and closes it when destroyed if it is not negative; copying is deleted so
// the descriptor is never closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : myFd(fd) {}
    ~FileDescriptor() {
        if (myFd >= 0)
            ::close(myFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return myFd; }

private:
    int myFd;
};

} // namespace

// One connection: the socket, and an event the calling thread's stop request signals, so that
// poll() wakes for either.
class DNSTCPSocket::Connection {
public:
    using Outcome = DNSTCPSocket::Outcome;

    // myWake is declared before myStop, so the eventfd exists before the callback is registered;
    // if a stop is already requested, std::stop_callback runs the callback here, in the
    // constructor. A failed eventfd (-1) makes open return Unreachable.
    explicit Connection(Deadline deadline)
        : myDeadline(deadline), myWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          myStop(OVThread::stopToken(), [this] {
              // Makes the eventfd readable, which wakes any poll in wait and every later one,
              // since nothing reads the counter.
              const std::uint64_t one = 1;
              (void)!::write(myWake.get(), &one, sizeof one);
          }) {}

    [[nodiscard]] Outcome open(const std::string& address, std::uint16_t port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // AI_NUMERICHOST means a host name is not looked up: getaddrinfo fails and the outcome is
        // NoServer. Only the first result is tried.
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
            return Outcome::NoServer;
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
        mySocket = std::make_unique<FileDescriptor>(
            ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (mySocket->get() < 0 || myWake.get() < 0)
            return Outcome::Unreachable;
        // A non-blocking connect normally reports EINPROGRESS; its real result is read from
        // SO_ERROR once the socket becomes writable.
        if (::connect(mySocket->get(), found->ai_addr, found->ai_addrlen) != 0 &&
            errno != EINPROGRESS)
            return Outcome::Unreachable;
        if (const Outcome ready = wait(POLLOUT); ready != Outcome::Answered)
            return ready;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(mySocket->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Outcome::Unreachable;
        return Outcome::Answered;
    }

    [[nodiscard]] Outcome write(std::string_view bytes) {
        while (!bytes.empty()) {
            if (const Outcome ready = wait(POLLOUT); ready != Outcome::Answered)
                return ready;
            // With MSG_NOSIGNAL a peer that has closed gives an EPIPE error, and so Failed, rather
            // than a SIGPIPE signal.
            const ssize_t sent = ::send(mySocket->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
                return Outcome::Failed;
            if (sent > 0)
                bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return Outcome::Answered;
    }

    // Appends exactly count bytes; Failed when the server closes first.
    [[nodiscard]] Outcome read(std::string& into, std::size_t count) {
        // The goal is relative to the current size, so read appends after bytes already in into.
        const std::size_t goal = into.size() + count;
        char buffer[4096];
        while (into.size() < goal) {
            if (const Outcome ready = wait(POLLIN); ready != Outcome::Answered)
                return ready;
            const ssize_t got =
                ::recv(mySocket->get(), buffer, std::min(sizeof buffer, goal - into.size()), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return Outcome::Failed;
            if (got > 0)
                into.append(buffer, static_cast<std::size_t>(got));
        }
        return Outcome::Answered;
    }

private:
    // Answered once the socket is ready for the events.
    [[nodiscard]] Outcome wait(short events) {
        for (;;) {
            if (OVThread::stopToken().stop_requested())
                return Outcome::Stopped;
            // Rounding up keeps a remaining 0.4 ms as 1 ms of waiting, so the loop does not spin
            // with a zero timeout before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                myDeadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Outcome::TimedOut;
            pollfd watched[2] = {{mySocket->get(), events, 0}, {myWake.get(), POLLIN, 0}};
            const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR)
                return Outcome::Failed;
            // The wake event is checked before the socket, so a stop wins when both are ready at
            // once.
            if (ready > 0 && watched[1].revents != 0)
                return Outcome::Stopped;
            if (ready > 0 && watched[0].revents != 0)
                return Outcome::Answered; // errors and hang-ups show in the next call
        }
    }

    Deadline myDeadline;
    FileDescriptor myWake;
    std::unique_ptr<FileDescriptor> mySocket;
    std::stop_callback<std::function<void()>> myStop;
};

DNSTCPSocket::DNSTCPSocket(std::string address, std::uint16_t port)
    : myAddress(std::move(address)), myPort(port) {}

DNSTCPSocket::~DNSTCPSocket() = default;

void DNSTCPSocket::resetProperties() {
    myResponse.clear();
}

DNSTCPSocket::Outcome DNSTCPSocket::sendQuery(const DNSMessage& query, Deadline deadline) {
    if (query.questions.empty())
        throw PreconditionException("DNSTCPSocket::sendQuery");
    resetProperties();
    const std::string address = myAddress.empty() || myAddress == "0.0.0.0"
                                    ? DNSHelperMethods::DNSPrimaryDNSAddress()
                                    : myAddress;
    if (address.empty())
        return Outcome::NoServer;
    const std::string body = query.stringValue();
    std::string framed;
    // The big-endian length comes first; for example, a 300-byte body gives the prefix bytes 0x01
    // 0x2C.
    framed.push_back(static_cast<char>(body.size() >> 8));
    framed.push_back(static_cast<char>(body.size() & 0xFF));
    framed += body;

    Connection connection(deadline);
    std::string prefix;
    Outcome outcome = connection.open(address, myPort);
    if (outcome == Outcome::Answered)
        outcome = connection.write(framed);
    if (outcome == Outcome::Answered)
        outcome = connection.read(prefix, 2);
    if (outcome == Outcome::Answered) {
        // The prefix is rebuilt as an unsigned 16-bit value. A length of 0 makes read return
        // Answered at once with an empty response.
        const std::size_t length =
            (static_cast<std::size_t>(static_cast<std::uint8_t>(prefix[0])) << 8) |
            static_cast<std::uint8_t>(prefix[1]);
        outcome = connection.read(myResponse, length);
    }
    // Partial bytes are dropped on any failure, so responseBytes() is non-empty only after
    // Answered.
    if (outcome != Outcome::Answered)
        myResponse.clear();
    return outcome;
}

SynchronousDNS::Answer SynchronousDNS::Query(const DNSMessage& query, Deadline deadline) {
    Answer answer{sendQuery(query, deadline), std::nullopt};
    if (answer.outcome != Outcome::Answered)
        return answer;
    DNSMessage response;
    try {
        // Only AssertionException, which the parser raises for malformed data, is mapped to
        // Failed; other exceptions propagate to the caller.
        response.parseString(responseBytes());
    } catch (const AssertionException&) {
        return {Outcome::Failed, std::nullopt};
    }
    if (!response.isResponseTo(query))
        return {Outcome::Failed, std::nullopt};
    answer.response = std::move(response);
    return answer;
}

// A file that cannot be opened or has no "nameserver" line gives ""; lines with fewer than two
// words are skipped.
std::string DNSHelperMethods::DNSPrimaryDNSAddress(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (words >> keyword >> address && keyword == "nameserver")
            return address;
    }
    return {};
}
