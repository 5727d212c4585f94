// Local mail layer: what one connection of the local POP3 server knows of its e-mail program
// and its mailbox. The e-mail program's user name and password, the UIDs it asked to delete,
// and the offered messages by number and UID (OVMailServerInfo). The owner answers the
// questions the server asks (the hooks below); each is asked inside a guard, so that an error
// in the owner's answer is logged and taken as the neutral answer (no valid user, no source).
//
// An object is used by one thread at a time: the connection hands each command to a worker
// thread and the next one only after the answer came back.
#pragma once

#include "core/log.h"
#include "retrieval/mailinfo.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One offered message: number, size and UID as the e-mail program sees them, and the id of the
// stored message.
class KXServedMailMessage : public OVMailMessage {
public:
    KXServedMailMessage(int number, double size, std::string uid, std::int64_t id)
        : OVMailMessage(number, size, std::move(uid)), ID(id) {}

    const std::int64_t ID;
};
using KXServedMailMessagePtr = std::shared_ptr<KXServedMailMessage>;

class OVMailServerLocalInfo : public OVMailServerInfo {
public:
    std::string UserName;
    std::string Password;
    std::vector<std::string> UIDsToDelete;

    // Adds an offered message under its number and UID.
    void Remember(const KXServedMailMessagePtr& message) { add(message); }
    // Ends at once any wait of the hooks (for an account's fetch, say); from any thread.
    virtual void stop() {}

    // The offered message of the number; null when there is none.
    [[nodiscard]] KXServedMailMessagePtr served(int number) const;
    [[nodiscard]] KXServedMailMessagePtr served(const std::string& uid) const;

protected:
    // Whether UserName and Password name a user that may log in.
    [[nodiscard]] virtual bool IsValidUser() = 0;
    // Remembers the messages offered to the user who just logged in.
    virtual void LoadAccountData() = 0;
    // The text of the offered message of the UID as the e-mail program receives it; none when
    // the message is gone.
    [[nodiscard]] virtual std::optional<std::string> MessageSource(const std::string& uid) = 0;
    // Passes the e-mail program's deletions on.
    virtual void Delete(const std::vector<std::string>& uids) = 0;

    // Runs the hook; an error is logged under the location and gives the fallback.
    template <typename T, typename Hook>
    [[nodiscard]] static T guarded(const char* location, T fallback, Hook&& hook) {
        try {
            return std::forward<Hook>(hook)();
        } catch (...) {
            OVLog::process(std::current_exception(), location, false);
            return fallback;
        }
    }

    template <typename Hook> static void guarded(const char* location, Hook&& hook) {
        (void)guarded(location, true, [&] {
            std::forward<Hook>(hook)();
            return true;
        });
    }

    // The hooks inside their guards.
    [[nodiscard]] bool askIsValidUser();
    void askLoadAccountData();
    [[nodiscard]] std::optional<std::string> askMessageSource(const std::string& uid);
    void askDelete(const std::vector<std::string>& uids);
};
