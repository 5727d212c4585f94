// Retrieval layer: the fetch of one incoming account. AccountRecordFetchable owns the account's
// mail-server session (made by the first fetch and kept): it starts and cancels fetches, files
// every fetched message with its UID row and hands it to the filtering queue, applies the
// filters' decision to the message on the server, and reports what happens as events.
//
// Events (each with "recordID" = the account's id), always delivered on the main thread in the
// order they were made, and never to listeners of an account that is gone:
//   "fetchStarted"; "statusChanged" ("status" = description ": " text); "dataMaximumChanged"
//   ("dataMaximum", only when it changes); "dataReceivedChanged" ("dataReceived");
//   "fetchStopped" ("userCancelled", "Error" an AccountError or null, and "hasError" when an
//   error or a cancel ended the fetch); "TestStarted"; "TestResultReceived" ("Success", "Error").
// Every session ends with one plain "fetchStopped" (no "hasError"); a stop caused by an error
// comes before it.
//
// Nothing fetched is lost and nothing is fetched twice: a message is stored together with its
// UID row (one transaction of the e-mail database) before the session hears it is done with;
// a message that could not be stored has no row and is fetched again next time. A message to be
// deleted has its row's flag saved before the server is asked to delete it, so a deletion that
// does not happen now happens at the next log-on. Before QUIT commits the deletions, the e-mail
// database is checkpointed in full.
//
// Threads: the fetch is started, cancelled and tested on the main thread; the session's
// handlers run on the session thread (statuses and progress also on the main thread); the
// decision on a message comes from the filtering thread.
#pragma once

#include "core/events.h"
#include "filter/decision.h"
#include "retrieval/accountcore.h"
#include "retrieval/accounterror.h"
#include "retrieval/mailserver.h"
#include "retrieval/mailtiming.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class KXUIDsTable;

// What the decision on a message needs of the account's session.
class ovDecisionSession {
public:
    virtual ~ovDecisionSession() = default;
    [[nodiscard]] virtual bool Ready() const = 0;
    // False when nothing was queued (the session is no longer logged in).
    virtual bool Delete(const std::vector<std::string>& uids) = 0;
    virtual void MessageIsProcessed(const std::string& uid) = 0;
};

// The account's mail-server session as the account drives it (see retrieval/mailserver.h). The
// program that fetches installs the maker of real sessions (retrieval/fetchsession.h), so that a
// program that only reads the accounts does not carry the mail protocols.
class ovFetchSession : public ovDecisionSession {
public:
    virtual void LogOn(const OVMailConnectionSettingsPtr& settings) = 0;
    [[nodiscard]] virtual bool Idle() const = 0;
    virtual void Stop() = 0;
    virtual void MessagesToSkip(const std::vector<std::string>& uids) = 0;
    virtual void GetNewMail() = 0;
    // The INBOX's UIDVALIDITY at log-on (IMAP; 0 when there is none); asked in LoggedIn.
    [[nodiscard]] virtual std::int64_t UIDValidity() const = 0;
    // Ends the session at once (its thread is stopped and joined).
    virtual void Destroy() = 0;
};
using ovFetchSessionPtr = std::shared_ptr<ovFetchSession>;
using ovFetchSessionMaker = std::function<ovFetchSessionPtr(ovMailServerOwner&, OVMailTiming)>;

