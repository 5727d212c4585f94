/*
 * Runs one account's mail session on a thread of its own. LogOn picks a controller for the
 * settings' protocol, queues a log-on and starts the thread. Run takes the queued commands one at
 * a time and blocks on each controller future; with the queue empty it sends keep-alives until
 * every new message is reported processed, a stop is asked or the owner's time runs out, and then
 * logs off. Every exit from Run goes through WindUp, which reports the UIDs, destroys the
 * controller and sends Disconnected. The queue and controller share commandsProtection, the UID
 * sets share protectProcessedMessages, and the download place shares protectCurrent with progress
 * calls from the main thread.
 */
#include "retrieval/mailserver.h"

#include "core/localize.h"
#include "core/log.h"
#include "retrieval/imapprotocol.h"
#include "retrieval/mailtexts.h"
#include "retrieval/mainthreadcalls.h"
#include "retrieval/pop3protocol.h"

#include <algorithm>

namespace {

// Puts the values into the blanks of a localized mail text, in order.
std::string filled(OVMailText text, std::vector<std::string> values) {
    return OVLog::fillintheBlanks(ovMailText(text), std::move(values));
}

} // namespace

OVMailServer::OVMailServer(ovMailServerEventHandler& events, ovStatusReceiver& status,
                           OVMailTiming timing)
    : myEvents(events), myStatus(status), myTiming(timing), myThread([this] { Run(); }) {
    // Made here, on the owner's (main) thread, before any session thread posts to it.
    (void)OVMainThreadCalls::instance();
}

OVMailServer::~OVMailServer() {
    Destroy();
}

// Both checks throw fatal errors on the caller's thread, before any thread or connection exists.
void OVMailServer::LogOn() {
    if (!ConnectionSettings)
        throw OVMailException(OVMailError::NoConnectionSettings,
                              ovMailText(OVMailText::ErrorNoConnectionSettings), 0, true);
    const int protocol = ConnectionSettings->Protocol();
    if (protocol != OVMailConnectionSettings::POP3 && protocol != OVMailConnectionSettings::IMAP)
        throw OVMailException(0,
                              OVLocalized("OVMailServer.kProtocolNotSupported",
                                          "This account's protocol cannot be fetched yet."),
                              0, true);
    // A stop left over from an earlier session would otherwise end the loop as soon as the queue
    // empties after the log-on.
    STATEisLoggedIn = false;
    STATEstopChecking = false;
    replaceController(true);
    myThread.start();
}

// The new controller is built outside the lock; the swap and the queued log-on happen under one
// lock, and the previous controller is destroyed only after the lock is released.
void OVMailServer::replaceController(bool queueLogon) {
    // The controller reports through the privately inherited ovMailProtocolStatus, so its statuses
    // and progress reach protocolStatus and protocolProgress below.
    auto& status = static_cast<ovMailProtocolStatus&>(*this);
    OVMailProtocolControllerPtr fresh;
    if (ConnectionSettings->Protocol() == OVMailConnectionSettings::IMAP)
        fresh = std::make_shared<OVIMAPProtocol>(ConnectionSettings, status, myTiming);
    else
        fresh = std::make_shared<OVPOPProtocol>(ConnectionSettings, status, myTiming);
    OVMailProtocolControllerPtr previous;
    {
        std::lock_guard lock(commandsProtection);
        previous = std::exchange(myProtocolController, fresh);
        if (queueLogon)
            commands.push_back({Command::Logon, {}});
    }
    if (previous)
        previous->Destroy();
}

void OVMailServer::GetNewMail() {
    ErrorIfNotLoggedIn();
    const auto fresh = myServerInfo->newMessages();
    // Entry k is the size of the first k new messages and the last entry is the total: sizes 100
    // and 250 give [0, 100, 350].
    myCumulativeSizes.assign(1, 0);
    std::set<std::string> uids;
    for (const auto& message : fresh) {
        myCumulativeSizes.push_back(myCumulativeSizes.back() + message->size);
        uids.insert(message->uid);
    }
    {
        std::lock_guard lock(protectProcessedMessages);
        // Replacing the set means MessageIsProcessed only counts UIDs from this batch.
        myNewUIDs = std::move(uids);
    }
    if (fresh.empty()) {
        setStatus(ovMailText(OVMailText::NoNewMail));
        return;
    }
    setStatus(filled(
        OVMailText::StatusDownloadCount,
        {std::to_string(fresh.size()),
         ovMailText(fresh.size() == 1 ? OVMailText::MessageSingular : OVMailText::MessagePlural)}));
    // Fetches go to the back of the queue; Delete pushes to the front, so deletions run before the
    // remaining fetches.
    std::lock_guard lock(commandsProtection);
    for (const auto& message : fresh)
        commands.push_back({Command::Fetch, message->uid});
}

