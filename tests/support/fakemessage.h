// Test support: a message as the filters see it, made of plain fields.
#pragma once

#include "model/messagetext.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace KestrixTest {

// Each override hands back its field unchanged, so a test sets only the fields its filter reads
// and the rest stay empty.
struct FakeMessage : MessageText {
    std::string subject;
    std::string plain;
    std::string html;
    std::vector<std::string> urls;
    std::vector<std::string> attachments;
    std::vector<std::string> domains;
    std::string headers;
    std::string body;
    std::string from;
    std::string to;
    // Header name (as written here) and decoded value, looked up without regard to case.
    std::vector<std::pair<std::string, std::string>> fields;

    std::string Subject() const override { return subject; }
    std::string BodyFilteredText() const override { return plain; }
    std::string BodyHTML() const override { return html; }
    std::vector<std::string> URLs() const override { return urls; }
    std::vector<std::string> Attachments() const override { return attachments; }
    // Builds a new MessageDomains on every call by adding each entry of domains in order; the set
    // is not kept between calls.
    MessageDomains Domains() const override {
        MessageDomains set;
        for (const std::string& domain : domains)
            set.add(domain);
        return set;
    }
    std::string Headers() const override { return headers; }
    std::string Body() const override { return body; }
    std::string From() const override { return from; }
    std::string To() const override { return to; }
    // Scans fields in order and returns the first whose name matches byte for byte after tolower,
    // so with a repeated name the earlier entry wins. The size check comes first so std::equal
    // never reads past the end of name. Each char is cast to unsigned char before tolower because
    // a negative char there is undefined.
    std::string getHeaderField(std::string_view name) const override {
        for (const auto& [field, value] : fields) {
            if (field.size() == name.size() &&
                std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return value;
        }
        // No matching name gives an empty string, the same result as a field whose value is empty.
        return {};
    }
};

} // namespace KestrixTest
