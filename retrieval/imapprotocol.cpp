/*
 * Drives one IMAP session on the controller side. Each request sets the time-out, records the
 * current transaction or message, and posts a call onto the socket held in mySocket; the socket's
 * event callbacks (LoginSuccessful, ListReceived, MessageFetched and the rest) come back here to
 * finish that work. A successful login triggers the mailbox listing, and ovIMAPPicture turns it
 * into the picture that later fetches and deletions look UIDs up in. myLastRequest is stamped by
 * every request and read by StayConnected to decide whether a NOOP is due.
 */
#include "retrieval/imapprotocol.h"

#include "core/log.h"
#include "retrieval/mailconnection.h"

#include <set>

OVMailServerRemoteInfoPtr ovIMAPPicture(const MailboxData& data,
                                        std::vector<std::string>& warnings) {
    auto picture = std::make_shared<OVMailServerRemoteInfo>();
    picture->UIDValidity = data.UIDValidity;
    std::set<std::int64_t> uids;
    std::set<std::int64_t> numbers;
    // Numbers and Sizes are indexed with the same i as UIDs, so the three lists must be aligned
    // and at least as long as UIDs.
    for (std::size_t i = 0; i < data.UIDs.size(); ++i) {
        const std::string where = "Message " + std::to_string(data.Numbers[i]) + " of INBOX ";
        const auto uid = ovIMAPNumber(data.UIDs[i]);
        const auto size = ovIMAPNumber(data.Sizes[i]);
        // The checks run in order and the first failure decides the warning. A UID that does not
        // parse, a UID of 0 or a message number below 1 is refused before the size is looked at.
        if (!uid || *uid == 0 || data.Numbers[i] < 1)
            warnings.push_back(where + "has no valid UID; it is left on the server.");
        else if (!size)
            warnings.push_back(where + "has no valid size; it is left on the server.");
        else if (!uids.insert(*uid).second || !numbers.insert(data.Numbers[i]).second)
            warnings.push_back(where + "shares its UID or number with another; it is left on "
                                       "the server.");
        else if (*size > std::int64_t(IMAPLimits::kMaxLiteral))
            warnings.push_back(where + "is larger than 64 MiB; it is left on the server.");
        else
            picture->add(std::make_shared<OVMailMessage>(int(data.Numbers[i]), double(*size),
                                                         std::to_string(*uid)));
    }
    return picture;
}

OVIMAPProtocol::OVIMAPProtocol(OVMailConnectionSettingsPtr settings, ovMailProtocolStatus& status,
                               OVMailTiming timing)
    : OVMailProtocol(std::move(settings), status, timing) {}

OVIMAPProtocol::~OVIMAPProtocol() {
    // Closes the socket through Destroy so no socket call outlives the controller.
    Destroy();
}

OVMailTransactionPtr OVIMAPProtocol::request(OVMailTransaction::Command command,
                                             std::function<void(OVIMAPSocket&)> call) {
    auto transaction = std::make_shared<OVMailTransaction>(command);
    // Each request restarts the time-out clock and stamps myLastRequest, which StayConnected
    // measures from.
    myTimeoutPeriod = myTiming.commandTimeout().count();
    myLastRequest = std::chrono::steady_clock::now();
    // The transaction is made current before the call is posted, so it is in place when the
    // socket's answer arrives.
    setCurrentTransaction(transaction);
    mySocket.call(std::move(call));
    return transaction;
}

OVMailTransactionPtr OVIMAPProtocol::logon() {
    startTimer();
    OVMailConnection connection = ovMailConnection(*mySettings, myTiming);
    // Unsafe credentials end the log-on here: no socket is made and the returned transaction
    // already carries the refusal.
    if (const auto unsafe = ovUnsafeCredentials(connection)) {
        auto refused = std::make_shared<OVMailTransaction>(OVMailTransaction::Command::Logon);
        refused->setValue(unsafe);
        return refused;
    }
    // shared_from_this requires this object to be owned by a shared_ptr when logon is called.
    const auto self = std::static_pointer_cast<OVIMAPProtocol>(shared_from_this());
    // The socket gets only weak pointers to this controller, so it does not keep the controller
    // alive.
    mySocket.make([handler = std::weak_ptr<OVIMAPProtocol>(self)] {
        return std::make_unique<OVIMAPSocket>(handler, handler);
    });
    return request(
        OVMailTransaction::Command::Logon,
        [connection = std::move(connection)](OVIMAPSocket& socket) { socket.Login(connection); });
}

