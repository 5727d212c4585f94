// Retrieval layer: the mail-server session. OVMailServer collects the new mail of one account on
// a thread of its own: it logs on, learns which messages the server holds under which UIDs,
// fetches the new ones one at a time and hands each to its owner, deletes what the owner tells
// it to, keeps the line alive while the owner is still busy (for a bounded time), logs off and
// reports what became of every UID. The protocol work is a controller's (POP3 here); the session
// blocks on the futures the controller answers with and never touches a socket.
//
// The owner (the account) sees the session through two narrow interfaces. Every call to them is
// made on the session thread, except the statuses and the progress of a download that the
// protocol reports, which come from the main thread.
#pragma once

#include "core/thread.h"
#include "retrieval/mailprotocol.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ovStatusReceiver {
public:
    virtual ~ovStatusReceiver() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetStatusProgress(double received, double total) = 0;
    // 0 finished, 1 logging in, 2 logged in, 3 cancelling.
    virtual void SetStatusState(int state) = 0;
};

class ovMailServerEventHandler {
public:
    virtual ~ovMailServerEventHandler() = default;
    // Once per session, however it ends, as its very last event.
    virtual void Disconnected() = 0;
    virtual void GotMailException(const OVMailException& error) = 0;
    virtual void GotUnexpectedException(const OVException& error) = 0;
    // The picture is known: the owner tells the session what to skip (MessagesToSkip) and asks
    // for the new mail (GetNewMail).
    virtual void LoggedIn() = 0;
    // QUIT was answered: the server has committed the deletions.
    virtual void LoggedOff() = 0;
    virtual void MessageMarkedForDeletion(const std::string& uid) = 0;
    // A whole message; the owner stores it and reports it processed (MessageIsProcessed).
    virtual void MessageReceived(const OVMailMessagePtr& message) = 0;
    virtual void UIDsDeleted(const std::vector<std::string>& uids) = 0;
    virtual void UIDsFound(const std::vector<std::string>& uids) = 0;
    virtual void UIDsPossiblyNotDeleted(const std::vector<std::string>& uids) = 0;
    virtual void UIDsNewDeleted(const std::vector<std::string>& uids) = 0;
    // Just before QUIT, which commits the deletions on the server: makes every stored message
    // durable. False (or an error) closes the connection without QUIT, so nothing is deleted.
    [[nodiscard]] virtual bool MakeStoredMailDurable() = 0;
};

class ovMailServerOwner : public ovMailServerEventHandler, public ovStatusReceiver {};

class OVMailServer : private ovMailProtocolStatus {
public:
    enum State { Finished = 0, LoggingIn = 1, LoggedInState = 2, Cancelling = 3 };

    OVMailServer(ovMailServerEventHandler& events, ovStatusReceiver& status,
                 OVMailTiming timing = {});
    virtual ~OVMailServer();
    OVMailServer(const OVMailServer&) = delete;
    OVMailServer& operator=(const OVMailServer&) = delete;

    OVMailConnectionSettingsPtr ConnectionSettings;

    void LogOn();
    void GetNewMail();
    // Queues the deletions to run next, in the order given. False when the session is not logged
    // in (it may be winding up): nothing was queued.
    bool Delete(const std::vector<std::string>& uids);
    void MessagesToSkip(const std::vector<std::string>& uids);
    void MessageIsProcessed(const std::string& uid);
    void Stop();
    [[nodiscard]] bool Ready() const { return STATEisLoggedIn; }
    [[nodiscard]] bool Idle() const { return !myThread.isBusy(); }
    // The INBOX's UIDVALIDITY that the log-on found (IMAP); 0 for POP3, when the server named
    // none, and when not logged in. Session thread: for the owner's LoggedIn.
    [[nodiscard]] std::int64_t UIDValidity() const {
        return myServerInfo ? myServerInfo->UIDValidity : 0;
    }
    // Ends the session at once (its thread is stopped and joined).
    void Destroy();

private:
    struct Command {
        enum Kind { Logon, Fetch, Delete } kind;
        std::string uid;
    };

    void Run();
    [[nodiscard]] std::optional<Command> nextCommand(bool& finished);
    void dispatch(const Command& command);
    void LogOnWithSSLNegotiation();
    void LogOnToServer();
    void LogOnOnce();
    // A new protocol controller for the settings' protocol; the previous one is destroyed.
    void replaceController(bool queueLogon);
    void FetchMessage(const std::string& uid);
    void DeleteMessage(const std::string& uid);
    void LogOff();
    void StayOnline();
    void WindUp();
    void ErrorIfNotLoggedIn() const;
    [[nodiscard]] bool ownerTimeIsUp();

    void setStatus(const std::string& text, bool underWay = false);
    void SetStatusState(int state);
    void progress(double received, double total);
    // Runs an owner's handler; an error it raises is logged and dropped.
    template <typename Call> void guarded(const char* location, Call call);
    [[nodiscard]] OVMailProtocolControllerPtr controller() const;

    void protocolStatus(const std::string& text) override;
    void protocolProgress(double received) override;

    ovMailServerEventHandler& myEvents;
    ovStatusReceiver& myStatus;
    const OVMailTiming myTiming;

    mutable std::mutex commandsProtection;
    std::deque<Command> commands;
    mutable std::mutex protectProcessedMessages;
    std::set<std::string> STATEprocessedMessages;
    std::set<std::string> myNewUIDs; // under protectProcessedMessages
    std::atomic<bool> STATEisLoggedIn{false};
    std::atomic<bool> STATEstopChecking{false};

    // Session thread only, apart from the current message that progress reports read.
    OVMailServerRemoteInfoPtr myServerInfo;
    std::vector<double> myCumulativeSizes;
    std::optional<std::chrono::steady_clock::time_point> myOwnerWaitStart;
    mutable std::mutex protectCurrent;
    bool myDownloading = false;     // under protectCurrent
    std::size_t myCurrentPlace = 0; // under protectCurrent: transactionIndex of the download
    OVMailProtocolControllerPtr myProtocolController; // under commandsProtection

    OVThread myThread; // last: its body uses everything above
};

// The session of an account: the account is its owner.
class KXMailServer : public OVMailServer {
public:
    explicit KXMailServer(ovMailServerOwner& owner, OVMailTiming timing = {})
        : OVMailServer(owner, owner, timing) {}
};