class AccountRecordFetchable : public AccountRecordCore,
                               public MessageAccount,
                               public ovMailServerOwner,
                               public OVBroadcasterInterface {
public:
    using AccountRecordCore::AccountRecordCore;
    // Ends a running session first (its thread is joined).
    ~AccountRecordFetchable() override;

    // The timing of every account's session from now on; the program keeps the default, tests
    // and benchmarks may scale it.
    static void setSessionTiming(OVMailTiming timing);
    // How every account makes its session; without a maker a fetch fails at once.
    static void setSessionMaker(ovFetchSessionMaker maker);

    // A session exists and is logged in.
    [[nodiscard]] bool Ready() const;
    // No session exists, or its thread is not running.
    [[nodiscard]] bool Idle() const;
    [[nodiscard]] bool isFetching() const { return !Idle(); }

    // Logs on when Idle; nothing otherwise. Two starts never both log on.
    void FetchStart();
    // Like FetchStart, but the session logs on with this password instead of the stored one.
    // The password serves this fetch only: the session reads it once and it is forgotten. When
    // the server takes it, loggedOn is called (on the session's thread). False, and nothing
    // started, when the account is fetching already.
    [[nodiscard]] bool FetchStartWithPassword(std::string password, std::function<void()> loggedOn);
    void FetchCancel();
    // A fetch that ends at the log-on and reports "TestResultReceived"; only when Idle.
    void Test();
    // Asks the logged-in session to delete the message; nothing when not Ready.
    void DeleteMessage(const std::string& uid);

    // MessageAccount: the filters' decision on one of this account's messages.
    void ProcessMessage(EmailRecordCore& email, bool deliver, bool correcting) override;
    // The filtering of a fetched message is over (decided or failed for good): the session
    // need not wait for it any longer.
    void MessageIsDone(const std::string& uid);

    // ovMailServerEventHandler.
    void Disconnected() override;
    void GotMailException(const OVMailException& error) override;
    void GotUnexpectedException(const OVException& error) override;
    void LoggedIn() override;
    void LoggedOff() override {}
    void MessageMarkedForDeletion(const std::string& /*uid*/) override {}
    void MessageReceived(const OVMailMessagePtr& message) override;
    void UIDsDeleted(const std::vector<std::string>& uids) override;
    void UIDsFound(const std::vector<std::string>& /*uids*/) override {}
    void UIDsPossiblyNotDeleted(const std::vector<std::string>& /*uids*/) override {}
    void UIDsNewDeleted(const std::vector<std::string>& uids) override;
    [[nodiscard]] bool MakeStoredMailDurable() override;

    // ovStatusReceiver.
    void SetStatusText(const std::string& text) override;
    void SetStatusProgress(double received, double total) override;
    void SetStatusState(int /*state*/) override {}

protected:
    // The session as the decision sees it; null before the first fetch.
    [[nodiscard]] virtual std::shared_ptr<ovDecisionSession> decisionSession() const;

private:
    [[nodiscard]] ovFetchSessionPtr server() const;
    // With a password, the session reads that one (once) instead of the stored one.
    [[nodiscard]] std::shared_ptr<KXMailConnectionSettings>
    connectionSettings(std::optional<std::string> password);
    // Starts a session when Idle; false when one runs already.
    bool startSession(std::optional<std::string> password, std::function<void()> loggedOn);
    // A closing stop (the session's end) carries no "hasError".
    void fetchStopped(bool userCancelled, const AccountErrorPtr& error, bool closing);
    void testResult(bool success, const AccountErrorPtr& error = {});
    // Adds "recordID" and hands the event to the main thread.
    void myBroadcastEvent(const OVEventPtr& event);
    void broadcastNamed(const char* name,
                        std::initializer_list<std::pair<const char*, OVVariant>> parameters = {});
    void deleteUIDRows(const std::vector<std::string>& uids);
    // Records the session's UIDVALIDITY; a change drops the account's UID rows.
    void renewUIDValidity(ovFetchSession& session);
    void keepStoredCopy(std::int64_t emailID, const std::string& uid);

    mutable std::mutex myServerLock; // guards myServer, myLoggedOn and the start of a session
    ovFetchSessionPtr myServer;
    std::function<void()> myLoggedOn; // the current session's, until its log-on
    std::atomic<double> myRecentTotalBytes{0};
    std::atomic<bool> justTesting{false};
    // The session's UIDVALIDITY differs from the recorded one: a message already stored is not
    // stored again. Session thread.
    bool myUIDsRenewed = false;
};
