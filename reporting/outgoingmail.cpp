// Reporting layer: outgoing mail.
#include "reporting/outgoingmail.h"

#include "core/log.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "reporting/outgoingenvelope.h"
#include "reporting/smtptext.h"
#include "reporting/useraddress.h"
#include "retrieval/accountmodels.h"

#include <algorithm>

namespace {

// Callers take a null result as a deleted record and skip or drop the message.
EmailRecordCorePtr storedMessage(std::int64_t recordID) {
    try {
        return EmailTable::registered()->record(recordID);
    } catch (const std::exception&) {
        return nullptr; // the user deleted it meanwhile
    }
}

std::string settingText(const char* key) {
    const OVVariant value = CoreModels::SettingsModel()->value(key);
    // An unset setting yields an empty string rather than a null text.
    return value.isNull() ? std::string() : value.toString();
}

} // namespace

// --- OutAccountSender ---------------------------------------------------------------------

OutAccountSender::OutAccountSender(std::int64_t accountID, OutgoingMail& owner)
    : myAccountID(accountID), myOwner(owner) {
    // Single shot: each retryLater arms one wait, and retryNow stops any wait still pending.
    myRetryTimer.setSingleShot(true);
    connect(&myRetryTimer, &QTimer::timeout, this, &OutAccountSender::retryNow);
    OVEventGlobals::startBroadcasting(this);
}

// Joins the password worker so the thread does not outlive the sender whose this it captured.
OutAccountSender::~OutAccountSender() {
    if (myPasswordReader.joinable())
        myPasswordReader.join();
}

std::string OutAccountSender::getBroadcasterName() const {
    return "OutAccountRecord:" + std::to_string(myAccountID);
}

void OutAccountSender::addMessage(std::int64_t recordID) {
    // A message already in the session or queued for the next one is not added twice.
    if (myInSession.count(recordID) || myWaiting.count(recordID))
        return;
    // A message waiting out its backoff is taken now instead.
    myRetry.erase(recordID);
    // It joins a running session only once that session exists and is not being prepared.
    // Otherwise, or if the session takes no more, it waits in myWaiting.
    if (mySession && !myStarting && joinSession(recordID))
        return;
    myWaiting.insert(recordID);
    // While sending, myWaiting is picked up by onFinished, which calls retryNow.
    if (!isSending())
        start();
}

bool OutAccountSender::joinSession(std::int64_t recordID) {
    const EmailRecordCorePtr record = storedMessage(recordID);
    // Returns true for a deleted record, unsendable input and an accepted message; only a refusal
    // by mySession->add returns false.
    if (!record)
        return true; // deleted meanwhile: nothing to send
    const std::string subject = SmtpText::forLog(record->Subject());
    const UserAddress::Checked from = UserAddress::checked();
    // A sender address with a problem marks the message failed at once, without trying the server.
    if (!from.problem.empty()) {
        failed(recordID, subject, SmtpErrors::kUnsendable, from.problem);
        return true;
    }
    if (!mySession->add(
            OutgoingEnvelope::forRecord(recordID, record->Headers(), record->Body(), from.address)))
        return false;
    // The subject is kept so the outcome can be logged after the record may be gone.
    myInSession[recordID] = subject;
    return true;
}

void OutAccountSender::retryNow() {
    myRetryTimer.stop();
    // std::set::merge moves only ids not already waiting; clear drops the duplicates left behind.
    myWaiting.merge(myRetry);
    myRetry.clear();
    if (!myWaiting.empty() && !isSending())
        start();
}

