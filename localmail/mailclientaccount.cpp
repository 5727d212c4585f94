/*
 * Reads and writes the tab-separated text form of an e-mail program's account. Parse splits the
 * text into fields and takes the type from the first. It fills the other members only when the
 * type is known and there are at least six fields. valid checks the four text fields, and text
 * writes the same layout back.
 */
#include "localmail/mailclientaccount.h"

#include "core/asciicase.h"

#include <charconv>
#include <vector>

namespace {

std::vector<std::string_view> fieldsOf(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = text.find('\t', start);
        // Splits on single tabs and keeps empty fields, so "IMAP\t\tsrv" gives three fields with
        // an empty second one.
        fields.push_back(text.substr(start, tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

int typeOf(std::string_view word) {
    if (OVAsciiCase::equal(word, "imap"))
        return MailClientAccount::IMAP;
    if (OVAsciiCase::equal(word, "pop") || OVAsciiCase::equal(word, "pop3"))
        return MailClientAccount::POP3;
    return MailClientAccount::Unknown;
}

int portOf(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() ? port : 0;
}

} // namespace

void MailClientAccount::Parse(std::string_view text) {
    const std::vector<std::string_view> fields = fieldsOf(text);
    // fieldsOf always returns at least one field, even for empty text, so front() always has
    // something to read.
    type = typeOf(fields.front());
    // The type is set even when parsing stops here; the other members keep their earlier values,
    // and fields past the sixth are ignored.
    if (type == Unknown || fields.size() < 6)
        return;
    description = fields[1];
    server = fields[2];
    // A port that is not a whole number, such as "993 ", becomes 0 without stopping the parse.
    port = portOf(fields[3]);
    username = fields[4];
    id = fields[5];
}

bool MailClientAccount::valid() const {
    return !id.empty() && !description.empty() && !server.empty() && !username.empty();
}

std::string MailClientAccount::text() const {
    // Unknown writes an empty type word, which Parse reads back as Unknown.
    const std::string word = type == IMAP ? "IMAP" : type == POP3 ? "POP3" : "";
    return word + '\t' + description + '\t' + server + '\t' + std::to_string(port) + '\t' +
           username + '\t' + id;
}
