// Retrieval layer: the IMAP connection of a mail-server session. OVIMAPSocket turns the client's
// events into calls on its protocol: the shared ones (ovMailProtocolEventHandler) and the IMAP
// ones (ovIMAPEventHandler). It reaches the protocol through weak references, so an event that
// comes after the session dropped its controller finds nobody.
#pragma once

#include "retrieval/imapclient.h"

#include <memory>
#include <string>
#include <vector>

class ovMailProtocolEventHandler;

class ovIMAPEventHandler {
public:
    virtual ~ovIMAPEventHandler() = default;
    virtual void LoginSuccessful() = 0;
    virtual void ListReceived(const MailboxData& data) = 0;
    // The message the server sent under that UID, in answer to a fetch.
    virtual void MessageFetched(const std::string& uid, std::string source) = 0;
    virtual void MessageFlagged(const std::string& uid) = 0;
    virtual void NoopSuccess() = 0;
    virtual void LogOffComplete(const std::string& text,
                                const std::vector<std::string>& notExpunged) = 0;
};

class OVIMAPSocket : public EasyIMAP {
public:
    // Made, used and deleted on the main thread.
    OVIMAPSocket(std::weak_ptr<ovMailProtocolEventHandler> handler,
                 std::weak_ptr<ovIMAPEventHandler> imapHandler);

private:
    void LoggedIn() override;
    void ListComplete(const MailboxData& data) override;
    void MessagesReceived(const std::string& uid, MessageData& data) override;
    void DeleteSuccess(const std::string& uid) override;
    void LoggedOff(const std::string& text, const std::vector<std::string>& notExpunged) override;
    void NoopSuccess() override;
    void CommandFailure(const std::string& name, const std::string& text) override;
    void ConnectionLost(int code, const std::string& message) override;
    void LiteralProgress(std::size_t bytes) override;

    std::weak_ptr<ovMailProtocolEventHandler> myHandler;
    std::weak_ptr<ovIMAPEventHandler> myIMAPHandler;
};