// The account is read here; its password on a worker, and the session starts once it is known.
void OutAccountSender::start() {
    const OutAccountsTablePtr table = AccountModels::outAccountsTable();
    OutAccountRecordPtr account;
    try {
        account = std::dynamic_pointer_cast<OutAccountRecord>(table->getRecord(myAccountID));
    } catch (const std::exception&) {
    }
    // Without the account, every waiting message is marked failed; messages in myRetry stay for
    // their wait. myStarting stays false, so the sender does not count as sending.
    if (!account) {
        const std::set<std::int64_t> lost = std::exchange(myWaiting, {});
        for (const std::int64_t id : lost)
            failed(id, {}, SmtpErrors::kSettings,
                   "The outgoing account " + std::to_string(myAccountID) + " no longer exists.");
        return;
    }
    SmtpServerSettings settings =
        SmtpServerSettings::forAccount(account->ssl(), account->usecustomport(), account->port());
    settings.host = account->mailserver();
    settings.user = account->username();
    settings.caFile = settingText(SettingsKeys::CAFile);
    settings.oauth = !account->signInProvider().empty();
    // Kept for log lines written after the session is gone.
    myHost = settings.host;
    // Set before the worker runs so that addMessage queues into myWaiting and no second start
    // begins.
    myStarting = true;
    // A previous worker may still be returning after posting its result; assigning to a joinable
    // std::thread would call std::terminate.
    if (myPasswordReader.joinable())
        myPasswordReader.join();
    // The renew flag is consumed here, so only this attempt renews the token. The password hook is
    // copied so the worker does not read myOwner.
    myPasswordReader =
        std::thread([this, account, settings, renew = std::exchange(myRenewToken, false),
                     read = myOwner.myHooks.password]() mutable {
            SmtpSessionEnd problem;
            try {
                if (renew)
                    account->renewToken();
                // An empty user name means no log-in, so no password is read.
                if (!settings.user.empty())
                    settings.password = read ? read(*account) : account->password();
            } catch (const OVMailException& error) {
                // A mail error keeps its own number; any other OVException becomes kLogIn.
                problem = {error.ErrorNumber(), error.message()};
            } catch (const OVException& error) {
                problem = {SmtpErrors::kLogIn, error.message()};
            }
            // The result goes back to this object's thread through a queued call; settings travels
            // by copy with the password in it.
            QMetaObject::invokeMethod(
                this,
                [this, settings, problem] {
                    if (problem.code != 0)
                        noSession(problem);
                    else
                        startSession(settings);
                },
                Qt::QueuedConnection);
        });
}

// No password or access token: the messages wait for the next attempt, as after a failed
// session.
void OutAccountSender::noSession(const SmtpSessionEnd& end) {
    myStarting = false;
    // The queued messages go to myRetry, so onFinished applies the same backoff as after a failed
    // session.
    myRetry.merge(myWaiting);
    myWaiting.clear();
    onFinished(end);
}

void OutAccountSender::startSession(SmtpServerSettings settings) {
    myStarting = false;
    // Moved into a unique_ptr with LaterDeleter, so the session is deleted with deleteLater.
    mySession.reset(
        std::make_unique<SmtpSession>(std::move(settings), myOwner.myTiming.smtp).release());
    connect(mySession.get(), &SmtpSession::connected, this, [this](const QString& greeting) {
        OVLog::AddLogEntry("Connected to SMTP server " + myHost + ": " + greeting.toStdString(),
                           OVException::Status);
    });
    connect(mySession.get(), &SmtpSession::messageDone, this, &OutAccountSender::onMessageDone);
    connect(mySession.get(), &SmtpSession::finished, this, &OutAccountSender::onFinished);
    // Cleared before the joins, because joinSession can already mark a message failed.
    mySessionFailed = false;
    const std::set<std::int64_t> ids = std::exchange(myWaiting, {});
    for (const std::int64_t id : ids)
        (void)joinSession(id); // a session that has not started takes every message
    // Started only after every queued message was added.
    mySession->start();
}

void OutAccountSender::onMessageDone(const SmtpMessageResult& result) {
    const auto found = myInSession.find(result.id);
    // A result for an id not in the session is logged with an empty subject.
    const std::string subject = found == myInSession.end() ? std::string() : found->second;
    if (found != myInSession.end())
        myInSession.erase(found);
    switch (result.outcome) {
    case SmtpOutcome::Sent:
        return sent(result.id, subject);
    case SmtpOutcome::Refused:
        return failed(result.id, subject, result.code, result.text);
    // A deferred message is logged, then falls through to the retry set like one that was not
    // sent.
    case SmtpOutcome::Deferred:
        OVLog::AddLogEntry(std::to_string(result.code) + " error sending '" + subject +
                               "' through " + myHost + ": " + result.text +
                               " It will be tried again later.",
                           OVException::Warning);
        [[fallthrough]];
    case SmtpOutcome::NotSent:
        myRetry.insert(result.id);
        return;
    }
}

