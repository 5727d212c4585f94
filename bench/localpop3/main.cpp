// RETR throughput of Kestrix Agent's local POP3 server against Dovecot's POP3, in one run, with
// one client. The first N ham messages of the SpamAssassin corpus go into a private Dovecot; the
// real kestrix-agent, on a fresh home of its own with a proxied account of that mailbox (its
// password not stored: each log-in's fetch uses the one the client sends), collects and filters
// them through the client's log-ins until a log-in brings nothing new. The same blocking client
// then RETRs every message the agent offers, from the agent and the same messages from Dovecot,
// in rounds taking turns; log-in excluded. Prints the collection time, messages/s for each and
// the ratio.
//
// Usage: bench_localpop3 [corpus folder] [messages] (default: bench/data/spamassassin, 1000).
#include "model/coremodels.h"
#include "model/settings.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accounts.h"
#include "startup/programdata.h"
#include "tests/model/corpus.h"
#include "tests/support/dovecot.h"
#include "tests/support/testca.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A plain blocking POP3 client on 127.0.0.1.
class Client {
public:
    explicit Client(quint16 port) : myFd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (myFd < 0 || ::connect(myFd, reinterpret_cast<sockaddr*>(&address), sizeof address))
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        expectOK(line());
    }
    ~Client() { ::close(myFd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The first line of the answer.
    std::string ask(const std::string& text) {
        send(text);
        return line();
    }
    void command(const std::string& text) { expectOK(ask(text)); }
    // The multi-line answer's bytes up to and without the terminating ".".
    std::string multiLine(const std::string& text) {
        command(text);
        std::string body;
        for (std::string next = line(); next != "."; next = line())
            body += next + "\r\n";
        return body;
    }
    // Each line of UIDL as (number, UID).
    std::vector<std::pair<int, std::string>> uidl() {
        std::vector<std::pair<int, std::string>> out;
        const std::string listing = multiLine("UIDL");
        for (std::size_t at = 0; at < listing.size();) {
            const std::size_t end = listing.find("\r\n", at);
            const std::string entry = listing.substr(at, end - at);
            const std::size_t space = entry.find(' ');
            out.emplace_back(std::stoi(entry.substr(0, space)), entry.substr(space + 1));
            at = end + 2;
        }
        return out;
    }

private:
    void send(const std::string& text) {
        const std::string bytes = text + "\r\n";
        if (::write(myFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot send " + text);
    }
    std::string line() {
        for (;;) {
            const std::size_t end = myBuffer.find("\r\n", myOffset);
            if (end != std::string::npos) {
                std::string out = myBuffer.substr(myOffset, end - myOffset);
                myOffset = end + 2;
                return out;
            }
            myBuffer.erase(0, myOffset);
            myOffset = 0;
            char chunk[65536];
            const ssize_t got = ::read(myFd, chunk, sizeof chunk);
            if (got <= 0)
                throw std::runtime_error("the server closed the connection");
            myBuffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    static void expectOK(const std::string& status) {
        if (!status.starts_with("+OK"))
            throw std::runtime_error("server said: " + status);
    }

    int myFd;
    std::string myBuffer;
    std::size_t myOffset = 0;
};

const std::string kAgentUser = "alice%127.0.0.1";
const std::string kPassword = "secret";

struct Rate {
    double perSecond = 0;
    std::size_t bytes = 0;
};

constexpr int kRounds = 3;

Rate best(const Rate& one, const Rate& other) {
    return one.perSecond >= other.perSecond ? one : other;
}

// RETRs the messages of these numbers on a logged-in client.
Rate retrAll(Client& client, const std::vector<int>& numbers) {
    Rate rate;
    const auto start = std::chrono::steady_clock::now();
    for (const int number : numbers)
        rate.bytes += client.multiLine("RETR " + std::to_string(number)).size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rate.perSecond = static_cast<double>(numbers.size()) / took.count();
    return rate;
}

std::vector<std::string> loadHam(const std::filesystem::path& corpus, std::size_t count) {
    std::vector<std::string> sources;
    for (const auto& file : KestrixCorpus::messageFiles(corpus / "ham")) {
        if (sources.size() == count)
            break;
        const auto split = KestrixCorpus::load(file);
        sources.push_back(MessageHeaders::RFC822(split.headers, split.body));
    }
    return sources;
}

// In batches, each delivered well within the test server script's time.
bool deliverAll(KestrixTest::TestDovecot& dovecot, const std::vector<std::string>& sources) {
    constexpr std::size_t kBatch = 25;
    for (std::size_t first = 0; first < sources.size(); first += kBatch) {
        QList<QByteArray> batch;
        for (std::size_t i = first; i < std::min(sources.size(), first + kBatch); ++i)
            batch << QByteArray::fromStdString(sources[i]);
        if (!dovecot.deliver(QStringLiteral("alice"), batch))
            return false;
    }
    return true;
}

// The agent's home in the folder, with no keyring to ask: a proxied account of Dovecot's
// mailbox without a stored password, and the agent's POP3 port. This process and the agent
// (which inherits the environment) use it.
void prepareHome(const QTemporaryDir& home, quint16 dovecotPort, quint16 agentPort) {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus").toUtf8());
    ProgramData::open();
    auto account =
        std::dynamic_pointer_cast<AccountRecord>(AccountModels::accountsTable()->getNewRecord());
    account->setDescription("bench");
    account->setUsername("alice");
    account->setMailserver("127.0.0.1");
    account->setOriginalPort(dovecotPort);
    account->setUseCustomPort(true);
    account->setProxied(true);
    account->save();
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    settings->setValue(std::string(SettingsKeys::POPProxyPort), OVVariant(int(agentPort)));
    settings->setValue(std::string(SettingsKeys::CAFile),
                       KestrixTest::testCaCertificate().toStdString());
    settings->save();
    // Closed again before the agent opens the files.
    CoreModels::reset();
    DatabaseGlobals::removeAllTables();
    OVModelGlobals::removeAllModels();
}

// A client logged in to the agent; none when the log-in was refused (the account is fetching
// still) or the agent is not listening yet.
std::unique_ptr<Client> logInToAgent(quint16 port) {
    try {
        auto client = std::make_unique<Client>(port);
        client->command("USER " + kAgentUser);
        if (client->ask("PASS " + kPassword).starts_with("+OK"))
            return client;
    } catch (const std::runtime_error&) {
    }
    return nullptr;
}

// Logs in until a log-in's fetch brings nothing new (each waits for its fetch, or 15 s) and
// returns how many messages the agent offers then.
std::size_t collect(quint16 port, std::chrono::seconds allowed) {
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    std::optional<std::size_t> offered;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto client = logInToAgent(port);
        if (!client) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            continue;
        }
        const std::string stat = client->ask("STAT");
        const std::size_t now = std::stoul(stat.substr(4));
        if (offered == now)
            return now;
        offered = now;
    }
    throw std::runtime_error("the agent did not finish collecting in time");
}

// The Dovecot numbers of the messages the agent offers under these UIDs.
std::vector<int> dovecotNumbers(Client& dovecot,
                                const std::vector<std::pair<int, std::string>>& offered) {
    std::map<std::string, int> numbers;
    for (const auto& [number, uid] : dovecot.uidl())
        numbers[uid] = number;
    std::vector<int> out;
    for (const auto& [number, uid] : offered)
        out.push_back(numbers.at(uid));
    return out;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "bench_localpop3: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::filesystem::path corpus =
        argc > 1 ? std::filesystem::path(argv[1])
                 : KestrixCorpus::folder(KESTRIX_SOURCE_DIR "/bench/data/spamassassin");
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::vector<std::string> sources = loadHam(corpus, static_cast<std::size_t>(count));
    if (sources.size() != static_cast<std::size_t>(count))
        return fail(std::to_string(sources.size()) + " ham messages in " + corpus.string() + ", " +
                    std::to_string(count) + " wanted");
    KestrixTest::TestDovecot dovecot(
        {{QStringLiteral("alice"), QByteArray::fromStdString(kPassword)}});
    if (!dovecot.running() || !deliverAll(dovecot, sources))
        return fail(dovecot.report().toStdString());

    QTemporaryDir home;
    KestrixTest::PortBlock ports;
    const quint16 agentPort = ports.port(0);
    prepareHome(home, dovecot.pop3Port(), agentPort);
    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(QStringLiteral(KESTRIX_AGENT_PATH), {});
    if (!agent.waitForStarted())
        return fail("cannot start " KESTRIX_AGENT_PATH);

    try {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t offered = collect(agentPort, std::chrono::minutes(30));
        const std::chrono::duration<double> collecting = std::chrono::steady_clock::now() - start;

        const auto ours = logInToAgent(agentPort);
        if (!ours)
            return fail("the agent refused the log-in");
        const auto listing = ours->uidl();
        Client theirs(dovecot.pop3Port());
        theirs.command("USER alice");
        theirs.command("PASS " + kPassword);
        std::vector<int> agentNumbers;
        for (const auto& [number, uid] : listing)
            agentNumbers.push_back(number);
        const std::vector<int> theirNumbers = dovecotNumbers(theirs, listing);
        // Rounds in turn, the best of each: the other work of a shared machine comes and goes.
        Rate dovecotRate;
        Rate agentRate;
        for (int round = 0; round < kRounds; ++round) {
            dovecotRate = best(dovecotRate, retrAll(theirs, theirNumbers));
            agentRate = best(agentRate, retrAll(*ours, agentNumbers));
        }

        std::printf("%d corpus ham messages in Dovecot; the agent collected and filtered them in "
                    "%.1f s (log-ins included) and offers %zu\n",
                    count, collecting.count(), offered);
        std::printf("RETR of those %zu messages, one client, log-in excluded, best of %d rounds "
                    "in turn:\n",
                    offered, kRounds);
        std::printf("  Dovecot POP3       %8.0f messages/s (%zu bytes)\n", dovecotRate.perSecond,
                    dovecotRate.bytes);
        std::printf("  Kestrix local POP3 %8.0f messages/s (%zu bytes, with the report headers)\n",
                    agentRate.perSecond, agentRate.bytes);
        std::printf("  ratio              %8.2f (target: at least 0.5)\n",
                    agentRate.perSecond / dovecotRate.perSecond);
    } catch (const std::exception& error) {
        agent.kill();
        agent.waitForFinished();
        return fail(error.what());
    }
    agent.terminate();
    if (!agent.waitForFinished(30000))
        agent.kill();
    return 0;
}