bool OVMailServer::Delete(const std::vector<std::string>& uids) {
    std::lock_guard lock(commandsProtection);
    if (!STATEisLoggedIn)
        return false;
    // Walking backwards with push_front keeps the given order: a, b, c are pushed as c, b, a and
    // then run as a, b, c.
    for (auto uid = uids.rbegin(); uid != uids.rend(); ++uid)
        commands.push_front({Command::Delete, *uid});
    return true;
}

void OVMailServer::MessagesToSkip(const std::vector<std::string>& uids) {
    ErrorIfNotLoggedIn();
    myServerInfo->markAsOld(uids);
}

// Ignored when not logged in or for a UID outside the current batch; the set counts a repeated UID
// once.
void OVMailServer::MessageIsProcessed(const std::string& uid) {
    std::lock_guard lock(protectProcessedMessages);
    if (STATEisLoggedIn && myNewUIDs.contains(uid))
        STATEprocessedMessages.insert(uid);
}

void OVMailServer::Stop() {
    SetStatusState(Cancelling);
    setStatus(ovMailText(OVMailText::StateCanceling));
    // Once the queue is empty, nextCommand reports finished, so the loop logs off instead of
    // waiting.
    STATEstopChecking = true;
    const auto current = controller();
    {
        std::lock_guard lock(commandsProtection);
        commands.clear();
    }
    // The pending request fails with a non-fatal error, which Run reports to the owner while the
    // session carries on to its log-off.
    if (current)
        current->CancelCurrentTransaction();
}

// The controller is destroyed before the thread is asked to stop; the wait for the thread is
// capped at one hour and its result is ignored.
void OVMailServer::Destroy() {
    if (const auto current = controller())
        current->Destroy();
    myThread.requestStop();
    (void)myThread.waitUntilIdle(std::chrono::hours(1));
}

OVMailProtocolControllerPtr OVMailServer::controller() const {
    std::lock_guard lock(commandsProtection);
    return myProtocolController;
}

void OVMailServer::ErrorIfNotLoggedIn() const {
    if (STATEisLoggedIn)
        return;
    // The owner is told, and the same non-fatal error is thrown to the caller.
    const OVMailException error(OVMailError::NotLoggedIn, ovMailText(OVMailText::ErrorNotLoggedIn),
                                0, false);
    myEvents.GotMailException(error);
    throw error;
}

void OVMailServer::Run() {
    try {
        // The pause is for looking at the queue again; queued commands run one after another.
        bool waiting = true;
        for (;;) {
            // Only a pass that found no command pauses first, so queued commands run back to back;
            // a false sleep is treated as the thread ending.
            if (waiting && !OVThread::sleepFor(myTiming.loopPause()))
                throw OVThreadEnding();
            bool finished = false;
            const auto command = nextCommand(finished);
            if (finished)
                break;
            waiting = !command;
            try {
                if (command)
                    dispatch(*command);
                else if (ownerTimeIsUp())
                    break;
                else
                    StayOnline();
            } catch (const OVMailException& error) {
                // A failure before log-on ends the session even when non-fatal; later non-fatal
                // failures are reported and the loop goes on.
                if (error.fatal() || !STATEisLoggedIn)
                    throw;
                guarded("OVMailServer.GotMailException", [&] { myEvents.GotMailException(error); });
            }
        }
        // Only a normal exit from the loop logs off; an exception skips LogOff.
        if (STATEisLoggedIn)
            LogOff();
    } catch (const OVThreadEnding&) {
        // WindUp runs before the rethrow, so the owner still gets Disconnected when the thread is
        // stopped.
        WindUp();
        throw;
    } catch (const OVMailException& error) {
        guarded("OVMailServer.GotMailException", [&] { myEvents.GotMailException(error); });
    } catch (...) {
        OVException error(std::current_exception(), "OVMailServer.Run");
        guarded("OVMailServer.GotUnexpectedException",
                [&] { myEvents.GotUnexpectedException(error); });
        error.handle();
    }
    WindUp();
}

