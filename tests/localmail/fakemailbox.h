// Local mail tests: an interpreter whose mailbox is a list in memory, with a record of what it
// was asked to mark and delete.
#pragma once

#include "localmail/pop3commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KestrixTest {

class FakeMailbox : public OVPOPServerLocalInfo {
public:
    struct Message {
        std::string uid;
        std::string source;
        double size = 0; // 0: the source's size
    };

    explicit FakeMailbox(std::vector<Message> messages = {}) : myMessages(std::move(messages)) {}

    // The one user who may log in.
    std::string user = "alice%127.0.0.1";
    std::string password = "secret";
    // UIDs whose stored message has gone since the listing.
    std::vector<std::string> gone;

    std::vector<std::string> marked;
    std::vector<std::vector<std::string>> deletions;
    int logIns = 0;

protected:
    bool IsValidUser() override { return UserName == user && Password == password; }
    void LoadAccountData() override {
        ++logIns;
        int number = 0;
        for (const Message& message : myMessages) {
            ++number;
            const double size = message.size > 0 ? message.size : double(message.source.size());
            Remember(std::make_shared<KXServedMailMessage>(number, size, message.uid, number));
        }
    }
    std::optional<std::string> MessageSource(const std::string& uid) override {
        if (std::find(gone.begin(), gone.end(), uid) != gone.end())
            return std::nullopt;
        const auto found = std::find_if(myMessages.begin(), myMessages.end(),
                                        [&](const Message& message) { return message.uid == uid; });
        return found == myMessages.end() ? std::nullopt : std::optional(found->source);
    }
    void Delete(const std::vector<std::string>& uids) override { deletions.push_back(uids); }
    void MarkAsDelivered(const std::string& uid) override { marked.push_back(uid); }

private:
    std::vector<Message> myMessages;
};

} // namespace KestrixTest
