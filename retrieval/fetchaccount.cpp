/*
 * Drives one incoming account's fetch. A session, made once through the installed maker, logs on,
 * and its handlers run on the session thread: they store each message with its UID row and queue
 * it for filtering. The filters' decision comes back through ProcessMessage, which saves the row's
 * deletion flag before asking the session to delete. CollectedMessage calls MessageIsDone so the
 * session stops waiting. Every event is stamped with the account's id and posted to the main
 * thread as an AccountEvent, which is dropped there if the account is gone. myServerLock keeps two
 * starts from both logging on and guards the pending log-on callback.
 */
#include "retrieval/fetchaccount.h"

#include "core/localize.h"
#include "core/log.h"
#include "core/scopeexit.h"
#include "filter/filteringmessage.h"
#include "filter/filteringqueue.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "retrieval/mailsettings.h"
#include "retrieval/mailtexts.h"
#include "retrieval/mainthreadcalls.h"
#include "retrieval/uids.h"
#include "retrieval/uidvalidity.h"

#include <optional>

namespace {

// Scales the timing of every session made from now on; a session an account already holds keeps
// the timing it was made with.
std::atomic<double> gSessionTimeScale{1.0};

// The program-wide maker with its mutex: setSessionMaker writes it and makeSession reads it under
// the lock.
struct SessionMaker {
    std::mutex lock;
    ovFetchSessionMaker make;
};

SessionMaker& sessionMaker() {
    static SessionMaker shared;
    return shared;
}

ovFetchSessionPtr makeSession(ovMailServerOwner& owner) {
    SessionMaker& maker = sessionMaker();
    std::lock_guard guard(maker.lock);
    // Without a maker the fetch fails with a mail exception, which startSession reports like a
    // session's error followed by its end.
    if (!maker.make)
        throw OVMailException(0,
                              OVLocalized("AccountRecordFetchable.kNoSessions",
                                          "This program does not collect mail."),
                              0, true);
    // The maker is called under the lock, so a concurrent setSessionMaker waits until this session
    // is made.
    return maker.make(owner, OVMailTiming{gSessionTimeScale});
}

KXUIDsModelPtr uidsModel() {
    // Throws rather than return null, so callers can use the table at once; a UID model of another
    // type counts as not set up.
    const auto model = std::dynamic_pointer_cast<KXUIDsModel>(CoreModels::UIDsModel());
    if (!model)
        throw OVNilObjectError("The UID table is not set up.");
    return model;
}

KXUIDsTablePtr uidsTable() {
    return uidsModel()->Table();
}

// The message's row in the UID table: the one the message keeps, or else the stored or a new one.
KXUIDRecordPtr uidRow(EmailRecordCore& email) {
    // A row the message already carries wins over a lookup, so that same row object is the one
    // saved.
    if (auto row = std::dynamic_pointer_cast<KXUIDRecord>(email.UIDRecord()))
        return row;
    return uidsTable()->recordOrNew(email.UID(), email.accountID());
}

// The message and its UID row reach the file together or not at all.
void storeTogether(EmailRecordCore& email, KXUIDRecord& row) {
    const OVDatabasePtr database = CoreModels::emailDatabase();
    if (!database)
        throw OVNilObjectError("The e-mail database is not open.");
    OVTransaction transaction(*database);
    email.save();
    row.save();
    // Commit comes only after both saves have returned.
    transaction.commit();
}

// An account's event on its way to the main thread; dropped when the account is gone by then.
class AccountEvent final : public OVEventBroadcaster {
public:
    AccountEvent(OVEventPtr event, OVBroadcasterInterface* account, std::weak_ptr<OVRecord> owner)
        : OVEventBroadcaster(std::move(event), account), myOwner(std::move(owner)) {}
    void processInQueue() override {
        // The owner is held weakly, so a queued event does not keep the account alive; the lock
        // keeps it alive while its listeners run.
        if (const auto alive = myOwner.lock())
            OVEventBroadcaster::processInQueue();
    }

private:
    std::weak_ptr<OVRecord> myOwner;
};

// A fetched message on the filtering queue. Once its filtering is over - decided, or failed for
// the last time - the account's session is told it need not wait for it.
class CollectedMessage final : public FilteringMessage {
public:
    CollectedMessage(EmailRecordCorePtr record, std::weak_ptr<OVRecord> account)
        : FilteringMessage(record), myUID(record->UID()), myAccount(std::move(account)) {}

protected:
    void OnProcessInQueue() override {
        try {
            FilteringMessage::OnProcessInQueue();
        } catch (...) {
            // The failure is rethrown so the queue can run the message again, but once the
            // failures exceed kMaximumRetries the session is released first. Example: with a
            // maximum of 3, the fourth failure calls done.
            if (++myFailedRuns > FilteringQueue::kMaximumRetries)
                done();
            throw;
        }
        // After a run that did not throw, the message is done whatever the filters decided.
        done();
    }

private:
    void done() {
        // Nothing is reported when the account is gone or is not a fetchable account.
        if (const auto account =
                std::dynamic_pointer_cast<AccountRecordFetchable>(myAccount.lock()))
            account->MessageIsDone(myUID);
    }