std::optional<OVMailServer::Command> OVMailServer::nextCommand(bool& finished) {
    // Both locks are taken together because the finished test reads the processed set.
    std::scoped_lock lock(commandsProtection, protectProcessedMessages);
    if (!commands.empty()) {
        Command command = std::move(commands.front());
        commands.pop_front();
        return command;
    }
    // The tests short-circuit, so myServerInfo is read only while logged in, and LogOnOnce sets it
    // before that. With 3 new messages, finished turns true once 3 distinct UIDs are processed.
    finished = STATEstopChecking || !STATEisLoggedIn ||
               STATEprocessedMessages.size() >= myServerInfo->numberOfNewMessages();
    return std::nullopt;
}

void OVMailServer::dispatch(const Command& command) {
    switch (command.kind) {
    case Command::Logon:
        if (ConnectionSettings->SSLNegotiation() != OVMailConnectionSettings::NoSSL)
            LogOnWithSSLNegotiation();
        else
            LogOnToServer();
        break;
    case Command::Fetch:
        FetchMessage(command.uid);
        break;
    case Command::Delete:
        DeleteMessage(command.uid);
        break;
    }
}

void OVMailServer::LogOnWithSSLNegotiation() {
    const int negotiation = ConnectionSettings->SSLNegotiation();
    const bool secure = OVMailConnectionSettings::implicitTls(negotiation);
    const bool tlsv1 = negotiation == OVMailConnectionSettings::AlwaysTLSv1;
    // Localized once, on the first call.
    static const std::string connecting =
        OVLocalized("OVMailServer.kConnectingWithSSL", "Connecting with SSL \\1.");
    static const std::string standard =
        OVLocalized("OVMailServer.kStandardSecurity", "Using standard socket security.");
    setStatus(secure ? OVLog::fillintheBlanks(connecting, {tlsv1 ? "TLSv1" : "SSLv23"}) : standard);
    if (secure)
        ConnectionSettings->setSSLProtocol(tlsv1 ? 3 : 1);
    ConnectionSettings->setSSL(secure);
    LogOnToServer();
}

// An access token that the server refuses may have been revoked or have run out early: a new
// one is tried once, on a new connection.
void OVMailServer::LogOnToServer() {
    try {
        LogOnOnce();
    } catch (const OVMailException& error) {
        // Only a refused token is retried, and only when renewToken asked for a renewal; a second
        // failure propagates.
        if (error.ErrorNumber() != OVMailError::TokenRefused || !ConnectionSettings->renewToken())
            throw;
        OVLog::AddLogEntry("ACCOUNT " + ConnectionSettings->UserName() +
                               ": the server refused the access token; signing in once more with "
                               "a new one.",
                           OVException::Warning);
        // A fresh connection without a second queued log-on, since this log-on is already running.
        replaceController(false);
        LogOnOnce();
    }
}

void OVMailServer::LogOnOnce() {
    SetStatusState(LoggingIn);
    setStatus(ovMailText(OVMailText::StatusLoggingIn), true);
    const auto transaction = controller()->logon();
    (void)ovMailIsError(*transaction, OVThread::stopToken());
    auto picture = transaction->Value().toObject<OVMailServerRemoteInfo>();
    // A value that is not a server picture ends the session with a fatal error.
    if (!picture)
        throw OVMailException(0, "", 0, true);
    // The picture is set before the logged-in flag, so any thread that sees the flag also finds
    // the picture.
    myServerInfo = std::move(picture);
    STATEisLoggedIn = true;
    SetStatusState(LoggedInState);
    setStatus(ovMailText(OVMailText::StatusLoggingIn));
    guarded("OVMailServer.LoggedIn", [this] { myEvents.LoggedIn(); });
}