OVMailTransactionPtr OVIMAPProtocol::logoff() {
    return request(OVMailTransaction::Command::Quit, [](OVIMAPSocket& socket) { socket.Logoff(); });
}

OVMailMessagePtr OVIMAPProtocol::Fetch(const std::string& uid) {
    const auto known = listedMessage(uid);
    // An unknown UID is answered without contacting the server.
    if (!known)
        return noSuchMessage(uid);
    // The time-out is derived from the listed size, so larger messages get longer to arrive.
    myTimeoutPeriod = myTiming.fetchTimeout(known->size).count();
    myLastRequest = std::chrono::steady_clock::now();
    setCurrentMessage(known);
    mySocket.call([uid](OVIMAPSocket& socket) { socket.GetMessage(uid); });
    return known;
}

OVMailTransactionPtr OVIMAPProtocol::Delete(const std::string& uid) {
    // Returns null when no picture exists yet or the UID is not in it.
    if (!picture() || !picture()->MailMessage(uid))
        return nullptr;
    return request(OVMailTransaction::Command::Delete,
                   [uid](OVIMAPSocket& socket) { socket.DeleteMessage(uid); });
}

void OVIMAPProtocol::Destroy() {
    mySocket.destroy([](OVIMAPSocket& socket) { socket.Close(); });
}

void OVIMAPProtocol::CancelCurrentTransaction() {
    // The transaction is stopped on this side before the socket is asked to cancel its transfer.
    StopTransactionNow(false);
    mySocket.call([](OVIMAPSocket& socket) { socket.CancelTransfer(); });
}

OVMailTransactionPtr OVIMAPProtocol::StayConnected() {
    try {
        // Example: with a 30-second interval, a call 10 seconds after the last request returns
        // null and sends nothing.
        if (std::chrono::steady_clock::now() - myLastRequest < myTiming.imapKeepAliveInterval())
            return nullptr;
        return request(OVMailTransaction::Command::Noop,
                       [](OVIMAPSocket& socket) { socket.Noop(); });
    } catch (...) {
        OVLog::process(std::current_exception(), "OVIMAPProtocol.StayConnected", false);
        return nullptr;
    }
}

void OVIMAPProtocol::LoginSuccessful() {
    // Login success goes straight on to listing INBOX; the timer restarts for that step.
    restartTimer();
    mySocket.call([](OVIMAPSocket& socket) { socket.ListMessages(); });
}

void OVIMAPProtocol::ListReceived(const MailboxData& data) {
    std::vector<std::string> warnings;
    auto built = ovIMAPPicture(data, warnings);
    for (const std::string& warning : warnings)
        OVLog::AddLogEntry("ACCOUNT " + mySettings->UserName() + ": " + warning,
                           OVException::Warning);
    // The picture is set before LoggedIn is called, so handlers see the new picture.
    setPicture(built);
    LoggedIn(built);
}

int OVIMAPProtocol::indexOf(const std::string& uid) const {
    const auto known = listedMessage(uid);
    // 0 stands for a UID that is not in the picture.
    return known ? known->index : 0;
}

void OVIMAPProtocol::MessageFetched(const std::string& uid, std::string source) {
    MessageReceived(indexOf(uid), std::move(source));
}

void OVIMAPProtocol::MessageFlagged(const std::string& uid) {
    MessageDeleted(indexOf(uid));
}

void OVIMAPProtocol::NoopSuccess() {
    (void)completeTransaction("OK");
}

void OVIMAPProtocol::LogOffComplete(const std::string& text,
                                    const std::vector<std::string>& notExpunged) {
    // UIDs the log-off could not expunge are handed to the picture before the quit transaction
    // completes.
    if (const auto known = picture())
        known->deletionsNotCommitted(notExpunged);
    (void)completeTransaction(text);
}
