// Test support for the remote DNS filter: a real authoritative server (NSD, through
// scripts/testservers/dns.sh) and a scripted DNS-over-TCP server that captures each query and
// answers with whatever bytes a test wants, or not at all.
#pragma once

#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KestrixTest {

// NSD on 127.0.0.1 on a free port, serving the zone "dbl.test" (see dns.sh for its names),
// the zone "broken.test" (SERVFAIL) and REFUSED for the rest. Each instance has its own folder
// and port, so tests may run in parallel.
class NsdServer {
public:
    // Extra zone-file lines for "dbl.test" (names relative to it).
    explicit NsdServer(std::string records = {});
    ~NsdServer();
    NsdServer(const NsdServer&) = delete;
    NsdServer& operator=(const NsdServer&) = delete;

    [[nodiscard]] bool running() const { return myRunning; }
    [[nodiscard]] std::uint16_t port() const { return myPort; }
    // What the script said; why it failed when it did.
    [[nodiscard]] const std::string& report() const { return myReport; }
    bool start();
    void stop();

private:
    [[nodiscard]] bool script(const char* command);

    QTemporaryDir myDir;
    std::string myRecords;
    std::uint16_t myPort = 0;
    bool myRunning = false;
    std::string myReport;
};

// A DNS server on 127.0.0.1 that takes one query per connection (2-byte length prefix) and
// writes back what the script returns for it: raw bytes, so a test decides the length prefix
// too; none keeps the connection open and silent until the client leaves.
class ScriptedDnsServer {
public:
    using Script = std::function<std::optional<std::string>(const std::string& query)>;

    explicit ScriptedDnsServer(Script script);
    ~ScriptedDnsServer();
    ScriptedDnsServer(const ScriptedDnsServer&) = delete;
    ScriptedDnsServer& operator=(const ScriptedDnsServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return myPort; }
    [[nodiscard]] int connections() const { return myConnections; }
    // The queries received, without their length prefix.
    [[nodiscard]] std::vector<std::string> queries() const;

    // The bytes with a 2-byte length prefix.
    [[nodiscard]] static std::string framed(const std::string& bytes);

private:
    void serve();
    void answer(int client);

    Script myScript;
    int myListener = -1;
    int myWake = -1;
    std::uint16_t myPort = 0;
    std::atomic<int> myConnections{0};
    mutable std::mutex myLock;
    std::vector<std::string> myQueries;
    std::thread myThread;
};

} // namespace KestrixTest
