// Test and benchmark support: a collected message source as the filters see it, parsed with
// the e-mail store's MIME reader (the stored e-mail record does the same for real mail).
#pragma once

#include "core/text.h"
#include "model/messageheaders.h"
#include "model/messagetext.h"
#include "model/mimemessage.h"
#include "tests/model/corpus.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KestrixTest {

// Gives the filters a corpus file as message text. The split headers and body are parsed once into
// the MimeMessage, and every accessor reads from it.
class CorpusMessage : public MessageText {
public:
    explicit CorpusMessage(MessageHeaders::SplitSource source)
        : myMime(std::move(source.headers), std::move(source.body)) {}

    // Returns a shared pointer to const, the form BayesianTestItem takes.
    static std::shared_ptr<const CorpusMessage> load(const std::filesystem::path& file) {
        return std::make_shared<const CorpusMessage>(KestrixCorpus::load(file));
    }

    // Subject, From and To all go through getHeaderField, so they come back unfolded and decoded.
    std::string Subject() const override { return getHeaderField("Subject"); }
    std::string BodyFilteredText() const override { return myMime.BodyFilteredText(); }
    std::string BodyHTML() const override { return myMime.BodyHTML(); }
    // The MIME reader's URL collection is turned into a plain vector of its values.
    std::vector<std::string> URLs() const override { return myMime.URLs().values(); }
    std::vector<std::string> Attachments() const override { return myMime.Attachments(); }
    MessageDomains Domains() const override { return myMime.Domains(); }
    std::string Headers() const override { return myMime.headers(); }
    std::string Body() const override { return myMime.body(); }
    std::string From() const override { return getHeaderField("From"); }
    std::string To() const override { return getHeaderField("To"); }
    std::string getHeaderField(std::string_view name) const override {
        // Folded continuation lines are joined first, then any encoded words are decoded, so a
        // subject split across lines comes back as one string.
        return StringGlobals::DecodeField(
            MessageHeaders::unfoldHeaderField(name, myMime.headers()));
    }

private:
    MimeMessage myMime;
};

} // namespace KestrixTest
