/*
 * Runs the DNS servers the filter tests talk to. NsdServer passes a port and zone lines to the
 * dns.sh script through its environment and treats exit code 0 as started or stopped.
 * ScriptedDnsServer binds a loopback TCP listener and serves it on its own thread, one connection
 * at a time. An eventfd, written once by the destructor, wakes that thread from any of its waits
 * so it returns before the descriptors are closed. A mutex guards the query list shared with the
 * test's thread.
 */
#include "tests/filter/dnsservers.h"

#include <QProcess>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestrixTest {

namespace {

int boundSocket(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// getsockname's result is not checked; on failure the zeroed address gives port 0.
std::uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port that is free for TCP and UDP on loopback just now (the kernel's choice).
std::uint16_t freePort() {
    // Takes the kernel's TCP port and checks that the same number is free for UDP. Both sockets
    // are closed before returning, so the port is free only as of this call. After 20 failed tries
    // it returns 0.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = boundSocket(SOCK_STREAM, 0);
        if (tcp < 0)
            continue;
        const std::uint16_t port = localPort(tcp);
        const int udp = boundSocket(SOCK_DGRAM, port);
        ::close(tcp);
        if (udp >= 0) {
            ::close(udp);
            return port;
        }
    }
    return 0;
}

// Appends to into until it holds count bytes in all, and each wait gives up after 5 seconds. recv
// asks for no more than is missing, so bytes past the count stay in the socket. Returns false on
// timeout, error or the peer closing.
bool readAll(int fd, std::string& into, std::size_t count) {
    char buffer[4096];
    while (into.size() < count) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 5000) <= 0)
            return false;
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - into.size()), 0);
        if (got <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

NsdServer::NsdServer(std::string records) : myRecords(std::move(records)) {
    start();
}

NsdServer::~NsdServer() {
    stop();
}

bool NsdServer::start() {
    // Another program may take the chosen port before NSD binds it: then try another.
    for (int attempt = 0; attempt < 5 && !myRunning; ++attempt) {
        // The first try keeps a port already set, such as one from an earlier start, so a restart
        // reuses it; later tries take a fresh one. The loop ends at the first success, and an
        // instance that is already running returns true at once.
        if (myPort == 0 || attempt > 0)
            myPort = freePort();
        myRunning = script("start");
    }
    return myRunning;
}

void NsdServer::stop() {
    // The stop script runs only if this instance's start succeeded.
    if (myRunning)
        (void)script("stop");
    myRunning = false;
}

bool NsdServer::script(const char* command) {
    // The script gets DNS_PORT and DNS_RECORDS in its environment and, as arguments, the command
    // and an nsd folder inside this instance's own temporary directory.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DNS_PORT"), QString::number(myPort));
    environment.insert(QStringLiteral("DNS_RECORDS"), QString::fromStdString(myRecords));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(KESTRIX_SOURCE_DIR "/scripts/testservers/dns.sh"),
                  {QString::fromLatin1(command), myDir.filePath(QStringLiteral("nsd"))});
    // Waits up to 30 seconds, and stdout and stderr together go to myReport. Only a normal exit
    // with code 0 counts as success.
    const bool finished = process.waitForFinished(30000);
    myReport = process.readAll().toStdString();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

ScriptedDnsServer::ScriptedDnsServer(Script script)
    : myScript(std::move(script)), myListener(boundSocket(SOCK_STREAM, 0)),
      myWake(::eventfd(0, EFD_CLOEXEC)) {
    // If the socket or listen fails, the port stays 0; the thread starts in any case.
    if (myListener >= 0 && ::listen(myListener, 16) == 0)
        myPort = localPort(myListener);
    myThread = std::thread([this] { serve(); });
}

ScriptedDnsServer::~ScriptedDnsServer() {
    // Writing 1 makes the eventfd readable, which wakes serve or a silent wait in answer. The join
    // comes before the closes so the thread never polls a closed descriptor.
    const std::uint64_t one = 1;
    (void)!::write(myWake, &one, sizeof one);
    myThread.join();
    ::close(myListener);
    ::close(myWake);
}

std::vector<std::string> ScriptedDnsServer::queries() const {
    std::lock_guard guard(myLock);
    return myQueries;
}

// The length goes high byte first: a 29-byte message gets the prefix 00 1D.
std::string ScriptedDnsServer::framed(const std::string& bytes) {
    std::string out;
    out.push_back(static_cast<char>(bytes.size() >> 8));
    out.push_back(static_cast<char>(bytes.size() & 0xFF));
    return out + bytes;
}

void ScriptedDnsServer::serve() {
    for (;;) {
        pollfd watched[2] = {{myListener, POLLIN, 0}, {myWake, POLLIN, 0}};
        // Poll blocks with no timeout; the thread returns on a poll error or once the wake
        // descriptor is readable.
        if (::poll(watched, 2, -1) < 0 || watched[1].revents != 0)
            return;
        const int client = ::accept4(myListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Connections are handled on this thread one after another, so a silent one holds back
        // every later accept until it ends.
        ++myConnections;
        answer(client);
        ::close(client);
    }
}

void ScriptedDnsServer::answer(int client) {
    std::string prefix;
    std::string query;
    if (!readAll(client, prefix, 2))
        return;
    // Big-endian length: bytes 01 2D give 301.
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<unsigned char>(prefix[0])) << 8) |
        static_cast<unsigned char>(prefix[1]);
    if (!readAll(client, query, length))
        return;
    {
        // Stored before the script runs, so queries() also lists queries that get no reply.
        std::lock_guard guard(myLock);
        myQueries.push_back(query);
    }
    if (const std::optional<std::string> reply = myScript(query)) {
        (void)!::send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
        return;
    }
    // Silent: hold the connection until the client leaves or the server stops.
    pollfd watched[2] = {{client, POLLIN, 0}, {myWake, POLLIN, 0}};
    // Bytes the client sends are read and dropped; a recv of 0 or less means it closed.
    while (::poll(watched, 2, -1) > 0 && watched[1].revents == 0) {
        char byte;
        if (::recv(client, &byte, 1, 0) <= 0)
            return;
    }
}

} // namespace KestrixTest