    // Copied at construction, so done needs nothing from the record.
    const std::string myUID;
    std::weak_ptr<OVRecord> myAccount;
    int myFailedRuns = 0;
};

} // namespace

AccountRecordFetchable::~AccountRecordFetchable() {
    ovFetchSessionPtr ending;
    {
        std::lock_guard lock(myServerLock);
        // Moved out under the lock and destroyed outside it: Destroy joins the session thread, and
        // a handler there that takes myServerLock would otherwise block forever.
        ending = std::move(myServer);
    }
    // Joined here: whoever drops the last reference later, no handler of this account runs.
    if (ending)
        ending->Destroy();
}

void AccountRecordFetchable::setSessionTiming(OVMailTiming timing) {
    gSessionTimeScale = timing.scale;
}

void AccountRecordFetchable::setSessionMaker(ovFetchSessionMaker maker) {
    SessionMaker& shared = sessionMaker();
    std::lock_guard guard(shared.lock);
    shared.make = std::move(maker);
}

ovFetchSessionPtr AccountRecordFetchable::server() const {
    std::lock_guard lock(myServerLock);
    return myServer;
}

bool AccountRecordFetchable::Ready() const {
    // Copies the pointer under the lock and asks the session without holding it.
    const auto session = server();
    return session && session->Ready();
}

bool AccountRecordFetchable::Idle() const {
    const auto session = server();
    // An account that has never fetched counts as idle.
    return !session || session->Idle();
}

std::shared_ptr<KXMailConnectionSettings>
AccountRecordFetchable::connectionSettings(std::optional<std::string> password) {
    // Built afresh at each start, so a change to the account shows at the next fetch.
    auto settings = KXMailConnectionSettings::fromAccount(
        std::dynamic_pointer_cast<AccountRecordCore>(shared_from_this()));
    if (password) {
        // The session keeps its settings until the next fetch: the password goes at its first
        // reading, the one the log-on makes.
        settings->setPasswordReader([once = std::make_shared<std::string>(std::move(*password))] {
            // std::exchange returns the password and empties the shared string, so the log-on gets
            // the password and any later read gets an empty string.
            return std::exchange(*once, std::string());
        });
    } else {
        // The session keeps its settings, and the account its session: the reader must not
        // keep the account.
        settings->setPasswordReader([account = weak_from_this()] {
            // An account destroyed in the meantime yields an empty password instead of being kept
            // alive.
            const auto alive = std::dynamic_pointer_cast<AccountRecordCore>(account.lock());
            return alive ? alive->password() : std::string();
        });
    }
    if (const SettingsDBModelPtr program = CoreModels::SettingsModel())
        settings->setCAFile(program->value(std::string(SettingsKeys::CAFile)).toString());
    return settings;
}

void AccountRecordFetchable::FetchStart() {
    OVLog::AddDebugEntry("AccountRecordFetchable.fetchStart");
    (void)startSession(std::nullopt, {});
    OVLog::AddDebugEntry("AccountRecordFetchable.fetchStart DONE");
}

bool AccountRecordFetchable::FetchStartWithPassword(std::string password,
                                                    std::function<void()> loggedOn) {
    return startSession(std::move(password), std::move(loggedOn));
}

