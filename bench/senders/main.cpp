// Measures the address import (a file of addresses into the senders table, in the background,
// from "Importing" to "Done Importing") and the sender handler's look-ups against the filled
// table.
// Usage: bench_senders [addresses]   (default 10000)
#include "core/events.h"
#include "filter/addresses.h"
#include "filter/addressimport.h"
#include "filter/senderhandler.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/fakemessage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Catches the import's "Done Importing" event; the fields are atomic because main polls done while
// the import runs in the background.
class DoneListener : public OVListenerInterface {
public:
    ~DoneListener() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
        if (event->name() == "Done Importing") {
            // The event's "total" is what the import reports as added, and it is the numerator of
            // the printed rate rather than the number of lines written.
            total = event->namedParameters().value("total").toInt64();
            done = true;
        }
    }
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> total{0};
};

// A message whose headers hold no known sender, so every look-up walks every domain level.
class BenchItem : public FilterableItem {
public:
    explicit BenchItem(std::shared_ptr<KestrixTest::FakeMessage> message)
        : myMessage(std::move(message)) {}
    std::shared_ptr<const MessageText> message() const override { return myMessage; }
    // These do nothing, so the 2000 Filter calls on one item collect no results and time only the
    // look-ups.
    void addResult(const FilterResult&) override {}
    void setSenderRecognized(bool) override {}

private:
    std::shared_ptr<KestrixTest::FakeMessage> myMessage;
};

// The table queries the handler runs for a message whose senders are all unknown: per header
// list (From, Reply-To, any sender, To, CC, any recipient) and address, the full address and
// every domain level of two labels or more.
int queriesPerMessage(const KestrixTest::FakeMessage& message) {
    const auto addresses = [](const std::string& text) {
        return AddressUtilities::ExtractAddressesArray(text);
    };
    const auto from = addresses(message.From());
    const auto replyTo = addresses(message.getHeaderField("Reply-To"));
    const auto to = addresses(message.To());
    const auto cc = addresses(message.getHeaderField("CC"));
    int queries = 0;
    // From, Reply-To, To and CC each appear twice, once for their own list and once for the "any
    // sender" or "any recipient" pass.
    for (const auto* list : {&from, &replyTo, &from, &replyTo, &to, &cc, &to, &cc}) {
        for (const std::string& address : *list) {
            std::string_view domain = SenderHandler::getDomainOf(address);
            // An address whose domain holds no dot adds no queries at all.
            if (domain.find('.') == std::string_view::npos)
                continue;
            // The full address is counted as its own query only when it differs from its domain.
            queries += domain != address;
            // Counting goes on as long as the domain still contains a dot, so a single-label
            // remainder is never queried.
            for (; domain.find('.') != std::string_view::npos;
                 domain = SenderHandler::nextLevelDomain(domain))
                ++queries;
        }
    }
    return queries;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::stoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const auto db = OVSQLiteDatabase::open(dir.filePath(QStringLiteral("senders.db")));
    const SenderTablePtr table = SenderTable::setup(db);

    const QString path = dir.filePath(QStringLiteral("addresses.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < count; ++i)
            file.write("Person " + QByteArray::number(i) + " <person" + QByteArray::number(i) +
                       "@host" + QByteArray::number(i % 97) + ".example.com>\n");
    }

    DoneListener listener;
    // Listening starts before importAddresses, so the done event cannot arrive before the listener
    // is in place.
    OVEventGlobals::ListenTo(&listener, &table->importqueue());
    const auto start = Clock::now();
    table->importAddresses(path);
    // Events are processed for up to 5 ms at a time so the done event can be delivered. There is
    // no timeout: the loop ends only when the listener sets done.
    while (!listener.done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const std::chrono::duration<double> imported = Clock::now() - start;
    const std::int64_t added = listener.total.load();
    std::printf("import of %d addresses: %lld added in %.3f s = %.0f added per second\n", count,
                static_cast<long long>(added), imported.count(),
                static_cast<double>(added) / imported.count());

    // None of these addresses matches any imported person…@hostN.example.com address, so every
    // look-up misses.
    auto message = std::make_shared<KestrixTest::FakeMessage>();
    message->from = "someone@mail.relay.unknown.example.net";
    message->to = "me@mail.example.org";
    message->fields = {{"Reply-To", "other@a.b.unknown.example"}, {"CC", "c@d.example.org"}};
    SenderHandler handler(table);
    BenchItem item(message);
    const int messages = 2000;
    // The count is derived from the message and not measured; it only turns the message rate into
    // a query rate.
    const int queries = queriesPerMessage(*message);
    const auto lookups = Clock::now();
    for (int i = 0; i < messages; ++i)
        handler.Filter(item);
    const std::chrono::duration<double> looked = Clock::now() - lookups;
    std::printf("sender look-ups: %d messages (%d queries each) in %.3f s = %.0f messages, %.0f "
                "queries per second\n",
                messages, queries, looked.count(), messages / looked.count(),
                static_cast<double>(messages) * queries / looked.count());
    return 0;
}
