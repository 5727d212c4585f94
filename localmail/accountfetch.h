// Local mail layer: the local POP3 server's log-ins fetch through the account itself. The
// account fetches on the main thread and reports the end of its fetch there ("fetchStopped"
// without "hasError" is the closing one); the connections ask from their own threads. A log-in
// with the account's stored password follows a fetch under way; one with the password the
// e-mail program sent (nothing is stored) starts a fetch of its own with that password, and
// is refused while the account is fetching already.
#pragma once

#include "core/events.h"
#include "localmail/proxyfetch.h"

#include <map>
#include <memory>
#include <vector>

class KXAccountProxyFetch final : public KXProxyFetch,
                                  public OVListenerInterface,
                                  public std::enable_shared_from_this<KXAccountProxyFetch> {
public:
    KXAccountProxyFetch() = default;
    ~KXAccountProxyFetch() override;

    [[nodiscard]] bool isFetching(const AccountRecordPtr& account) override;
    void fetch(const AccountRecordPtr& account, std::optional<std::string> password,
               Listener listener) override;
    void deleteNow(const AccountRecordPtr& account, const std::vector<std::string>& uids) override;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

private:
    struct Waiting {
        AccountRecordPtr account;
        std::vector<Listener> listeners;
    };

    // Main thread only.
    void startOnMainThread(const AccountRecordPtr& account, std::optional<std::string> password,
                           Listener listener);
    // Hears the account's closing stop.
    void follow(const AccountRecordPtr& account, Listener listener);

    std::map<OVBroadcasterInterface*, Waiting> myWaiting;
};
