// Retrieval layer: what a mail-server session and its protocol controller say to each other.
//
// The session thread asks the controller (ovMailProtocolController) for a log-on, a fetch, a
// deletion, a keep-alive or a log-off and blocks on the future it gets back. The controller's
// socket lives on the main thread; its events (ovMailProtocolEventHandler) complete those
// futures there. OVMailProtocol holds what every protocol shares: the current transaction and
// message, each under its own lock, and the time-out that fails them when the server is silent.
// Controllers are shared objects: the socket reaches its protocol through a weak reference, so an
// event that arrives after the session dropped its controller finds nobody and does nothing.
#pragma once

#include "retrieval/mailerror.h"
#include "retrieval/mailinfo.h"
#include "retrieval/mailsettings.h"
#include "retrieval/mailtiming.h"
#include "retrieval/mainthreadcalls.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QTimer;

class ovMailProtocolController {
public:
    virtual ~ovMailProtocolController() = default;
    // Answer: the OVMailServerRemoteInfo.
    [[nodiscard]] virtual OVMailTransactionPtr logon() = 0;
    // Answer: the server's closing reply.
    [[nodiscard]] virtual OVMailTransactionPtr logoff() = 0;
    // Answer: the message's source.
    [[nodiscard]] virtual OVMailMessagePtr Fetch(const std::string& uid) = 0;
    // Answer: the deleted message's UID; none for a UID the server does not hold.
    [[nodiscard]] virtual OVMailTransactionPtr Delete(const std::string& uid) = 0;
    // Closes the connection at once, without a log-off.
    virtual void Destroy() = 0;
    // Fails the pending request at once with a non-fatal -302.
    virtual void CancelCurrentTransaction() = 0;
    // A keep-alive when one is due, else none.
    [[nodiscard]] virtual OVMailTransactionPtr StayConnected() = 0;
};
using OVMailProtocolControllerPtr = std::shared_ptr<ovMailProtocolController>;

// The socket's events, on the main thread.
class ovMailProtocolEventHandler {
public:
    virtual ~ovMailProtocolEventHandler() = default;
    virtual void LoggedIn(const OVMailServerRemoteInfoPtr& picture) = 0;
    // The connection closed; code 0 when nothing went wrong.
    virtual void Disconnected(int code, const std::string& message) = 0;
    virtual void MessageDeleted(int index) = 0;
    virtual void MessageReceived(int index, std::string source) = 0;
    virtual void SendProgress(double sent, double left) = 0;
    // A negative reply; message is the server's line, fit to show.
    virtual void ServerError(int code, const std::string& message, int index) = 0;
};

class ovTimeoutReceiver {
public:
    virtual ~ovTimeoutReceiver() = default;
    virtual void Timeout() = 0;
};

// What a controller reports to its session: statuses and download progress. Called on the main
// thread.
class ovMailProtocolStatus {
public:
    virtual ~ovMailProtocolStatus() = default;
    virtual void protocolStatus(const std::string& text) = 0;
    virtual void protocolProgress(double received) = 0;
};

// A one-shot timer on the main thread that may be restarted or stopped from any thread. A
// restart made before an earlier period ran out always wins over that period's end.
class OVMailServerTimeout : public std::enable_shared_from_this<OVMailServerTimeout> {
public:
    explicit OVMailServerTimeout(std::weak_ptr<ovTimeoutReceiver> receiver);
    // Deletes the timer on the main thread.
    ~OVMailServerTimeout();
    OVMailServerTimeout(const OVMailServerTimeout&) = delete;
    OVMailServerTimeout& operator=(const OVMailServerTimeout&) = delete;

    void restart(std::chrono::milliseconds period);
    void stop();

private:
    // On the main thread: starts the period, or stops the timer without one.
    void apply(unsigned generation, std::optional<std::chrono::milliseconds> period);
    void fired();

    const std::weak_ptr<ovTimeoutReceiver> myReceiver;
    std::atomic<unsigned> myGeneration{0};
    unsigned myStartedGeneration = 0; // main thread only
    // Made on the main thread; shared with the call that deletes it there.
    const std::shared_ptr<QTimer*> myTimer = std::make_shared<QTimer*>(nullptr);
};

class OVMailProtocol : public ovMailProtocolController,
                       public ovMailProtocolEventHandler,
                       public ovTimeoutReceiver,
                       public std::enable_shared_from_this<OVMailProtocol> {
public:
    OVMailProtocol(OVMailConnectionSettingsPtr settings, ovMailProtocolStatus& status,
                   OVMailTiming timing);

    void LoggedIn(const OVMailServerRemoteInfoPtr& picture) override;
    void Disconnected(int code, const std::string& message) override;
    void MessageDeleted(int index) override;
    void MessageReceived(int index, std::string source) override;
    void SendProgress(double sent, double left) override;
    void ServerError(int code, const std::string& message, int index) override;
    void Timeout() override;

protected:
    // Made once the object is shared (not in the constructor).
    void startTimer();
    void setCurrentTransaction(const OVMailTransactionPtr& transaction);
    void setCurrentMessage(const OVMailMessagePtr& message);
    // The current transaction gets the value and is cleared; false when there is none.
    bool completeTransaction(const OVVariant& value);
    // Both current requests fail with the error and are cleared.
    void failBoth(const OVMailExceptionPtr& error);
    void StopTransactionNow(bool fatal);
    void restartTimer();
    void stopTimer();

    [[nodiscard]] OVMailServerRemoteInfoPtr picture() const;
    void setPicture(OVMailServerRemoteInfoPtr picture);
    // The message of that UID in the picture; null when the server does not list it.
    [[nodiscard]] OVMailMessagePtr listedMessage(const std::string& uid) const;
    // What a fetch of an unlisted UID returns: a message that carries the error.
    [[nodiscard]] static OVMailMessagePtr noSuchMessage(const std::string& uid);

    const OVMailConnectionSettingsPtr mySettings;
    ovMailProtocolStatus& myStatus;
    const OVMailTiming myTiming;
    std::atomic<long long> myTimeoutPeriod; // milliseconds

private:
    template <typename T>
    void setCurrent(std::mutex& lock, std::shared_ptr<T>& slot, const std::shared_ptr<T>& value);

    mutable std::mutex protectTransaction;
    mutable std::mutex protectMessage;
    mutable std::mutex protectPicture;
    OVMailTransactionPtr myCurrentTransaction;
    OVMailMessagePtr myCurrentMessage;
    OVMailServerRemoteInfoPtr myPicture;
    std::shared_ptr<OVMailServerTimeout> myTimer;
};
