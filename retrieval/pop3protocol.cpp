/*
 * Drives a POP3 session for OVMailProtocol. Each request sets the time-out, records the current
 * transaction or message, and hands a command to the socket held in mySocket. The socket reports
 * back through the ovPOPEventHandler methods. Log-on chains Connect, then LIST on LoginSuccessful,
 * then UIDL on listReceived. UIDsReceived merges both replies through ovPop3Picture into the
 * session's picture before calling LoggedIn.
 */
#include "retrieval/pop3protocol.h"

#include "core/localize.h"
#include "core/log.h"
#include "retrieval/mailtexts.h"

#include <algorithm>
#include <map>

namespace {

const std::string& statusList() {
    // A function-local static, so the text is localized once, on first use.
    static const std::string text =
        OVLocalized("OVPOPProtocol.kStatusList", "Getting list of messages.");
    return text;
}

const std::string& statusUID() {
    static const std::string text = OVLocalized("OVPOPProtocol.kStatusUID", "Getting message ids.");
    return text;
}

std::string under(const std::string& status) {
    // The suffix marks a step as under way; the bare text is shown once the step's reply has
    // arrived.
    return status + std::string(kMailStepUnderWay);
}

} // namespace

std::size_t ovPop3MessageLimit(double listedSize) {
    // For example, a listed size of 10000 gives 2 × 10000 + 65536 = 85536 bytes. Comparing as
    // double before the cast keeps a huge listed size from overflowing the conversion.
    const double limit = 2 * listedSize + 64 * 1024;
    return limit >= double(OVPop3Reader::kMaxMessage) ? OVPop3Reader::kMaxMessage
                                                      : static_cast<std::size_t>(limit);
}

OVMailServerRemoteInfoPtr ovPop3Picture(const std::vector<OVPop3Entry>& list,
                                        const std::vector<OVPop3Entry>& uidl,
                                        std::vector<std::string>& warnings) {
    // Keyed by message number, so the picture and the warnings follow number order.
    std::map<std::int64_t, std::int64_t> sizes;
    for (const OVPop3Entry& entry : list)
        sizes[entry.number] = entry.size;
    std::map<std::int64_t, std::string> uids;
    std::map<std::string, int> holders;
    for (const OVPop3Entry& entry : uidl) {
        if (sizes.contains(entry.number)) {
            uids[entry.number] = entry.uid;
            // UIDs are counted only among listed numbers, so two listed messages with one UID both
            // stay off the picture.
            ++holders[entry.uid];
        }
    }
    auto picture = std::make_shared<OVMailServerRemoteInfo>();
    for (const auto& [number, size] : sizes) {
        const std::string where = "Message " + std::to_string(number) + " on the server ";
        const auto uid = uids.find(number);
        // The checks run in order (invalid UID, shared UID, oversize), so each message gets at
        // most one warning.
        if (uid == uids.end() || !ovIsValidPop3Uid(uid->second))
            warnings.push_back(where + "has no valid UID; it is left on the server.");
        else if (holders[uid->second] > 1)
            warnings.push_back(where + "shares its UID with another; it is left on the server.");
        else if (size > std::int64_t(OVPop3Reader::kMaxMessage))
            warnings.push_back(where + "is larger than 64 MiB; it is left on the server.");
        else
            picture->add(std::make_shared<OVMailMessage>(int(number), double(size), uid->second));
    }
    return picture;
}

OVPOPProtocol::OVPOPProtocol(OVMailConnectionSettingsPtr settings, ovMailProtocolStatus& status,
                             OVMailTiming timing)
    : OVMailProtocol(std::move(settings), status, timing) {}

OVPOPProtocol::~OVPOPProtocol() {
    Destroy();
}

OVMailTransactionPtr OVPOPProtocol::logon() {
    startTimer();
    auto transaction = std::make_shared<OVMailTransaction>(OVMailTransaction::Command::Logon);
    const OVMailConnection connection = ovMailConnection(*mySettings, myTiming);
    // Credentials that would go out unsafely answer the transaction at once, and no socket is
    // made.
    if (const auto unsafe = ovUnsafeCredentials(connection)) {
        transaction->setValue(unsafe);
        return transaction;
    }
    // Needs the object to be owned by a shared_ptr, because shared_from_this is used here.
    const auto self = std::static_pointer_cast<OVPOPProtocol>(shared_from_this());
    // The socket holds only weak pointers, so it does not keep the protocol alive.
    mySocket.make([handler = std::weak_ptr<OVPOPProtocol>(self)] {
        return std::make_unique<OVPOPSocket>(handler, handler);
    });
    myTimeoutPeriod = myTiming.commandTimeout().count();
    // The transaction is recorded before Connect, so the socket's events complete this one.
    setCurrentTransaction(transaction);
    mySocket.call([connection](OVPOPSocket& socket) { socket.Connect(connection); });
    return transaction;
}

