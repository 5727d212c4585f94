/*
 * Forwards the EasyIMAP client's callbacks to the two protocol handlers, each held as a weak
 * pointer and locked per call; a handler that has gone makes the call do nothing. Login, mailbox
 * lists, fetched messages, flagged deletes, no-ops and log-off go to the IMAP handler. Command
 * failures, a lost connection and literal progress go to the shared mail-protocol handler.
 */
#include "retrieval/imapsocket.h"

#include "core/log.h"
#include "retrieval/mailprotocol.h"
#include "retrieval/mailtexts.h"

#include <algorithm>

OVIMAPSocket::OVIMAPSocket(std::weak_ptr<ovMailProtocolEventHandler> handler,
                           std::weak_ptr<ovIMAPEventHandler> imapHandler)
    : myHandler(std::move(handler)), myIMAPHandler(std::move(imapHandler)) {}

void OVIMAPSocket::LoggedIn() {
    // Only an encrypted connection writes the log entry; the IMAP handler hears of the login
    // either way.
    if (encrypted())
        OVLog::AddLogEntry("ACCOUNT " + account() + ": OVIMAPSocket.LoggedIn");
    if (const auto imap = myIMAPHandler.lock())
        imap->LoginSuccessful();
}

void OVIMAPSocket::ListComplete(const MailboxData& data) {
    if (const auto imap = myIMAPHandler.lock())
        imap->ListReceived(data);
}

void OVIMAPSocket::MessagesReceived(const std::string& uid, MessageData& data) {
    // A fetch that brought back no UIDs becomes a NoSuchMessage server error, with the requested
    // uid filled into the text, and the IMAP handler is not called.
    if (data.UIDs.empty()) {
        if (const auto handler = myHandler.lock())
            handler->ServerError(
                OVMailError::NoSuchMessage,
                OVLog::fillintheBlanks(ovMailText(OVMailText::ErrorNoSuchMessage), {uid}), 0);
        return;
    }
    // The message asked for, or else the first one sent, which the protocol refuses.
    const auto found = std::find(data.UIDs.begin(), data.UIDs.end(), uid);
    // Example: UIDs {"7","9"} and uid "9" give index 1; uid "5" gives index 0, so "7" is handed on
    // under its own UID.
    const std::size_t i = found == data.UIDs.end() ? 0 : std::size_t(found - data.UIDs.begin());
    if (const auto imap = myIMAPHandler.lock())
        imap->MessageFetched(data.UIDs[i], std::move(data.messageSource[i]));
}

void OVIMAPSocket::DeleteSuccess(const std::string& uid) {
    if (const auto imap = myIMAPHandler.lock())
        imap->MessageFlagged(uid);
}

void OVIMAPSocket::LoggedOff(const std::string& text, const std::vector<std::string>& notExpunged) {
    if (const auto imap = myIMAPHandler.lock())
        imap->LogOffComplete(text, notExpunged);
}

void OVIMAPSocket::NoopSuccess() {
    if (const auto imap = myIMAPHandler.lock())
        imap->NoopSuccess();
}

void OVIMAPSocket::CommandFailure(const std::string& name, const std::string& text) {
    if (const auto handler = myHandler.lock())
        handler->ServerError(-1, name + ": " + text, -1);
}

void OVIMAPSocket::ConnectionLost(int code, const std::string& message) {
    if (const auto handler = myHandler.lock())
        handler->Disconnected(code, message);
}

void OVIMAPSocket::LiteralProgress(std::size_t bytes) {
    // The byte count travels as a double, with 0 as the second argument.
    if (const auto handler = myHandler.lock())
        handler->SendProgress(double(bytes), 0);
}
