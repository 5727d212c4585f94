// Filter layer: a message whose parts are read at most once while the rules run on it. Reading
// a part of a stored message may parse its MIME structure each time, and many conditions of
// many rules test the same few parts.
#pragma once

#include "model/messagetext.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Used by one thread for the length of one filtering pass; it is not guarded.
class RuleMessageCache final : public MessageText {
public:
    explicit RuleMessageCache(std::shared_ptr<const MessageText> message)
        : myMessage(std::move(message)) {}

    [[nodiscard]] std::string Subject() const override;
    [[nodiscard]] std::string BodyFilteredText() const override;
    [[nodiscard]] std::string BodyHTML() const override;
    [[nodiscard]] std::vector<std::string> URLs() const override;
    [[nodiscard]] std::vector<std::string> Attachments() const override;
    [[nodiscard]] MessageDomains Domains() const override { return myMessage->Domains(); }
    [[nodiscard]] std::string Headers() const override;
    [[nodiscard]] std::string Body() const override;
    [[nodiscard]] std::string From() const override;
    [[nodiscard]] std::string To() const override;
    [[nodiscard]] std::string getHeaderField(std::string_view name) const override;

private:
    template <typename T, typename Read>
    const T& remembered(std::optional<T>& slot, Read read) const {
        if (!slot)
            slot = read(*myMessage);
        return *slot;
    }

    std::shared_ptr<const MessageText> myMessage;
    mutable std::optional<std::string> mySubject;
    mutable std::optional<std::string> myBodyFilteredText;
    mutable std::optional<std::string> myBodyHTML;
    mutable std::optional<std::vector<std::string>> myURLs;
    mutable std::optional<std::vector<std::string>> myAttachments;
    mutable std::optional<std::string> myHeaders;
    mutable std::optional<std::string> myBody;
    mutable std::optional<std::string> myFrom;
    mutable std::optional<std::string> myTo;
    mutable std::map<std::string, std::string> myFields; // by lower-case name
};