OVMailTransactionPtr OVPOPProtocol::logoff() {
    auto transaction = std::make_shared<OVMailTransaction>(OVMailTransaction::Command::Quit);
    myTimeoutPeriod = myTiming.commandTimeout().count();
    setCurrentTransaction(transaction);
    mySocket.call([](OVPOPSocket& socket) { socket.DisconnectFromServer(); });
    return transaction;
}

OVMailMessagePtr OVPOPProtocol::Fetch(const std::string& uid) {
    const auto known = listedMessage(uid);
    if (!known)
        return noSuchMessage(uid);
    // The time-out grows with the listed size, and RETR is given the byte limit from
    // ovPop3MessageLimit.
    myTimeoutPeriod = myTiming.fetchTimeout(known->size).count();
    setCurrentMessage(known);
    mySocket.call([index = known->index, limit = ovPop3MessageLimit(known->size)](
                      OVPOPSocket& socket) { socket.RetrieveMessage(index, limit); });
    return known;
}

OVMailTransactionPtr OVPOPProtocol::Delete(const std::string& uid) {
    const auto known = listedMessage(uid);
    // Unlike Fetch, an unknown UID gives no transaction at all.
    if (!known)
        return nullptr;
    auto transaction = std::make_shared<OVMailTransaction>(OVMailTransaction::Command::Delete);
    myTimeoutPeriod = myTiming.commandTimeout().count();
    setCurrentTransaction(transaction);
    mySocket.call([index = known->index](OVPOPSocket& socket) { socket.DeleteMessage(index); });
    return transaction;
}

void OVPOPProtocol::Destroy() {
    mySocket.destroy([](OVPOPSocket& socket) { socket.Close(); });
}

void OVPOPProtocol::CancelCurrentTransaction() {
    // The transaction is stopped before the socket is told to cancel its transfer.
    StopTransactionNow(false);
    mySocket.call([](OVPOPSocket& socket) { socket.CancelTransfer(); });
}

OVMailTransactionPtr OVPOPProtocol::StayConnected() {
    try {
        // Any exception is logged and turned into nullptr, so the caller just sees no keep-alive.
        return keepAlive();
    } catch (...) {
        OVLog::process(std::current_exception(), "OVPOPProtocol.StayConnected", false);
        return nullptr;
    }
}

OVMailTransactionPtr OVPOPProtocol::keepAlive() {
    myTimeoutPeriod = myTiming.commandTimeout().count();
    const auto now = std::chrono::steady_clock::now();
    // The first call only starts the clock and sends nothing.
    if (!lastNoOp)
        lastNoOp = now;
    if (now - *lastNoOp < myTiming.keepAliveInterval())
        return nullptr;
    lastNoOp = now;
    // Past the last keep-alive the session logs off by itself, once its owner's time is up.
    if (++consecutiveNOOPs > OVMailTiming::kMaxKeepAlives)
        return nullptr;
    auto transaction = std::make_shared<OVMailTransaction>(OVMailTransaction::Command::Noop);
    setCurrentTransaction(transaction);
    mySocket.call([](OVPOPSocket& socket) { socket.CheckServerConnection(); });
    return transaction;
}

void OVPOPProtocol::LoginSuccessful() {
    // The timer is restarted after each step, so each reply gets its own time-out.
    myStatus.protocolStatus(under(statusList()));
    mySocket.call([](OVPOPSocket& socket) { socket.ListMessages(); });
    restartTimer();
}

void OVPOPProtocol::listReceived(const std::vector<OVPop3Entry>& entries) {
    myStatus.protocolStatus(statusList());
    // Holds LIST's answer until UIDL arrives, then it is cleared once the picture is built.
    myList = entries;
    myStatus.protocolStatus(under(statusUID()));
    mySocket.call([](OVPOPSocket& socket) { socket.ListUIDs(); });
    restartTimer();
}

void OVPOPProtocol::UIDsReceived(const std::vector<OVPop3Entry>& entries) {
    myStatus.protocolStatus(statusUID());
    std::vector<std::string> warnings;
    auto built = ovPop3Picture(myList, entries, warnings);
    myList.clear();
    for (const std::string& warning : warnings)
        OVLog::AddLogEntry("ACCOUNT " + mySettings->UserName() + ": " + warning,
                           OVException::Warning);
    // The picture is set before LoggedIn, so whatever LoggedIn starts already sees it.
    setPicture(built);
    LoggedIn(built);
}

void OVPOPProtocol::ServerAvailable() {
    (void)completeTransaction("+OK");
}

void OVPOPProtocol::QUITComplete(const std::string& reply) {
    (void)completeTransaction(reply);
}