void OVMailServer::FetchMessage(const std::string& uid) {
    const auto known = myServerInfo->MailMessage(uid);
    // The place is the message's transactionIndex, capped at the message count; an unknown UID
    // gets 0, so protocolProgress reports 0 of 0.
    const std::size_t place =
        std::min<std::size_t>(known ? known->transactionIndex : 0, myCumulativeSizes.size() - 1);
    {
        std::lock_guard lock(protectCurrent);
        myDownloading = true;
        myCurrentPlace = place;
    }
    const auto done = [&] {
        {
            std::lock_guard lock(protectCurrent);
            myDownloading = false;
        }
        // Reports the end of this message, e.g. 350 of 350 after the second of sizes 100 and 250.
        progress(myCumulativeSizes[place], myCumulativeSizes.back());
    };
    const auto message = controller()->Fetch(uid);
    const std::string fetching =
        filled(OVMailText::StatusFetching, {std::to_string(message->transactionIndex),
                                            std::to_string(myCumulativeSizes.size() - 1)});
    setStatus(fetching, true);
    try {
        (void)ovMailIsError(*message, OVThread::stopToken());
    } catch (const OVMailException&) {
        // A message that could not be fetched is done with, as far as waiting goes.
        {
            std::lock_guard lock(protectProcessedMessages);
            // Counting a failed message as processed still lets nextCommand's finished test be
            // met.
            STATEprocessedMessages.insert(uid);
        }
        done();
        throw;
    }
    setStatus(fetching);
    myServerInfo->markAsDownloaded(*message);
    guarded("OVMailServer.MessageReceived", [&] { myEvents.MessageReceived(message); });
    done();
}

void OVMailServer::DeleteMessage(const std::string& uid) {
    const auto known = myServerInfo->MailMessage(uid);
    // An unlisted UID sends no request, and the controller answers none for a UID the server does
    // not hold; either way the UID is marked deleted only in the picture.
    const auto transaction = known ? controller()->Delete(uid) : nullptr;
    if (!transaction) {
        myServerInfo->markAsDeleted(uid);
        return;
    }
    // The status shows transactionIndex, falling back to index when it is 0.
    const int shown = known->transactionIndex != 0 ? known->transactionIndex : known->index;
    const std::string deleting = filled(OVMailText::StatusDeleteMessage, {std::to_string(shown)});
    setStatus(deleting, true);
    (void)ovMailIsError(*transaction, OVThread::stopToken());
    setStatus(deleting);
    myServerInfo->markAsDeleted(uid);
    // The owner gets the UID that the transaction answered with.
    const std::string deleted = transaction->Value().toString();
    guarded("OVMailServer.MessageMarkedForDeletion",
            [&] { myEvents.MessageMarkedForDeletion(deleted); });
}

void OVMailServer::LogOff() {
    setStatus(ovMailText(OVMailText::StatusLoggingOff), true);
    bool durable = false;
    // An exception from the owner counts as not durable.
    try {
        durable = myEvents.MakeStoredMailDurable();
    } catch (...) {
        OVLog::process(std::current_exception(), "OVMailServer.LogOff", false);
    }
    if (!durable) {
        OVLog::AddLogEntry("ACCOUNT " + ConnectionSettings->UserName() +
                               ": the fetched mail could not be stored for good, so the session "
                               "ends without QUIT and the server deletes nothing.",
                           OVException::Warning);
        // Closing without QUIT means the server commits none of the queued deletions, and the
        // picture's deletions are not processed.
        controller()->Destroy();
        return;
    }
    const auto transaction = controller()->logoff();
    (void)ovMailIsError(*transaction, OVThread::stopToken());
    setStatus(ovPrintableServerText(transaction->Value().toString()));
    // Deletions are processed in the picture only after QUIT was answered.
    myServerInfo->ProcessDeletions();
    guarded("OVMailServer.LoggedOff", [this] { myEvents.LoggedOff(); });
}

void OVMailServer::StayOnline() {
    const auto transaction = controller()->StayConnected();
    // None means no keep-alive is due on this pass.
    if (!transaction)
        return;
    setStatus(ovMailText(OVMailText::StatusStayOnline), true);
    (void)ovMailIsError(*transaction, OVThread::stopToken());
    setStatus(ovMailText(OVMailText::StatusStayOnline));
}

