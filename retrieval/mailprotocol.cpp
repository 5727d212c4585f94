/*
 * Ties a mail protocol's asynchronous events to the futures the session waits on. At most one
 * transaction and one message are current at a time, each behind its own mutex. Setting one
 * restarts the command timeout and completing one stops it. Server answers, errors, disconnects
 * and timeouts resolve the current futures with a value or an OVMailException. OVMailServerTimeout
 * runs its QTimer on the main thread through posted calls and uses a generation counter to drop
 * stale requests. startTimer must run before any transaction is set, because the timer methods
 * dereference the timer.
 */
#include "retrieval/mailprotocol.h"

#include <QTimer>

OVMailServerTimeout::OVMailServerTimeout(std::weak_ptr<ovTimeoutReceiver> receiver)
    : myReceiver(std::move(receiver)) {}

OVMailServerTimeout::~OVMailServerTimeout() {
    // The QTimer is created on the main thread in apply, so it is also deleted there, after this
    // object is gone.
    OVMainThreadCalls::instance().post([timer = myTimer] { delete *timer; });
}

void OVMailServerTimeout::restart(std::chrono::milliseconds period) {
    // Each request takes a new generation; only the latest one is applied once the posted calls
    // run on the main thread.
    OVMainThreadCalls::instance().post([self = shared_from_this(), generation = ++myGeneration,
                                        period] { self->apply(generation, period); });
}

void OVMailServerTimeout::stop() {
    OVMainThreadCalls::instance().post([self = shared_from_this(), generation = ++myGeneration] {
        self->apply(generation, std::nullopt);
    });
}

void OVMailServerTimeout::apply(unsigned generation,
                                std::optional<std::chrono::milliseconds> period) {
    // For example, restart takes generation 1 and stop takes generation 2 before either runs:
    // apply(1) is skipped and apply(2) stops the timer.
    if (generation != myGeneration)
        return; // a later restart or stop is on its way
    QTimer*& timer = *myTimer;
    if (!timer) {
        timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->fired();
        });
    }
    // Recorded so that fired can tell whether the running timer belongs to the latest request.
    myStartedGeneration = generation;
    if (period)
        timer->start(*period);
    else
        timer->stop();
}

void OVMailServerTimeout::fired() {
    // A timeout from a timer whose newer restart or stop is still queued is ignored, so a command
    // that has just got its answer does not time out.
    if (myStartedGeneration != myGeneration)
        return;
    if (const auto receiver = myReceiver.lock())
        receiver->Timeout();
}

OVMailProtocol::OVMailProtocol(OVMailConnectionSettingsPtr settings, ovMailProtocolStatus& status,
                               OVMailTiming timing)
    : mySettings(std::move(settings)), myStatus(status), myTiming(timing),
      myTimeoutPeriod(timing.commandTimeout().count()) {}

void OVMailProtocol::startTimer() {
    // The timer needs weak_from_this, which is empty inside the constructor, so it is made here
    // once the protocol is owned by a shared_ptr.
    if (!myTimer)
        myTimer = std::make_shared<OVMailServerTimeout>(weak_from_this());
}

namespace {

// The object in the slot, which is left empty.
template <typename T> std::shared_ptr<T> take(std::mutex& lock, std::shared_ptr<T>& slot) {
    std::lock_guard guard(lock);
    return std::exchange(slot, nullptr);
}

} // namespace

template <typename T>
void OVMailProtocol::setCurrent(std::mutex& lock, std::shared_ptr<T>& slot,
                                const std::shared_ptr<T>& value) {
    {
        std::lock_guard guard(lock);
        slot = value;
    }
    // Setting a transaction or message starts a full command timeout; clearing it stops the timer.
    // This is done outside the lock.
    if (value)
        restartTimer();
    else
        stopTimer();
}

void OVMailProtocol::setCurrentTransaction(const OVMailTransactionPtr& transaction) {
    setCurrent(protectTransaction, myCurrentTransaction, transaction);
}

void OVMailProtocol::setCurrentMessage(const OVMailMessagePtr& message) {
    setCurrent(protectMessage, myCurrentMessage, message);
}

void OVMailProtocol::restartTimer() {
    myTimer->restart(std::chrono::milliseconds(myTimeoutPeriod.load()));
}

void OVMailProtocol::stopTimer() {
    myTimer->stop();
}

