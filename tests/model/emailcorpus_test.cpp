// Every message of the SpamAssassin public corpus stored as an e-mail record in a database file,
// read back by id and run through every accessor. Real mail is the best source of malformed
// headers and structure; under the address sanitizer this also checks the record's lazy MIME
// message and the stored round trip. Skipped when the corpus is not there
// (bench/corpus/fetch-corpus fetches it; KESTRIX_CORPUS_DIR points elsewhere).
#include "model/messageheaders.h"
#include "tests/model/corpus.h"
#include "tests/model/emailstore.h"

namespace {

const std::filesystem::path kSourceTree = KESTRIX_SOURCE_DIR;

void checkEveryAccessor(EmailRecordCore& record, const MessageHeaders::SplitSource& source) {
    EXPECT_EQ(record.Headers(), source.headers);
    EXPECT_EQ(record.Body(), source.body);
    EXPECT_EQ(record.RFC822(), MessageHeaders::RFC822(source.headers, source.body));
    EXPECT_EQ(record.Subject(), EmailRecordCore::getHeaderField("Subject", source.headers));
    EXPECT_EQ(record.Subject().find('\n'), std::string::npos);
    (void)record.From();
    (void)record.To();
    (void)record.getHeaderField("Received");
    (void)record.dateF();
    EXPECT_EQ(record.Downloaded().isValid(), true);

    EXPECT_TRUE(record.BodyFilteredText().starts_with(record.BodyPlainText()));
    (void)record.BodyHTML();
    (void)record.BodyFilteredHTML();
    const auto names = record.Attachments();
    EXPECT_EQ(record.HasAttachment(), !names.empty());
    (void)record.AttachmentsText();
    for (const std::string& url : record.URLs())
        EXPECT_NE(url.find("://"), std::string::npos) << url;
    const MessageDomains domains = record.Domains();
    for (const std::string& domain : domains.values())
        EXPECT_NE(domain.find('.'), std::string::npos) << domain;

    const std::string xheaders = record.XHeaders();
    EXPECT_TRUE(xheaders.starts_with("X-Kestrix-Status: spam\r\nX-Kestrix-Result: Bayesian: "));
    EXPECT_EQ(record.RFC822(true).size(), record.RFC822().size() + 2 + xheaders.size());
    EXPECT_TRUE(record.Preview(5, true).starts_with(MessageHeaders::trimmed(source.headers)));
    (void)record.Preview(5);

    EXPECT_EQ(record.field("calc_deliver").toInt(), 0);
    EXPECT_EQ(record.field("calc_online").toString(), "");
    EXPECT_FALSE(record.Deleted());
    EXPECT_FALSE(record.File());
    EXPECT_FALSE(record.trashdate());
}

using EmailCorpusTest = KestrixTest::EmailStoreTest;

TEST_F(EmailCorpusTest, EveryMessageStoredReadBackAndRead) {
    const auto folder = KestrixCorpus::folder(kSourceTree / "bench/data/spamassassin");
    const auto files = KestrixCorpus::messageFiles(folder);
    if (files.empty())
        GTEST_SKIP() << "no corpus in " << folder << " (run bench/corpus/fetch-corpus)";

    std::vector<std::int64_t> ids;
    ids.reserve(files.size());
    {
        // One transaction: the test is about what is stored, not about waiting for the disk.
        OVTransaction transaction(*myDb);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto source = KestrixCorpus::load(files[i]);
            const auto record = myTable->newCollectedRecord(
                MessageHeaders::RFC822(source.headers, source.body), "uid-" + std::to_string(i),
                static_cast<double>(source.headers.size() + source.body.size() + 4),
                static_cast<int>(i + 1));
            record->setAccountID(1);
            record->setStatus(9);
            record->setScore(100);
            record->setFolder(8);
            record->setViolations("Bayesian\tScore 100\nRules\tno match");
            ASSERT_NO_THROW(record->save()) << files[i];
            ids.push_back(record->id());
        }
        transaction.commit();
    }
    EXPECT_EQ(myTable->idsOfMessagesToBeFiltered().size(), 0u);

    std::size_t withUrls = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        const auto source = KestrixCorpus::load(files[i]);
        EmailRecordCorePtr record;
        ASSERT_NO_THROW(record = myTable->record(ids[i]));
        ASSERT_NO_THROW(checkEveryAccessor(*record, source));
        withUrls += !record->URLs().empty();
    }
    EXPECT_GT(withUrls, files.size() / 2);
    std::printf("email corpus: %zu messages stored and read back, %zu with links\n", files.size(),
                withUrls);
}

} // namespace