bool AccountRecordFetchable::startSession(std::optional<std::string> password,
                                          std::function<void()> loggedOn) {
    std::optional<OVMailException> failed;
    {
        std::lock_guard lock(myServerLock);
        // Check and start share one lock, so of two simultaneous starts only the first logs on and
        // the second returns false.
        if (myServer && !myServer->Idle())
            return false;
        // Replaced only for a start that goes on, so a refused start leaves the running session's
        // callback alone.
        myLoggedOn = std::move(loggedOn);
        // Announced before the session thread can report anything.
        broadcastNamed("fetchStarted");
        try {
            // Made on the first fetch and reused by every later one.
            if (!myServer)
                myServer = makeSession(*this);
            myServer->LogOn(connectionSettings(std::move(password)));
        } catch (const OVMailException& error) {
            failed = error;
        }
    }
    // Reported after the lock is released: Disconnected takes myServerLock itself and would block
    // on the lock this thread held.
    if (failed) {
        // The session never ran: its error and its end are reported as a session's would be.
        GotMailException(*failed);
        Disconnected();
    }
    // True even when the log-on failed: the start was accepted and its failure went out as events.
    return true;
}

void AccountRecordFetchable::FetchCancel() {
    if (const auto session = server(); session && !session->Idle())
        session->Stop();
}

void AccountRecordFetchable::Test() {
    if (!Idle())
        return;
    // Set before the start, so LoggedIn sees it and stops at the log-on.
    justTesting = true;
    broadcastNamed("TestStarted");
    FetchStart();
}

void AccountRecordFetchable::DeleteMessage(const std::string& uid) {
    if (const auto session = server(); session && session->Ready())
        (void)session->Delete({uid});
}

std::shared_ptr<ovDecisionSession> AccountRecordFetchable::decisionSession() const {
    return server();
}

// The row's flag is on disk before the server is asked to delete: a deletion that does not
// happen now happens at the next log-on. Running it again changes nothing more.
void AccountRecordFetchable::ProcessMessage(EmailRecordCore& email, bool deliver, bool correcting) {
    const std::shared_ptr<ovDecisionSession> session = decisionSession();
    const bool ready = session && session->Ready();
    const std::string uid = email.UID();
    // Runs on every way out, early returns and exceptions included, so the session stops waiting
    // for the message. When no session was ready, it is not told.
    const OVScopeExit processed([&] {
        if (ready)
            session->MessageIsProcessed(uid);
    });
    // A delivery that only corrects an earlier decision leaves both the row and the message
    // untouched.
    if (deliver && correcting)
        return;
    const KXUIDRecordPtr row = uidRow(email);
    if (!deliver) {
        row->setScheduledForDeletion(true);
    } else if (ready && row->exists()) {
        return;
    } else {
        // Delivery clears any earlier deletion flag, so a later log-on does not delete the
        // message.
        row->setScheduledForDeletion(false);
    }
    storeTogether(email, *row);
    // Without a ready session the deletion stays scheduled on the row, and LoggedIn hands
    // UIDsToDelete to the next session.
    if (!ready || deliver)
        return;
    try {
        if (!session->Delete({uid}))
            OVLog::AddDebugEntry("MAIL - " + description() + ": message " + uid +
                                 " is deleted from the server at the next log-on.");
    } catch (...) {
        OVLog::process(std::current_exception(), "AccountRecordFetchable.ProcessMessage", false);
    }
}

void AccountRecordFetchable::MessageIsDone(const std::string& uid) {
    if (const auto session = decisionSession())
        session->MessageIsProcessed(uid);
}

// --- the session's events ---------------------------------------------------------------------

void AccountRecordFetchable::LoggedIn() {
    const auto session = server();
    std::function<void()> loggedOn;
    {
        std::lock_guard lock(myServerLock);
        // Taken and cleared under the lock, so the callback runs once and outside the lock.
        loggedOn = std::exchange(myLoggedOn, {});
    }
    if (loggedOn)
        loggedOn();
    // A test ends here: the session stops and success is reported, with no mail fetched.
    if (justTesting.exchange(false)) {
        session->Stop();
        testResult(true);
        return;
    }
    try {
        // Comes first, because a renumbering drops rows that the skip and delete lists below are
        // read from.
        renewUIDValidity(*session);
        const KXUIDsTablePtr table = uidsTable();
        const std::int64_t account = accountID();
        // Stored UIDs are skipped, and those flagged earlier are deleted before new mail is
        // fetched.
        session->MessagesToSkip(table->UIDsForAccount(account));
        (void)session->Delete(table->UIDsToDelete(account));
        session->GetNewMail();
    } catch (...) {
        // Without its UID rows the session could fetch mail twice: it ends instead.
        session->Stop();
        throw;
    }
}

