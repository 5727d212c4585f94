#include "core/regex.h"
#include "filter/addresses.h"
#include "filter/addressimport.h"
#include "tests/core/queuefixtures.h"
#include "tests/filter/senderfixtures.h"
#include "tests/support/debugmode.h"
#include "tests/support/logcapture.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;
using Strings = std::vector<std::string>;

class AddressImportTest : public SenderTableTest {
protected:
    void SetUp() override {
        SenderTableTest::SetUp();
        OVEventGlobals::ListenTo(&myEvents, &myTable->importqueue());
        myEvents.clear();
    }
    void TearDown() override {
        OVEventGlobals::stopListening(&myEvents);
        SenderTableTest::TearDown();
    }

    QString writeImportFile(const QByteArray& text, const QString& name = "addresses.txt") {
        const QString path = myDir.filePath(name);
        writeFile(path, text);
        return path;
    }
    // Imports the file and waits for the import to be reported done; the "total" it reported.
    std::int64_t importAndWait(const QString& path) {
        myTable->importAddresses(path);
        // A bound, not a speed target: under ThreadSanitizer a big import takes a while.
        EXPECT_TRUE(spinUntil([&] { return !myEvents.named("Done Importing").empty(); },
                              std::chrono::minutes(2)));
        const auto done = myEvents.named("Done Importing");
        return done.empty() ? -1 : done.back()->namedParameters().value("total").toInt64();
    }

    EventRecorder myEvents;
};

// The import expression run plainly, search after search: what the import must find.
Strings referenceImport(std::string_view text) {
    static const OVRegex expression(R"((\w+((-\w+)|(\.\w+))*)\@(\w+((\.|-)\w+)*)\.([a-zA-Z]{2,}))");
    Strings found;
    OVRegexMatch match;
    for (std::size_t offset = 0; expression.search(text, offset, match); offset = match.end())
        found.emplace_back(match.group());
    return found;
}

TEST(AddressImportExtraction, AgreesWithThePlainExpression) {
    const Strings texts = {
        "root@10.0.0.1 jo@example.com",
        "jo@example.com.42",
        "a@b.com.123@c.org",
        "a@b.c x@y.com",
        "a@b.c.d.e.12",
        "mail@example.com2go",
        "x@a-.b.com y@a.-b.com z@a-b-.com",
        "1@2.3 4@5.66 7@8.x9",
        "a.b@c.d@e.f@g.hi",
    };
    for (const auto& text : texts) {
        const auto views = AddressUtilities::ExtractImportAddresses(text);
        EXPECT_EQ(Strings(views.begin(), views.end()), referenceImport(text)) << text;
    }
    // A numeric last label is an address to the extraction, not to the import.
    EXPECT_EQ(AddressUtilities::ExtractAddressesArray("root@10.0.0.1"), Strings{"root@10.0.0.1"});
}

TEST_F(AddressImportTest, ThreeCopiesGiveOneSenderAndATotalOfOne) {
    const QString path = writeImportFile("jo@example.com\njo@example.com\r\njo@example.com");
    EXPECT_EQ(importAndWait(path), 1);
    EXPECT_EQ(storedAddresses(), Strings{"jo@example.com"});
    const auto started = myEvents.named("Importing");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->namedParameters().value("source").toString(), "addresses.txt");
    const auto done = myEvents.named("Done Importing");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->namedParameters().value("source").toString(), "addresses.txt");
    EXPECT_FALSE(myTable->importqueue().isImporting());
    EXPECT_EQ(myTable->importqueue().totalimported(), 0);

    const SenderRecordPtr sender = myTable->sender(myTable->idsMatching(4, "jo@example.com")[0]);
    EXPECT_EQ(sender->kind(), SenderKind::Friend);
    EXPECT_EQ(sender->headerfield(), SenderHeader::From);
}

TEST_F(AddressImportTest, FindsEveryAddressOfALineAndSkipsKnownOnes) {
    addSender("known@example.com", SenderKind::Spammer, SenderHeader::AnySender);
    const QString path = writeImportFile("Jane <jane@example.com>, bob@example.org\n"
                                         "root@10.0.0.1 known@example.com Known@example.com\n"
                                         "jo@example.com.42 x@localhost\n");
    EXPECT_EQ(importAndWait(path), 4);
    // The existence test is exact: an address that differs only in case is added again.
    EXPECT_EQ(storedAddresses(),
              (Strings{"known@example.com", "jane@example.com", "bob@example.org",
                       "Known@example.com", "jo@example.com"}));
}

