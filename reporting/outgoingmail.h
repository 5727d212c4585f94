// Reporting layer: outgoing mail. Every message to send is first stored in the table "email"
// (folder 22 for the reports; smtpServer names the outgoing account) and stays there until the
// server took it: its record is deleted only after the server's 250.
//
// One OutAccountSender per outgoing account collects the messages for it and sends them in one
// session; messages added while a session runs join it. What becomes of a message:
//  - taken (250): its record is deleted;
//  - refused for good (5xx, or it cannot be sent as it is): it stays, marked failed
//    (folderProcessed 3) with the error in "violations", and "smtpSendError" is raised; it is
//    not tried again until the user resends it;
//  - put off (4xx) or caught in a session that failed (lost connection, silence, a log-in that
//    failed): it stays and is tried again after 1, 5, 15 and 60 minutes and then every hour; after
//    three days of failures it is marked failed.
// A session that ends with nothing left to send raises "AllMailSent" from OutgoingMail (the
// desktop program refreshes its list on it).
//
// Everything here runs on the main thread; the account's password (or, for an account that signs
// in with OAuth2, its access token, which may have to be refreshed) is read on a worker thread,
// because the keychain may take up to 30 seconds to answer. A refused access token is renewed
// and tried again once at once.
#pragma once

#include "core/clock.h"
#include "core/events.h"
#include "reporting/smtpsession.h"
#include "retrieval/outaccounts.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The "folderProcessed" of a stored outgoing message.
namespace OutgoingMarks {
inline constexpr int kWaiting = 2;
inline constexpr int kFailed = 3; // refused for good: waits for the user to send it again
} // namespace OutgoingMarks

struct OutgoingTiming {
    SmtpTimeouts smtp;
    // The waits before the next attempt; the last one repeats.
    std::vector<std::chrono::milliseconds> backoff{std::chrono::minutes(1), std::chrono::minutes(5),
                                                   std::chrono::minutes(15),
                                                   std::chrono::minutes(60)};
    // How long failures may go on (on the clock) before the messages are marked failed.
    double giveUpSeconds = 3 * 24 * 3600;
};

class OutgoingMail;

class OutAccountSender : public QObject, public OVBroadcasterInterface {
    Q_OBJECT
public:
    OutAccountSender(std::int64_t accountID, OutgoingMail& owner);
    ~OutAccountSender() override;

    void addMessage(std::int64_t recordID);
    // A session is being prepared or runs.
    [[nodiscard]] bool isSending() const { return myStarting || mySession != nullptr; }
    // Messages that wait for the next attempt.
    [[nodiscard]] std::size_t waiting() const { return myWaiting.size() + myRetry.size(); }
    // Starts the next attempt now instead of at the end of its wait.
    void retryNow();

    [[nodiscard]] std::string getBroadcasterName() const override;

private:
    void start();
    void startSession(SmtpServerSettings settings);
    void noSession(const SmtpSessionEnd& end);
    // Adds the stored message to the session; false when the session takes no more. A message
    // that is gone, or that cannot be sent, is dealt with here (true).
    bool joinSession(std::int64_t recordID);
    void onMessageDone(const SmtpMessageResult& result);
    void onFinished(const SmtpSessionEnd& end);
    void sent(std::int64_t recordID, const std::string& subject);
    void failed(std::int64_t recordID, const std::string& subject, int code,
                const std::string& text);
    void retryLater();
    void SendError(int code, const std::string& text);

    const std::int64_t myAccountID;
    OutgoingMail& myOwner;
    std::string myHost;
    std::set<std::int64_t> myWaiting;                // for the next session
    std::set<std::int64_t> myRetry;                  // failed in a session; after the wait
    std::map<std::int64_t, std::string> myInSession; // record id -> subject (for the log)
    // A session ends inside its own signal, so it goes with deleteLater.
    struct LaterDeleter {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    std::unique_ptr<SmtpSession, LaterDeleter> mySession;
    bool myStarting = false;
    bool mySessionFailed = false; // a message of this session was refused for good
    std::thread myPasswordReader;
    // OAuth2: the next attempt asks for a new access token; one was asked after a refusal.
    bool myRenewToken = false;
    bool myTokenRenewed = false;
    QTimer myRetryTimer;
    std::size_t myAttempt = 0;
    std::optional<double> myFirstFailure;
};

class OutgoingMail : public QObject, public OVBroadcasterInterface {
    Q_OBJECT
public:
    static constexpr const char* kAllSentEvent = "AllMailSent";

    struct Hooks {
        // A message the server took (before its record goes), and one marked failed.
        std::function<void(std::int64_t recordID)> sent;
        std::function<void(std::int64_t recordID)> failed;
        // The "Error" of "smtpSendError" for a code that is not 0; none when unset.
        std::function<OVVariant(int code, const std::string& text)> accountError;
        // Reads the account's password (on a worker thread); the keychain's when unset.
        std::function<std::string(OutAccountRecord& account)> password;
        // An account's sender, just made: whoever is to hear its "smtpSendError" listens to it.
        std::function<void(OVBroadcasterInterface& sender)> senderMade;
    };

    explicit OutgoingMail(Hooks hooks = {}, OutgoingTiming timing = {},
                          OVClock& clock = OVSystemClock::instance());
    ~OutgoingMail() override;

    // Queues the stored message for the account it names.
    void addMessage(std::int64_t recordID);
    // resend from any thread: handed to the main thread.
    void post(std::int64_t recordID);
    // A message the user sends again: a failed one loses its mark first.
    void resend(std::int64_t recordID);
    // At start: every message of folder 22 that is not marked failed.
    void queueWaitingMessages();

    // Null when the account has sent nothing yet.
    [[nodiscard]] OutAccountSender* sender(std::int64_t accountID) const;
    [[nodiscard]] bool isSending() const;

    [[nodiscard]] std::string getBroadcasterName() const override { return "OutgoingMail"; }

private:
    friend class OutAccountSender;
    void allSent();

    Hooks myHooks;
    OutgoingTiming myTiming;
    OVClock& myClock;
    std::map<std::int64_t, std::unique_ptr<OutAccountSender>> mySenders;
};