void OutAccountSender::sent(std::int64_t recordID, const std::string& subject) {
    OVLog::AddLogEntry("Sent message " + subject, OVException::Status);
    // A message the server took ends the failure streak: the backoff and the give-up clock start
    // over.
    myAttempt = 0;
    myFirstFailure.reset();
    try {
        // The hook runs before the record is deleted. Errors from either are only logged, so the
        // session's signal handling goes on.
        if (myOwner.myHooks.sent)
            myOwner.myHooks.sent(recordID);
        if (const EmailRecordCorePtr record = storedMessage(recordID))
            record->deleteRecord();
    } catch (...) {
        OVLog::process(std::current_exception(), "OutAccountSender.sent", false);
    }
}

void OutAccountSender::failed(std::int64_t recordID, const std::string& subject, int code,
                              const std::string& text) {
    // Set before the log and record update, so onFinished omits the "all sent" line for this
    // session.
    mySessionFailed = true;
    OVLog::AddLogEntry(std::to_string(code) + " error sending '" + subject + "' through " + myHost +
                           ": " + text,
                       OVException::Error);
    try {
        if (const EmailRecordCorePtr record = storedMessage(recordID)) {
            // The record stays, marked failed with the error text, until the user resends it.
            record->setFolderProcessed(OutgoingMarks::kFailed);
            record->setViolations(text);
            record->save();
        }
        if (myOwner.myHooks.failed)
            myOwner.myHooks.failed(recordID);
    } catch (...) {
        OVLog::process(std::current_exception(), "OutAccountSender.failed", false);
    }
    SendError(code, text);
}

void OutAccountSender::onFinished(const SmtpSessionEnd& end) {
    // The session ends inside its own signal; LaterDeleter defers the actual deletion.
    mySession.reset();
    // Whatever the session did not report is tried again.
    for (const auto& [id, subject] : myInSession)
        myRetry.insert(id);
    myInSession.clear();
    // A refused access token may have been revoked or have run out early: a new one is tried
    // once, at once.
    const bool tokenRefused = end.code == SmtpErrors::kTokenRefused;
    // std::exchange lets only the first refusal in a row renew the token. A second refusal right
    // after goes on as an error with backoff; any other ending clears the flag.
    if (tokenRefused && !std::exchange(myTokenRenewed, true)) {
        OVLog::AddLogEntry("The SMTP server " + myHost +
                               " refused the access token; sending once more with a new one.",
                           OVException::Warning);
        myRenewToken = true;
        // retryNow starts at once because no session is running now, and start consumes
        // myRenewToken.
        return retryNow();
    }
    if (!tokenRefused)
        myTokenRenewed = false;
    if (end.code != 0) {
        OVLog::AddLogEntry("Error sending mail through " + myHost + ": " + end.text,
                           OVException::Error);
        // Only a session ending with a code raises smtpSendError here; per-message refusals raised
        // theirs in failed.
        SendError(end.code, end.text);
    }
    // Messages added while the session ran but not taken by it start a new session without
    // waiting.
    if (!myWaiting.empty())
        return retryNow(); // added while the session ended: no reason to wait
    if (!myRetry.empty())
        return retryLater();
    myAttempt = 0;
    myFirstFailure.reset();
    if (end.code == 0 && !mySessionFailed)
        OVLog::AddLogEntry("All messages in queue have been sent.", OVException::Status);
    // The owner raises its event only if no other account is still sending.
    myOwner.allSent();
}

void OutAccountSender::retryLater() {
    const double now = myOwner.myClock.now();
    // The first failure time holds across attempts until a message is sent or the messages are
    // given up.
    if (!myFirstFailure)
        myFirstFailure = now;
    // With the default giveUpSeconds of 259200, failures going on for three days on the clock mark
    // every retried message failed.
    if (now - *myFirstFailure >= myOwner.myTiming.giveUpSeconds) {
        const std::set<std::int64_t> expired = std::exchange(myRetry, {});
        for (const std::int64_t id : expired) {
            const EmailRecordCorePtr record = storedMessage(id);
            failed(id, record ? SmtpText::forLog(record->Subject()) : std::string(),
                   SmtpErrors::kTimeout,
                   "The message could not be sent through " + myHost +
                       " for three days; send it again when the server works.");
        }
        myAttempt = 0;
        myFirstFailure.reset();
        return;
    }
    const auto& backoff = myOwner.myTiming.backoff;
    // With the default waits of 1, 5, 15 and 60 minutes, attempts 0 to 3 wait 1, 5, 15 and 60
    // minutes; from attempt 4 on, min picks index 3, so every wait is 60 minutes.
    myRetryTimer.start(backoff[std::min(myAttempt, backoff.size() - 1)]);
    ++myAttempt;
}

