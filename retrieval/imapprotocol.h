// Retrieval layer: the IMAP controller of a mail-server session. It works by UID on INBOX: the
// log-on's picture keys the messages by their UIDs (and keeps the mailbox's UIDVALIDITY), a fetch
// is UID FETCH of the message's exact bytes with a time-out that grows with its size, a deletion
// flags the message \Deleted, and the log-off expunges only what this session flagged. While the
// session waits for its owner, a NOOP goes out after each 30 seconds without a request.
#pragma once

#include "retrieval/imapsocket.h"
#include "retrieval/mailprotocol.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The session's picture from the list of UIDs. Left out, with a warning each: messages with a
// UID or size that is no IMAP number, messages that share a UID or a number, messages larger
// than a message may be.
[[nodiscard]] OVMailServerRemoteInfoPtr ovIMAPPicture(const MailboxData& data,
                                                      std::vector<std::string>& warnings);

class OVIMAPProtocol : public OVMailProtocol, public ovIMAPEventHandler {
public:
    OVIMAPProtocol(OVMailConnectionSettingsPtr settings, ovMailProtocolStatus& status,
                   OVMailTiming timing);
    ~OVIMAPProtocol() override;
    OVIMAPProtocol(const OVIMAPProtocol&) = delete;
    OVIMAPProtocol& operator=(const OVIMAPProtocol&) = delete;

    OVMailTransactionPtr logon() override;
    OVMailTransactionPtr logoff() override;
    OVMailMessagePtr Fetch(const std::string& uid) override;
    OVMailTransactionPtr Delete(const std::string& uid) override;
    void Destroy() override;
    void CancelCurrentTransaction() override;
    OVMailTransactionPtr StayConnected() override;

    void LoginSuccessful() override;
    void ListReceived(const MailboxData& data) override;
    void MessageFetched(const std::string& uid, std::string source) override;
    void MessageFlagged(const std::string& uid) override;
    void NoopSuccess() override;
    void LogOffComplete(const std::string& text,
                        const std::vector<std::string>& notExpunged) override;

private:
    [[nodiscard]] OVMailTransactionPtr request(OVMailTransaction::Command command,
                                               std::function<void(OVIMAPSocket&)> call);
    [[nodiscard]] int indexOf(const std::string& uid) const;

    OVMainThreadObject<OVIMAPSocket> mySocket;
    std::chrono::steady_clock::time_point myLastRequest; // session thread
};