void AccountRecordFetchable::renewUIDValidity(ovFetchSession& session) {
    // Example: recorded 5, session reports 7. renew returns 5, myUIDsRenewed turns true and the
    // log says 5 became 7. When the values are equal, renew returns nothing and the flag turns
    // false.
    const std::int64_t validity = session.UIDValidity();
    const auto before = uidsModel()->validityTable()->renew(*uidsTable(), accountID(), validity);
    myUIDsRenewed = before.has_value();
    if (myUIDsRenewed)
        OVLog::AddLogEntry(description() + ": the server renumbered the INBOX (UIDVALIDITY " +
                               std::to_string(*before) + " became " + std::to_string(validity) +
                               "). Every message on the server counts as new; one already "
                               "stored is not stored again, and none is deleted for this.",
                           OVException::Warning);
}

// The stored copy takes the message's new UID; its new row is not scheduled: nothing is deleted
// because of the renumbering.
void AccountRecordFetchable::keepStoredCopy(std::int64_t emailID, const std::string& uid) {
    // The copy is saved with its new UID and an unflagged row in one transaction. The session is
    // then released, since this message is not filtered again.
    const EmailRecordCorePtr copy = EmailTable::registered()->record(emailID);
    copy->setUID(uid);
    const KXUIDRecordPtr row = uidsTable()->recordOrNew(uid, accountID());
    row->setScheduledForDeletion(false);
    storeTogether(*copy, *row);
    OVLog::AddDebugEntry("MAIL - " + description() + ": message " + uid + " is stored already.");
    MessageIsDone(uid);
}

void AccountRecordFetchable::MessageReceived(const OVMailMessagePtr& message) {
    try {
        // Stored mail is searched by content only after a renumbering; an ordinary fetch skips
        // that lookup.
        if (const auto copy =
                myUIDsRenewed ? ovStoredCopy(accountID(), message->messageSource(), message->size)
                              : std::nullopt) {
            keepStoredCopy(*copy, message->uid);
            return;
        }
        const EmailRecordCorePtr email = EmailTable::registered()->newCollectedRecord(
            message->messageSource(), message->uid, message->size, message->index);
        email->setAccountID(accountID());
        // The message waits in Collected, with a status that marks it for the filters the queue
        // runs later.
        email->setStatus(MessageTypes::WaitingToBeFiltered);
        email->setFolder(MailFolders::Collected);
        const KXUIDRecordPtr row = uidRow(*email);
        row->setScheduledForDeletion(false);
        storeTogether(*email, *row);
        // The queue item holds the account weakly, so a queued message does not keep a removed
        // account alive.
        FilteringObjects::queue().Add(std::make_shared<CollectedMessage>(email, weak_from_this()));
    } catch (...) {
        // Without a row the message is fetched again next time; the session need not wait.
        OVLog::process(std::current_exception(), "AccountRecordFetchable.MessageReceived", false);
        MessageIsDone(message->uid);
    }
}

void AccountRecordFetchable::UIDsDeleted(const std::vector<std::string>& uids) {
    deleteUIDRows(uids);
}

void AccountRecordFetchable::UIDsNewDeleted(const std::vector<std::string>& uids) {
    deleteUIDRows(uids);
}

void AccountRecordFetchable::deleteUIDRows(const std::vector<std::string>& uids) {
    // An empty list queues nothing; otherwise the rows are removed by a task on the filtering
    // queue.
    if (!uids.empty())
        FilteringObjects::queue().Add(
            std::make_shared<UIDDeletionTask>(uidsTable(), uids, accountID()));
}

// A full checkpoint writes every committed transaction of the write-ahead log into the file and
// syncs both; it fails (busy) rather than return while another connection keeps it from that.
bool AccountRecordFetchable::MakeStoredMailDurable() {
    const OVDatabasePtr database = CoreModels::emailDatabase();
    if (!database)
        throw OVNilObjectError("The e-mail database is not open.");
    const OVRecordSet result = database->select({"PRAGMA wal_checkpoint(FULL)", {}});
    // Example: a result row with busy 0 counts as durable; busy 1, or no row at all, gives false.
    const bool durable = !result.eof() && result.rawField("busy").toInt() == 0;
    OVLog::AddDebugEntry(durable ? "MAIL DB: The stored mail is on disk for good."
                                 : "MAIL DB: The stored mail could not be checkpointed.");
    return durable;
}

