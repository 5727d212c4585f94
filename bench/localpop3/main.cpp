// RETR throughput of the local POP3 server against Dovecot's POP3, in one run, with one client.
// The first N ham messages of the SpamAssassin corpus go into a private Dovecot and, with that
// mailbox's UIDLs, into a fresh mail store as filtered, deliverable mail of a proxied account
// (the fetch that would have collected them is stood in for: the bench measures serving). The
// same blocking client then logs in to each server and RETRs every message; log-in excluded.
// Prints messages/s for each and the ratio.
// Usage: bench_localpop3 [corpus folder] [messages] (default: bench/data/spamassassin, 1000).
#include "localmail/pop3listener.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "retrieval/accountmodels.h"
#include "retrieval/mainthreadcalls.h"
#include "startup/programdata.h"
#include "tests/model/corpus.h"
#include "tests/support/dovecot.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The account's fetch, stood in for: the messages are in the store already.
class StoredAlready : public KXProxyFetch {
public:
    bool isFetching(const AccountRecordPtr&) override { return false; }
    void fetch(const AccountRecordPtr&, std::optional<std::string>, Listener listener) override {
        listener(Event::LoggedOn);
        listener(Event::Stopped);
    }
    void deleteNow(const AccountRecordPtr&, const std::vector<std::string>&) override {}
};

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

    void command(const std::string& text) {
        send(text);
        expectOK(line());
    }
    // The multi-line answer's bytes up to and without the terminating ".".
    std::string multiLine(const std::string& text) {
        command(text);
        std::string body;
        for (std::string next = line(); next != "."; next = line())
            body += next + "\r\n";
        return body;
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

struct Rate {
    double perSecond = 0;
    std::size_t bytes = 0;
};

Rate retrAll(quint16 port, const std::string& user, const std::string& password, int count) {
    Client client(port);
    client.command("USER " + user);
    client.command("PASS " + password);
    Rate rate;
    const auto start = std::chrono::steady_clock::now();
    for (int number = 1; number <= count; ++number)
        rate.bytes += client.multiLine("RETR " + std::to_string(number)).size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rate.perSecond = count / took.count();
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

// The program's data in the folder, with no keyring to ask.
void openData(const QTemporaryDir& home) {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus").toUtf8());
    ProgramData::open();
}

std::int64_t addAccount() {
    auto account =
        std::dynamic_pointer_cast<AccountRecord>(AccountModels::accountsTable()->getNewRecord());
    account->setUsername("alice");
    account->setMailserver("127.0.0.1");
    account->setProxied(true);
    account->save();
    return account->accountID();
}

// The mailbox's UIDLs in message order.
std::vector<std::string> listUIDLs(quint16 port) {
    Client client(port);
    client.command("USER alice");
    client.command("PASS secret");
    std::vector<std::string> uidls;
    const std::string listing = client.multiLine("UIDL");
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find("\r\n", at);
        const std::string line = listing.substr(at, end - at);
        uidls.push_back(line.substr(line.find(' ') + 1));
        at = end + 2;
    }
    client.command("QUIT");
    return uidls;
}

void storeAll(const std::vector<std::string>& sources, const std::vector<std::string>& uidls,
              std::int64_t account) {
    const auto table = EmailTable::registered();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto record = table->newCollectedRecord(
            sources[i], uidls[i], static_cast<double>(sources[i].size()), static_cast<int>(i + 1));
        record->setAccountID(account);
        record->setStatus(MessageTypes::DefiniteGood);
        record->setFolder(MailFolders::Mailbox);
        record->setDeliver(true);
        record->save();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::filesystem::path corpus =
        argc > 1 ? std::filesystem::path(argv[1])
                 : KestrixCorpus::folder(KESTRIX_SOURCE_DIR "/bench/data/spamassassin");
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::vector<std::string> sources = loadHam(corpus, static_cast<std::size_t>(count));
    if (sources.size() != static_cast<std::size_t>(count)) {
        std::fprintf(stderr, "bench_localpop3: %zu ham messages in %s, %d wanted\n", sources.size(),
                     corpus.c_str(), count);
        return 1;
    }
    KestrixTest::TestDovecot dovecot;
    if (!dovecot.running() || !deliverAll(dovecot, sources)) {
        std::fprintf(stderr, "bench_localpop3: %s\n", qPrintable(dovecot.report()));
        return 1;
    }
    const std::vector<std::string> uidls = listUIDLs(dovecot.pop3Port());
    if (uidls.size() != sources.size()) {
        std::fprintf(stderr, "bench_localpop3: Dovecot holds %zu messages\n", uidls.size());
        return 1;
    }
    QTemporaryDir home;
    openData(home);
    storeAll(sources, uidls, addAccount());
    KestrixTest::PortBlock ports;
    KXPOPClientListener listener(std::make_shared<StoredAlready>());
    if (!listener.listen(ports.port(0))) {
        std::fprintf(stderr, "bench_localpop3: %s\n", qPrintable(listener.errorString()));
        return 1;
    }

    Rate ours;
    Rate theirs;
    std::string failure;
    QEventLoop serving;
    OVMainThreadCalls& mainThread = OVMainThreadCalls::instance();
    std::thread client([&] {
        try {
            theirs = retrAll(dovecot.pop3Port(), "alice", "secret", count);
            ours = retrAll(listener.port(), "alice%127.0.0.1", "sent password", count);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        mainThread.post([&] { serving.quit(); });
    });
    serving.exec();
    client.join();
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_localpop3: %s\n", failure.c_str());
        return 1;
    }
    std::printf("RETR of %d corpus ham messages, one client, log-in excluded:\n", count);
    std::printf("  Dovecot POP3       %8.0f messages/s (%zu bytes)\n", theirs.perSecond,
                theirs.bytes);
    std::printf("  Kestrix local POP3 %8.0f messages/s (%zu bytes, with the report headers)\n",
                ours.perSecond, ours.bytes);
    std::printf("  ratio              %8.2f (target: at least 0.5)\n",
                ours.perSecond / theirs.perSecond);
    return 0;
}
