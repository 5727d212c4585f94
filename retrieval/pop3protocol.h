// Retrieval layer: the POP3 controller of a mail-server session. It turns the session's requests
// into the socket's commands and the socket's events into the answers of the session's futures:
// log-on (greeting, TLS, USER/PASS, LIST, UIDL), RETR with a time-out that grows with the
// message's size, DELE, NOOP as keep-alive (at most five per session) and QUIT.
#pragma once

#include "retrieval/mailprotocol.h"
#include "retrieval/pop3socket.h"

#include <chrono>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The session's picture from the LIST and UIDL replies. Left out, with a warning each: messages
// without a UID or with one that breaks RFC 1939's rule, messages that share a UID, messages
// larger than a message may be. UIDL lines for numbers that LIST did not name are ignored.
[[nodiscard]] OVMailServerRemoteInfoPtr ovPop3Picture(const std::vector<OVPop3Entry>& list,
                                                      const std::vector<OVPop3Entry>& uidl,
                                                      std::vector<std::string>& warnings);

// The longest a message of that LIST size may turn out to be.
[[nodiscard]] std::size_t ovPop3MessageLimit(double listedSize);

class OVPOPProtocol : public OVMailProtocol, public ovPOPEventHandler {
public:
    OVPOPProtocol(OVMailConnectionSettingsPtr settings, ovMailProtocolStatus& status,
                  OVMailTiming timing);
    ~OVPOPProtocol() override;
    OVPOPProtocol(const OVPOPProtocol&) = delete;
    OVPOPProtocol& operator=(const OVPOPProtocol&) = delete;

    OVMailTransactionPtr logon() override;
    OVMailTransactionPtr logoff() override;
    OVMailMessagePtr Fetch(const std::string& uid) override;
    OVMailTransactionPtr Delete(const std::string& uid) override;
    void Destroy() override;
    void CancelCurrentTransaction() override;
    OVMailTransactionPtr StayConnected() override;

    void listReceived(const std::vector<OVPop3Entry>& entries) override;
    void UIDsReceived(const std::vector<OVPop3Entry>& entries) override;
    void LoginSuccessful() override;
    void ServerAvailable() override;
    void QUITComplete(const std::string& reply) override;

private:
    [[nodiscard]] OVMailTransactionPtr keepAlive();

    OVMainThreadObject<OVPOPSocket> mySocket;
    std::vector<OVPop3Entry> myList; // main thread: LIST's answer until UIDL's comes
    std::optional<std::chrono::steady_clock::time_point> lastNoOp; // session thread
    int consecutiveNOOPs = 0;                                      // session thread
};