void AccountRecordFetchable::Disconnected() {
    // A test that ended without a log-on is over, so the flag goes false.
    justTesting = false;
    {
        // A log-on that never came is not heard of by a later session.
        std::lock_guard lock(myServerLock);
        myLoggedOn = {};
    }
    // The closing stop carries no error and no "hasError": it is the plain stop the watcher counts
    // down.
    fetchStopped(false, nullptr, true);
}

void AccountRecordFetchable::GotMailException(const OVMailException& error) {
    // While testing, the error becomes the test's result and no fetchStopped follows from here.
    if (justTesting.exchange(false)) {
        testResult(false, std::make_shared<AccountError>(error, true));
        return;
    }
    // A non-fatal error is only logged, and the session goes on.
    if (!error.fatal()) {
        OVLog::AddLogEntry(error.message(), OVException::Error);
        return;
    }
    // A cancel ends with userCancelled and no error; any other fatal error goes out with its
    // AccountError and "hasError" true.
    const bool cancelled = error.ErrorNumber() == OVMailError::Cancelled;
    fetchStopped(cancelled, cancelled ? nullptr : std::make_shared<AccountError>(error, false),
                 false);
}

void AccountRecordFetchable::GotUnexpectedException(const OVException& error) {
    const auto failure = std::make_shared<AccountError>(error.message(), true);
    if (justTesting.exchange(false)) {
        testResult(false, failure);
        return;
    }
    // The stop goes out before the stack is logged, its lines joined by newlines.
    fetchStopped(false, failure, false);
    std::string stack;
    for (const std::string& line : error.stack())
        stack += (stack.empty() ? "" : "\n") + line;
    OVLog::AddLogEntry(description() + ": " + stack, OVException::Error);
}

void AccountRecordFetchable::SetStatusText(const std::string& text) {
    // Built once, at the first call.
    static const std::string holding = ovMailText(OVMailText::StatusStayOnline);
    static const std::string filtering =
        OVLocalized("AccountRecordFetchable.kStatusFiltering", "Filtering messages...");
    // The holding text, with or without the under-way mark, is shown as filtering.
    const bool isHolding = text == holding || text == holding + std::string(kMailStepUnderWay);
    const std::string status = description() + ": " + (isHolding ? filtering : text);
    OVLog::AddDebugEntry("MAIL - " + status);
    broadcastNamed("statusChanged", {{"status", status}});
}

void AccountRecordFetchable::SetStatusProgress(double received, double total) {
    // exchange stores the new total and returns the old one, so dataMaximumChanged goes out only
    // on a change. Example: totals 100, 100, 250 give two events.
    if (myRecentTotalBytes.exchange(total) != total)
        broadcastNamed("dataMaximumChanged", {{"dataMaximum", total}});
    broadcastNamed("dataReceivedChanged", {{"dataReceived", received}});
}

// --- events -----------------------------------------------------------------------------------

void AccountRecordFetchable::fetchStopped(bool userCancelled, const AccountErrorPtr& error,
                                          bool closing) {
    auto event = std::make_shared<OVEvent>("fetchStopped");
    event->addNamedParameter("userCancelled", userCancelled);
    // "Error" is present even when null, and flatten then removes it.
    event->addNamedParameter("Error", error ? OVVariant(error) : OVVariant());
    if (!closing)
        event->addNamedParameter("hasError", error != nullptr);
    myBroadcastEvent(event);
}

void AccountRecordFetchable::testResult(bool success, const AccountErrorPtr& error) {
    auto event = std::make_shared<OVEvent>("TestResultReceived");
    event->addNamedParameter("Success", success);
    if (error)
        event->addNamedParameter("Error", error);
    myBroadcastEvent(event);
}

void AccountRecordFetchable::broadcastNamed(
    const char* name, std::initializer_list<std::pair<const char*, OVVariant>> parameters) {
    auto event = std::make_shared<OVEvent>(name);
    for (const auto& [key, value] : parameters)
        event->addNamedParameter(key, value);
    myBroadcastEvent(event);
}

void AccountRecordFetchable::myBroadcastEvent(const OVEventPtr& event) {
    // Every event gets recordID here, so listeners know the account without asking the
    // broadcaster.
    event->addNamedParameter("recordID", accountID());
    auto item = std::make_shared<AccountEvent>(event, this, weak_from_this());
    // Posted rather than broadcast, so the main thread delivers the events in the order they were
    // made, whatever thread made them.
    OVMainThreadCalls::instance().post([item] { item->processInQueue(); });
}