void OutAccountSender::SendError(int code, const std::string& text) {
    auto event = std::make_shared<OVEvent>("smtpSendError");
    // The parameter is named "recordID" but carries the account id.
    event->addNamedParameter("recordID", myAccountID);
    // "Error" is added only for a non-zero code and when the hook is set.
    if (code != 0 && myOwner.myHooks.accountError)
        event->addNamedParameter("Error", myOwner.myHooks.accountError(code, text));
    OVEventGlobals::broadcastEvent(this, event);
}

// --- OutgoingMail -------------------------------------------------------------------------

OutgoingMail::OutgoingMail(Hooks hooks, OutgoingTiming timing, OVClock& clock)
    : myHooks(std::move(hooks)), myTiming(std::move(timing)), myClock(clock) {
    OVEventGlobals::startBroadcasting(this);
}

OutgoingMail::~OutgoingMail() = default;

void OutgoingMail::addMessage(std::int64_t recordID) {
    const EmailRecordCorePtr record = storedMessage(recordID);
    if (!record) {
        OVLog::AddDebugEntry("OutgoingMail: message " + std::to_string(recordID) +
                             " does not exist; not sent.");
        return;
    }
    // The record names its outgoing account; that id selects the sender.
    const std::int64_t account = record->smtpServer();
    // operator[] inserts a null entry for a new account, which is filled just below.
    auto& sender = mySenders[account];
    if (!sender) {
        sender = std::make_unique<OutAccountSender>(account, *this);
        // The hook runs once per sender, before its first message, so listeners are attached
        // before any smtpSendError.
        if (myHooks.senderMade)
            myHooks.senderMade(*sender);
    }
    sender->addMessage(recordID);
}

void OutgoingMail::post(std::int64_t recordID) {
    // Queued on this object, so resend runs on the thread OutgoingMail lives on, whatever thread
    // calls post.
    QMetaObject::invokeMethod(
        this, [this, recordID] { resend(recordID); }, Qt::QueuedConnection);
}

void OutgoingMail::resend(std::int64_t recordID) {
    if (const EmailRecordCorePtr record = storedMessage(recordID);
        record && record->folderProcessed() == OutgoingMarks::kFailed) {
        record->setFolderProcessed(OutgoingMarks::kWaiting);
        record->save();
    }
    addMessage(recordID);
}

void OutgoingMail::queueWaitingMessages() {
    const EmailTablePtr email = EmailTable::registered();
    std::vector<std::int64_t> ids;
    // The ids are read in ascending order and gathered before any is added, so the record set is
    // read through first.
    for (OVRecordSet rows = email->query("select emailid from " + email->tableName() +
                                             " where folder = ? and folderProcessed != ?"
                                             " order by emailid",
                                         {MailFolders::ReportQueue, OutgoingMarks::kFailed});
         !rows.eof(); rows.moveNext())
        ids.push_back(rows.field(EmailColumns::primaryKey).toInt64());
    for (const std::int64_t id : ids)
        addMessage(id);
}

OutAccountSender* OutgoingMail::sender(std::int64_t accountID) const {
    const auto found = mySenders.find(accountID);
    return found == mySenders.end() ? nullptr : found->second.get();
}

bool OutgoingMail::isSending() const {
    // True while any account's session is being prepared or runs.
    return std::any_of(mySenders.begin(), mySenders.end(),
                       [](const auto& entry) { return entry.second->isSending(); });
}

void OutgoingMail::allSent() {
    // Each sender calls this when it ends; the event goes out only once no sender is still
    // sending.
    if (isSending())
        return;
    OVEventGlobals::broadcastEvent(this, std::make_shared<OVEvent>(kAllSentEvent));
}