bool OVMailServer::ownerTimeIsUp() {
    const auto now = std::chrono::steady_clock::now();
    // The budget is counted from the first idle pass of the session; WindUp resets the start.
    if (!myOwnerWaitStart)
        myOwnerWaitStart = now;
    if (now - *myOwnerWaitStart < myTiming.ownerBudget())
        return false;
    OVLog::AddLogEntry("ACCOUNT " + ConnectionSettings->UserName() +
                           ": the fetched messages were not all reported processed in time; "
                           "logging off.",
                       OVException::Warning);
    return true;
}

void OVMailServer::WindUp() {
    {
        std::lock_guard lock(commandsProtection);
        commands.clear();
    }
    // Cleared before the UID reports, so Delete and MessageIsProcessed called from those handlers
    // are ignored.
    STATEisLoggedIn = false;
    {
        std::lock_guard lock(protectProcessedMessages);
        STATEprocessedMessages.clear();
        myNewUIDs.clear();
    }
    STATEstopChecking = false;
    myOwnerWaitStart.reset();
    // A local copy of the picture keeps it alive through the reports, even though myServerInfo is
    // reset further down.
    if (const auto picture = myServerInfo) {
        guarded("OVMailServer.UIDsFound", [&] { myEvents.UIDsFound(picture->UIDsNew()); });
        guarded("OVMailServer.UIDsDeleted", [&] { myEvents.UIDsDeleted(picture->UIDsDeleted()); });
        guarded("OVMailServer.UIDsNewDeleted",
                [&] { myEvents.UIDsNewDeleted(picture->UIDsNewDeleted()); });
        guarded("OVMailServer.UIDsPossiblyNotDeleted",
                [&] { myEvents.UIDsPossiblyNotDeleted(picture->UIDsPossiblyNotDeleted()); });
    }
    OVMailProtocolControllerPtr finished;
    {
        std::lock_guard lock(commandsProtection);
        // Detached under the lock, so controller() returns null from here on; Destroy runs outside
        // the lock.
        finished = std::exchange(myProtocolController, nullptr);
    }
    if (finished)
        finished->Destroy();
    myServerInfo.reset();
    SetStatusState(Finished);
    setStatus(ovMailText(OVMailText::StateDisconnected));
    // Disconnected comes last, after the Finished state and the progress reset.
    guarded("OVMailServer.Disconnected", [this] { myEvents.Disconnected(); });
}

// OVThreadEnding passes through, so a stop request is never swallowed by an owner's handler.
template <typename Call> void OVMailServer::guarded(const char* location, Call call) {
    try {
        call();
    } catch (const OVThreadEnding&) {
        throw;
    } catch (...) {
        OVLog::process(std::current_exception(), location, false);
    }
}

void OVMailServer::setStatus(const std::string& text, bool underWay) {
    // A step that is still running gets the kMailStepUnderWay marker; the same text sent again
    // without it marks the step done.
    myStatus.SetStatusText(underWay ? text + std::string(kMailStepUnderWay) : text);
}

void OVMailServer::SetStatusState(int state) {
    myStatus.SetStatusState(state);
    // Finished and LoggingIn also reset the progress to 0 of 0.
    if (state == Finished || state == LoggingIn)
        progress(0, 0);
}

void OVMailServer::progress(double received, double total) {
    myStatus.SetStatusProgress(received, total);
}

void OVMailServer::protocolStatus(const std::string& text) {
    myStatus.SetStatusText(text);
}

void OVMailServer::protocolProgress(double received) {
    std::lock_guard lock(protectCurrent);
    // Called on the main thread. Outside a download, or with place 0, the progress is 0 of 0.
    if (!myDownloading || myCurrentPlace < 1) {
        progress(0, 0);
        return;
    }
    // Sizes [0, 100, 350], place 2 and 40 bytes received give 140 of 350; the capped place keeps
    // the index in range.
    progress(myCumulativeSizes.at(myCurrentPlace - 1) + received, myCumulativeSizes.back());
}