TEST_F(AddressImportTest, AddressesAcrossReadBlocksAreFoundWhole) {
    // The first address straddles the first block boundary; the long run without a separator
    // holds no address and is dropped; the address after it is still found.
    QByteArray text(static_cast<int>(SenderImportTask::kMaxLineLength) - 5, ' ');
    text += "straddle@example.com\n";
    text += QByteArray(static_cast<int>(SenderImportTask::kMaxLineLength) * 3, 'a');
    text += " after@example.org";
    EXPECT_EQ(importAndWait(writeImportFile(text)), 2);
    EXPECT_EQ(storedAddresses(), (Strings{"straddle@example.com", "after@example.org"}));
}

TEST_F(AddressImportTest, AFileThatCannotBeReadAddsNothingAndStillEnds) {
    EXPECT_EQ(importAndWait(myDir.filePath("missing.txt")), 0);
    EXPECT_TRUE(storedAddresses().empty());
    EXPECT_EQ(myEvents.named("Importing").size(), 1u);
}

TEST_F(AddressImportTest, TenThousandAddressesInTheBackground) {
    QByteArray text;
    for (int i = 0; i < 10000; ++i)
        text += "Person " + QByteArray::number(i) + " <person" + QByteArray::number(i) + "@host" +
                QByteArray::number(i % 97) + ".example.com>\n";
    EXPECT_EQ(importAndWait(writeImportFile(text, "big.csv")), 10000);
    EXPECT_EQ(myDb->select({"SELECT count(*) AS n FROM senders", {}}).field("n").toInt(), 10000);
    EXPECT_EQ(myEvents.names().front(), "Importing");
}

TEST_F(AddressImportTest, ACancelledImportStopsAndReportsWhatItKept) {
    constexpr int kAddresses = 20000;
    QByteArray text;
    for (int i = 0; i < kAddresses; ++i)
        text += "p" + QByteArray::number(i) + "@example.com\n";
    const QString file = writeImportFile(text);
    // Another connection holds the file's write lock, so the running import waits at its first
    // write until the cancel has come: however fast the machine, the cancel meets a running
    // task, which must then stop before it adds anything.
    const DebugMode debug;
    const LogCapture log;
    const OVDatabasePtr other = OVSQLiteDatabase::open(myDir.filePath("Kestrix Settings.db"));
    auto hold = std::make_unique<OVTransaction>(*other);
    myTable->importAddresses(file);
    ASSERT_TRUE(spinUntil([&] { return log.count("Starting to import addresses.") > 0; }));
    myTable->importCancel();
    hold.reset();
    ASSERT_TRUE(spinUntil([&] { return !myEvents.named("Done Importing").empty(); }));
    ASSERT_TRUE(myTable->importqueue().waitUntilIdle(std::chrono::seconds(20)));
    const std::int64_t total =
        myEvents.named("Done Importing").back()->namedParameters().value("total").toInt64();
    EXPECT_EQ(total, 0);
    EXPECT_EQ(static_cast<std::int64_t>(storedAddresses().size()), total);

    // Without a cancel the same file is imported whole.
    myEvents.clear();
    EXPECT_EQ(importAndWait(file), kAddresses);
}

TEST_F(AddressImportTest, FakeImportsAnnounceOnce) {
    ImportAddressesQueue& queue = myTable->importqueue();
    myTable->importFakeStart("Entourage");
    myTable->importFakeStart("Other");
    queue.AddressAdded();
    queue.AddressAdded();
    myTable->importFakeStop();
    EXPECT_EQ(myEvents.names(), (Strings{"Importing", "Done Importing"}));
    const auto& done = myEvents.named("Done Importing")[0]->namedParameters();
    EXPECT_EQ(done.value("source").toString(), "Entourage");
    EXPECT_EQ(done.value("total").toInt64(), 2);
}

} // namespace
