// Local mail layer: what the local POP3 server needs of an account's fetch from its real
// server. A log-in starts the account's fetch and waits for it, so that the e-mail program
// gets the mail just fetched and filtered; the e-mail program's deletions reach the real
// server at once while the account's session is logged in. The program connects this to the
// account watcher; tests drive it directly.
#pragma once

#include "retrieval/accounts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class KXProxyFetch {
public:
    // What the fetch reports, in this order: whether the real server took the log-on (once),
    // then that the fetch stopped (once, also after a failed log-on or a failure to reach the
    // server).
    enum class Event { LoggedOn, LogOnRefused, Stopped };
    // Called on any thread.
    using Listener = std::function<void(Event)>;

    virtual ~KXProxyFetch() = default;

    // Whether the account is fetching now.
    [[nodiscard]] virtual bool isFetching(const AccountRecordPtr& account) = 0;
    // Starts the account's fetch, or follows the one under way, and reports to the listener.
    // With a password the fetch logs on with it instead of the stored one; it is used for that
    // fetch only and never kept.
    virtual void fetch(const AccountRecordPtr& account, std::optional<std::string> password,
                       Listener listener) = 0;
    // Deletes the messages from the real server now when the account's session is logged in;
    // otherwise the next fetch deletes them, as their UID rows are scheduled for deletion.
    virtual void deleteNow(const AccountRecordPtr& account,
                           const std::vector<std::string>& uids) = 0;
};
