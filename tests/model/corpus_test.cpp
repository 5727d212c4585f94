// Every message of the SpamAssassin public corpus through every message-content operation.
// Real mail is the best source of malformed structure; under the address sanitizer this also
// finds leaks and bad reads in the parse. Skipped when the corpus is not there
// (bench/corpus/fetch-corpus fetches it; KESTRIX_CORPUS_DIR points elsewhere).
#include "model/messageheaders.h"
#include "model/mimemessage.h"
#include "tests/model/corpus.h"

#include <gtest/gtest.h>

namespace {

const std::filesystem::path kSourceTree = KESTRIX_SOURCE_DIR;

void checkEveryOperation(const MessageHeaders::SplitSource& source) {
    const MimeMessage message(source.headers, source.body);
    const std::string subject = MessageHeaders::unfoldHeaderField("Subject", message.headers());
    EXPECT_EQ(subject.find('\n'), std::string::npos);

    // The filtered texts extend the bodies they start from.
    EXPECT_TRUE(message.BodyFilteredText().starts_with(message.BodyPlainText()));
    EXPECT_EQ(message.BodyFilteredHTML().find("</"), std::string::npos);
    (void)message.BodyHTML();

    const auto names = message.Attachments();
    EXPECT_EQ(names.size(), message.attachmentList().size());
    EXPECT_EQ(message.HasAttachment(), !names.empty());
    const std::string listing = message.AttachmentsText();
    EXPECT_LE(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')),
              names.size());

    const std::string xheaders = MessageHeaders::XHeaders("Bayesian\tScore 50", false, false);
    EXPECT_EQ(message.RFC822().size(), source.headers.size() + 4 + source.body.size());
    EXPECT_EQ(message.RFC822(xheaders).size(), message.RFC822().size() + 2 + xheaders.size());
    EXPECT_TRUE(message.Preview(5, xheaders).starts_with(MessageHeaders::trimmed(source.headers)));

    for (const std::string& url : message.URLs().values())
        EXPECT_NE(url.find("://"), std::string::npos) << url;
    for (const std::string& domain : message.Domains().values())
        EXPECT_NE(domain.find('.'), std::string::npos) << domain;
}

TEST(MimeCorpus, EveryMessageThroughEveryOperation) {
    const auto folder = KestrixCorpus::folder(kSourceTree / "bench/data/spamassassin");
    const auto files = KestrixCorpus::messageFiles(folder);
    if (files.empty())
        GTEST_SKIP() << "no corpus in " << folder << " (run bench/corpus/fetch-corpus)";
    std::size_t withText = 0;
    std::size_t withAttachments = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto source = KestrixCorpus::load(file);
        ASSERT_NO_THROW(checkEveryOperation(source));
        const MimeMessage message(source.headers, source.body);
        withText += !message.BodyPlainText().empty() || !message.BodyHTML().empty();
        withAttachments += message.HasAttachment();
    }
    // Nearly every message has a readable body; a parse that silently failed would not.
    EXPECT_GT(withText * 100, files.size() * 99);
    EXPECT_GT(withAttachments, 0u);
    std::printf("corpus: %zu messages, %zu with a text body, %zu with attachments\n", files.size(),
                withText, withAttachments);
}

} // namespace