bool OVMailProtocol::completeTransaction(const OVVariant& value) {
    // Taking the slot under the lock ensures only one of the answer, error, timeout or disconnect
    // resolves the transaction.
    const auto transaction = take(protectTransaction, myCurrentTransaction);
    if (!transaction)
        return false;
    stopTimer();
    transaction->setValue(value);
    return true;
}

void OVMailProtocol::failBoth(const OVMailExceptionPtr& error) {
    OVMailMessagePtr message;
    OVMailTransactionPtr transaction;
    {
        // scoped_lock acquires both mutexes without deadlock, whatever order other threads lock
        // them in.
        std::scoped_lock lock(protectMessage, protectTransaction);
        message = std::exchange(myCurrentMessage, nullptr);
        transaction = std::exchange(myCurrentTransaction, nullptr);
    }
    stopTimer();
    if (transaction)
        transaction->setValue(error);
    if (message)
        message->setValue(error);
}

void OVMailProtocol::StopTransactionNow(bool fatal) {
    failBoth(std::make_shared<OVMailException>(OVMailError::Cancelled, "", 0, fatal));
}

void OVMailProtocol::Timeout() {
    failBoth(std::make_shared<OVMailException>(OVMailError::Timeout, "", 0, true));
}

void OVMailProtocol::Disconnected(int code, const std::string& message) {
    // A disconnect that brings no code still gets an error number of its own.
    failBoth(std::make_shared<OVMailException>(code == 0 ? OVMailError::ClosedWithoutCode : code,
                                               message, 0, true));
}

void OVMailProtocol::LoggedIn(const OVMailServerRemoteInfoPtr& picture) {
    (void)completeTransaction(picture);
}

void OVMailProtocol::ServerError(int code, const std::string& message, int index) {
    const auto transaction = take(protectTransaction, myCurrentTransaction);
    // An error answering the log-on ends the session; an error for any other command is not fatal.
    const bool fatal = transaction && transaction->command == OVMailTransaction::Command::Logon;
    const auto error = std::make_shared<OVMailException>(code, message, index, fatal);
    // A pending transaction gets the error, and the current message is left waiting.
    if (transaction) {
        stopTimer();
        transaction->setValue(error);
        return;
    }
    const auto current = take(protectMessage, myCurrentMessage);
    stopTimer();
    if (current)
        current->setValue(error);
}

void OVMailProtocol::MessageReceived(int index, std::string source) {
    const auto current = take(protectMessage, myCurrentMessage);
    if (!current)
        return; // nobody waits for it any more: a cancelled download
    stopTimer();
    // An answer for another message number fails the wait with WrongMessage, a non-fatal error
    // that carries the number received.
    if (current->index == index)
        current->setValue(std::move(source));
    else
        current->setValue(
            std::make_shared<OVMailException>(OVMailError::WrongMessage, "", index, false));
}

void OVMailProtocol::MessageDeleted(int index) {
    // The UID is looked up before the slots are cleared, and the transaction gets it, or an empty
    // value when the number is not in the picture.
    const auto deleted = picture() ? picture()->MailMessage(index) : nullptr;
    (void)take(protectMessage, myCurrentMessage);
    (void)completeTransaction(deleted ? OVVariant(deleted->uid) : OVVariant());
}

void OVMailProtocol::SendProgress(double sent, double /*left*/) {
    bool pending = false;
    {
        std::scoped_lock lock(protectMessage, protectTransaction);
        // Progress keeps the timeout from firing during a long transfer, but only while something
        // still waits for it.
        pending = myCurrentMessage || myCurrentTransaction;
    }
    if (!pending)
        return;
    restartTimer();
    myStatus.protocolProgress(sent);
}

OVMailServerRemoteInfoPtr OVMailProtocol::picture() const {
    std::lock_guard lock(protectPicture);
    return myPicture;
}

OVMailMessagePtr OVMailProtocol::listedMessage(const std::string& uid) const {
    const auto listed = picture();
    return listed ? listed->MailMessage(uid) : nullptr;
}

OVMailMessagePtr OVMailProtocol::noSuchMessage(const std::string& uid) {
    auto missing = std::make_shared<OVMailMessage>(0, 0, uid);
    missing->setValue(std::make_shared<OVMailException>(OVMailError::NoSuchMessage, "", 0, false));
    return missing;
}

void OVMailProtocol::setPicture(OVMailServerRemoteInfoPtr picture) {
    std::lock_guard lock(protectPicture);
    myPicture = std::move(picture);
}
