/*
 * Runs an IMAP conversation over a socket. In ClassyIMAP, arriving bytes go to the reader, and
 * each whole response reaches ProcessResponse. A continuation there releases a held literal; any
 * other response goes to Untagged and then to every sequence, newest first. A sequence may answer
 * with its next command, and a finished one is removed and handed to SequenceComplete. EasyIMAP's
 * SequenceComplete routes by sequence name: greeting, capabilities, STARTTLS or
 * LOGIN/AUTHENTICATE, capabilities again, then LoggedIn. After Logoff it routes an expunge or
 * search, and then LOGOUT.
 */
#include "retrieval/imapclient.h"

#include "core/localize.h"
#include "core/log.h"
#include "retrieval/mailerror.h"
#include "retrieval/mailtexts.h"

#include <QSslSocket>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// The cast to unsigned char keeps bytes above 127 out of the negative range that std::toupper does
// not accept.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Splits on whitespace: "A  B\tC" gives {"A","B","C"}, and empty text gives an empty vector.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        found.push_back(word);
    return found;
}

} // namespace

void ClassyIMAP::Perform(std::unique_ptr<IMAPSequence> sequence) {
    // With no socket the sequence is dropped unstarted and the stored error is reported once more.
    if (!mySocket) {
        // Closed under the session's feet: this request fails as the connection did.
        ConnectionLost(myErrorCode, myErrorMessage);
        return;
    }
    // A sequence with no first command is still kept, so it sees every later response.
    if (const auto command = sequence->getCommand())
        Send(*command);
    mySequences.push_back(std::move(sequence));
}

void ClassyIMAP::Send(const IMAPCommand& command) {
    // While a literal waits for the server's "+", any new command is queued whole, so its bytes
    // cannot land inside the held command.
    if (!myPendingPieces.empty()) {
        myWaiting.push_back(command);
        return;
    }
    std::vector<std::string> pieces = command.pieces(myLiteralPlus);
    trace(command.logText());
    mySocket->write(pieces.front().data(), qint64(pieces.front().size()));
    // With a non-ASCII 4-byte user and no LITERAL+, LOGIN splits into "5 LOGIN {4}\r\n" and the
    // user bytes followed by the quoted password and CRLF. Only the first piece is written here.
    // The tag is kept so a tagged answer that arrives before "+" can be matched.
    if (pieces.size() > 1) {
        myPendingPieces.assign(pieces.begin() + 1, pieces.end());
        myPendingTag = command.Tag();
    }
}

void ClassyIMAP::sendWaiting() {
    // The queue is emptied before the loop, so a command that holds a literal again re-queues
    // whatever follows it into a fresh myWaiting.
    auto waiting = std::exchange(myWaiting, {});
    for (const IMAPCommand& command : waiting)
        Send(command);
}

void ClassyIMAP::continuation() {
    // A "+" that no held piece waits for belongs to the subclass, as during AUTHENTICATE.
    if (myPendingPieces.empty()) {
        ContinuationRequest();
        return;
    }
    // Each "+" releases one piece, so a command with two literals needs two of them. The queued
    // commands go out only after the last piece.
    const std::string piece = myPendingPieces.front();
    myPendingPieces.erase(myPendingPieces.begin());
    mySocket->write(piece.data(), qint64(piece.size()));
    if (myPendingPieces.empty())
        sendWaiting();
}

void ClassyIMAP::bytesArrived() {
    if (!mySocket)
        return;
    try {
        const QByteArray bytes = mySocket->readAll();
        myReader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        // The socket is checked each round because handling a response can close the connection;
        // any responses still parsed are then dropped.
        while (mySocket) {
            auto response = myReader.next();
            if (!response)
                break;
            ProcessResponse(std::make_shared<IMAPResponse>(std::move(*response)));
        }
    } catch (const OVIMAPProtocolError& error) {
        failConnection(OVMailError::ProtocolViolation,
                       "The server broke the rules of IMAP: " + std::string(error.what()) + ".");
        return;
    }
    // Reports how far the literal still being read has come, and only after every whole response
    // has been handled.
    if (mySocket && myReader.literalBytes() > 0)
        LiteralProgress(myReader.literalBytes());
}

void ClassyIMAP::ProcessResponse(const IMAPResponsePtr& response) {
    if (response->Continuation) {
        continuation();
        return;
    }
    // A tagged reply to the held command before its "+" means the server answered without taking
    // the literal. The held pieces are discarded so they are never written as if they were a new
    // command.
    const bool literalRefused =
        !response->Untagged && !myPendingPieces.empty() && response->Tag == myPendingTag;
    if (literalRefused)
        myPendingPieces.clear();
    if (response->Untagged)
        Untagged(*response);
    // Walks from the newest sequence to the oldest, and stops once a callback has closed the
    // connection.
    for (std::size_t i = mySequences.size(); i-- > 0 && mySocket;) {
        // A callback can empty the list, which leaves this index past the end.
        if (i >= mySequences.size())
            continue;
        IMAPSequence& sequence = *mySequences[i];
        std::optional<IMAPCommand> next;
        if (sequence.processResponse(response, next))
            Send(*next);
        if (!sequence.Complete())
            continue;
        // The entry is taken out before SequenceComplete runs, so a Perform inside the callback
        // does not see it still listed.
        const auto done = std::move(mySequences[i]);
        mySequences.erase(mySequences.begin() + std::ptrdiff_t(i));
        SequenceComplete(*done);
    }
    // The commands queued behind the refused literal can go now.
    if (literalRefused && mySocket)
        sendWaiting();
}

IMAPSequence* ClassyIMAP::active(const std::string& name) const {
    const auto found = std::find_if(mySequences.begin(), mySequences.end(),
                                    [&](const auto& sequence) { return sequence->name() == name; });
    return found == mySequences.end() ? nullptr : found->get();
}

void ClassyIMAP::secureAfterStartTls() {
    // Bytes already buffered after the OK to STARTTLS arrived unencrypted and would be mixed with
    // the TLS stream, so the connection fails instead.
    if (myReader.unreadBytes() != 0) {
        failConnection(OVMailError::ProtocolViolation,
                       "The server sent more than its answer to STARTTLS.");
        return;
    }
    startTls();
}

void ClassyIMAP::sendLine(const std::string& line, const std::string& logged) {
    // The trace shows logged in place of the line, so a SASL response stays out of the log.
    trace(logged);
    const std::string bytes = line + "\r\n";
    mySocket->write(bytes.data(), qint64(bytes.size()));
}

void ClassyIMAP::connectionClosed() {
    // Nothing held or queued from this connection survives to be written on a later one.
    mySequences.clear();
    myPendingPieces.clear();
    myWaiting.clear();
}

void EasyIMAP::Login(OVMailConnection connection) {
    openConnection(std::move(connection));
    // The greeting sequence sends nothing and waits for the server's first response.
    Perform(std::make_unique<IMAPGreetingSequence>());
}

void EasyIMAP::ListMessages() {
    Perform(std::make_unique<IMAPListSequence>());
}

void EasyIMAP::GetMessage(const std::string& uid) {
    Perform(std::make_unique<IMAPMessageSequence>(uid));
}

void EasyIMAP::DeleteMessage(const std::string& uid) {
    // Only flags the message, as in "7 UID STORE 42 +FLAGS (\Deleted)"; on success loggedInStep
    // records the UID and Logoff expunges it.
    perform("DELETE", IMAPCommand("UID STORE", 0, 0, "", {uid, "+FLAGS", "(\\Deleted)"}));
}

void EasyIMAP::Noop() {
    perform("NOOP", IMAPCommand("NOOP", 0, 0, "", {}));
}

void EasyIMAP::CancelTransfer() {
    // The fetch still runs to its end on the wire; SequenceComplete then drops its result because
    // the tag matches.
    if (const IMAPSequence* fetch = active("MESSAGE"))
        myCancelledTag = fetch->tag();
}

void EasyIMAP::perform(std::string name, IMAPCommand command, std::vector<std::string> wanted) {
    // wanted names the untagged responses this sequence is given, such as CAPABILITY, SEARCH or
    // BYE.
    Perform(std::make_unique<IMAPCommandSequence>(std::move(name), std::move(command),
                                                  std::move(wanted)));
}

void EasyIMAP::Untagged(const IMAPResponse& response) {
    if (response.Command == "EXPUNGE")
        OVLog::AddDebugEntry("ACCOUNT " + account() + ": message " +
                             std::to_string(response.Number) + " was expunged");
    if (response.Command != "BYE" || !myGreeted)
        return; // a BYE greeting is the greeting's
    // A BYE outside log-off means the server is closing on us.
    if (!myLoggingOut) {
        failConnection(OVMailError::RemoteClosed, ovPrintableServerText(response.Text));
        return;
    }
    myFarewell = ovPrintableServerText(response.Text);
    // The BYE that answers LOGOUT says the server is closing (RFC 3501, 7.1.5): its close
    // before the tagged OK ends the log-off as the OK would.
    if (active("LOGOUT"))
        myClosing = myByeToLogout = true;
}

void EasyIMAP::connectionClosed() {
    // Worked out before the base class clears the sequences, since active("LOGOUT") finds nothing
    // afterwards. An error code of 0 means no failure ended the connection.
    const bool loggedOut = myByeToLogout && myErrorCode == 0 && active("LOGOUT");
    ClassyIMAP::connectionClosed();
    if (loggedOut)
        LoggedOff(myFarewell, myNotExpunged);
}

void EasyIMAP::SequenceComplete(IMAPSequence& sequence) {
    const std::string& name = sequence.name();
    // A cancelled fetch ends silently, whether it failed or not.
    if (name == "MESSAGE" && sequence.tag() == myCancelledTag)
        return;
    // During log-off every sequence, failed or not, goes to logoffStep. That step acts only on
    // SEARCH, EXPUNGE and LOGOUT.
    if (myLoggingOut) {
        logoffStep(sequence);
        return;
    }
    if (name == "GREETING") {
        afterGreeting(static_cast<IMAPGreetingSequence&>(sequence));
        return;
    }
    if (sequence.Failed() && name == "AUTHENTICATE") {
        const auto& response = sequence.commandResponse();
        failConnection(
            OVMailError::TokenRefused,
            OVLocalized("OVIMAPSocket.kTokenRefused", "The server refused the access token: ") +
                ovPrintableServerText(response ? response->Text : ""));
        return;
    }
    if (sequence.Failed()) {
        const auto& response = sequence.commandResponse();
        CommandFailure(name, ovPrintableServerText(response ? response->Text : ""));
        return;
    }
    loggedInStep(sequence);
}

void EasyIMAP::loggedInStep(IMAPSequence& sequence) {
    const std::string& name = sequence.name();
    if (name == "CAPABILITY") {
        afterCapabilities(sequence);
    } else if (name == "STARTTLS") {
        secureAfterStartTls();
    } else if (name == "LOGIN" || name == "AUTHENTICATE") {
        myLoggedIn = true;
        // Capabilities are asked for again after logging in. Now that myLoggedIn is true,
        // afterCapabilities calls LoggedIn.
        perform("CAPABILITY", IMAPCommand("CAPABILITY", 0, 0, "", {}), {"CAPABILITY"});
    } else if (name == "LIST") {
        ListComplete(static_cast<IMAPListSequence&>(sequence).result());
    } else if (name == "MESSAGE") {
        auto& fetch = static_cast<IMAPMessageSequence&>(sequence);
        MessagesReceived(fetch.uid(), fetch.result());
    } else if (name == "DELETE") {
        // The UID is the STORE's first argument. One that ovIMAPNumber cannot read is still
        // reported deleted, but it is never recorded for the expunge.
        const std::string uid =
            static_cast<IMAPCommandSequence&>(sequence).command().Arguments()[0].text;
        if (const auto number = ovIMAPNumber(uid))
            myFlagged.insert(*number);
        DeleteSuccess(uid);
    } else if (name == "NOOP") {
        NoopSuccess();
    }
}

void EasyIMAP::afterGreeting(const IMAPGreetingSequence& greeting) {
    if (greeting.greeting() == "BYE") {
        failConnection(OVMailError::RemoteClosed, ovPrintableServerText(greeting.text()));
        return;
    }
    myGreeted = true;
    // PREAUTH skips the log-in, but the capabilities are still fetched first.
    myLoggedIn = greeting.greeting() == "PREAUTH";
    perform("CAPABILITY", IMAPCommand("CAPABILITY", 0, 0, "", {}), {"CAPABILITY"});
}

void EasyIMAP::secured() {
    OVLog::AddLogEntry("ACCOUNT " + account() + ": OVIMAPSocket.Connected");
    // Without a greeting the TLS was there from the start, and the greeting sequence is already
    // waiting.
    if (myGreeted) // after STARTTLS: what the server offers now
        perform("CAPABILITY", IMAPCommand("CAPABILITY", 0, 0, "", {}), {"CAPABILITY"});
}

void EasyIMAP::afterCapabilities(const IMAPSequence& sequence) {
    myCapabilities.clear();
    // The words are upper-cased so the checks below match whatever case the server used.
    for (const auto& response : sequence.responses()) {
        for (const std::string& word : words(response->Text))
            myCapabilities.insert(upper(word));
    }
    myLiteralPlus = myCapabilities.contains("LITERAL+");
    // The checks run in order. For example, after STARTTLS encrypted() is true, so the STARTTLS
    // branch is skipped and the log-in goes on over TLS.
    if (myLoggedIn) {
        LoggedIn();
    } else if (!encrypted() && myCapabilities.contains("STARTTLS")) {
        perform("STARTTLS", IMAPCommand("STARTTLS", 0, 0, "", {}));
    } else if (const auto missing = ovStartTlsMissing(myConnection, encrypted())) {
        failConnection(missing->ErrorNumber(), missing->message());
    } else if (myConnection.oauth) {
        signIn();
    } else if (!encrypted() && myCapabilities.contains("LOGINDISABLED")) {
        failConnection(OVMailError::NoCommonLogIn,
                       OVLocalized("OVIMAPSocket.kLoginDisabled",
                                   "The server accepts no password over a plain connection and "
                                   "offers no STARTTLS. Choose SSL for this account."));
    } else {
        if (!encrypted())
            OVLog::AddLogEntry("ACCOUNT " + account() +
                                   ": the server offers no STARTTLS; logging in over a plain "
                                   "connection.",
                               OVException::Warning);
        sendLogin();
    }
}

void EasyIMAP::sendLogin() {
    IMAPCommand login("LOGIN", 0, 0, "", {});
    login.setSecret(true);
    // addString refuses CR, LF or NUL, so such credentials end the connection rather than being
    // sent. setSecret keeps them out of the trace.
    if (!login.addString(myConnection.user) || !login.addString(myConnection.password)) {
        failConnection(OVMailError::UnsafeCredentials, "");
        return;
    }
    perform("LOGIN", std::move(login));
}

void EasyIMAP::signIn() {
    const auto mechanism = OVSasl::choose(myCapabilities.contains("AUTH=OAUTHBEARER"),
                                          myCapabilities.contains("AUTH=XOAUTH2"));
    if (const auto problem = ovOAuthLogInProblem(encrypted(), mechanism.has_value())) {
        failConnection(problem->ErrorNumber(), problem->message());
        return;
    }
    // mechanism is dereferenced only after ovOAuthLogInProblem, given mechanism.has_value(),
    // reported no problem.
    myMechanism = *mechanism;
    IMAPCommand authenticate("AUTHENTICATE", 0, 0, "", {std::string(OVSasl::name(myMechanism))});
    authenticate.setSecret(true);
    // With SASL-IR the response goes on the command line, so a later "+" is read as the server's
    // reasons.
    myResponseSent = myCapabilities.contains("SASL-IR");
    myErrorAnswered = false;
    if (myResponseSent)
        authenticate.addAtom(OVSasl::initialResponse(myMechanism, ovSaslCredentials(myConnection)));
    perform("AUTHENTICATE", std::move(authenticate));
}

// During AUTHENTICATE: the server asks for the response (without SASL-IR), then, when it refuses
// the token, sends its reasons, which get the mechanism's error answer before its tagged NO.
void EasyIMAP::ContinuationRequest() {
    if (!active("AUTHENTICATE"))
        return; // nothing to go on with
    if (myErrorAnswered) {
        failConnection(OVMailError::ProtocolViolation,
                       "The server went on challenging after its reasons for refusing.");
        return;
    }
    // Without SASL-IR the first "+" asks for the initial response; the trace shows only asterisks.
    if (!std::exchange(myResponseSent, true)) {
        sendLine(OVSasl::initialResponse(myMechanism, ovSaslCredentials(myConnection)), "********");
        return;
    }
    // The second "+" carries the refusal's reasons and gets one error answer; a third fails the
    // connection above.
    myErrorAnswered = true;
    sendLine(OVSasl::errorAnswer(myMechanism), "(the answer to the server's reasons)");
}

void EasyIMAP::Logoff() {
    // Nothing flagged: just log out. With UIDPLUS only the flagged UIDs are expunged. Without it,
    // a plain EXPUNGE is safe only if the search finds no \Deleted message but ours.
    myLoggingOut = true;
    if (myFlagged.empty())
        logout();
    else if (myCapabilities.contains("UIDPLUS"))
        perform("EXPUNGE", IMAPCommand("UID EXPUNGE", 0, 0, "", {ovIMAPUidSet(myFlagged)}));
    else
        perform("SEARCH", IMAPCommand("UID SEARCH", 0, 0, "", {"DELETED"}), {"SEARCH"});
}

void EasyIMAP::logoffStep(IMAPSequence& sequence) {
    const std::string& name = sequence.name();
    if (name == "SEARCH") {
        afterSearch(sequence);
    } else if (name == "EXPUNGE") {
        // A refused expunge still logs out, and keepFlagged reports the UIDs that remain.
        if (sequence.Failed())
            keepFlagged("the server refused to expunge");
        logout();
    } else if (name == "LOGOUT") {
        const auto& response = sequence.commandResponse();
        // The BYE's text wins; the tagged reply's text is used only when no BYE came.
        if (myFarewell.empty() && response)
            myFarewell = ovPrintableServerText(response->Text);
        LoggedOff(myFarewell, myNotExpunged);
        Close();
    }
}

void EasyIMAP::afterSearch(const IMAPSequence& sequence) {
    // With {3,5} flagged, a search answer of "3 5" leads to EXPUNGE, while "3 5 9" keeps
    // everything flagged. A failed search keeps it flagged too, and an empty answer still counts
    // as ours.
    bool onlyOurs = !sequence.Failed();
    for (const auto& response : sequence.responses()) {
        for (const std::string& word : words(response->Text)) {
            const auto uid = ovIMAPNumber(word);
            onlyOurs = onlyOurs && uid && myFlagged.contains(*uid);
        }
    }
    if (onlyOurs) {
        perform("EXPUNGE", IMAPCommand("EXPUNGE", 0, 0, "", {}));
        return;
    }
    keepFlagged(sequence.Failed() ? "the server refused to search for the flagged messages"
                                  : "other messages of INBOX are flagged for deletion too and "
                                    "the server cannot expunge single messages (no UIDPLUS)");
    logout();
}

void EasyIMAP::keepFlagged(const std::string& reason) {
    // Every flagged UID is listed, and LoggedOff passes the list on.
    myNotExpunged.clear();
    for (const std::int64_t uid : myFlagged)
        myNotExpunged.push_back(std::to_string(uid));
    OVLog::AddLogEntry("ACCOUNT " + myConnection.user + ": " + reason + ", so " +
                           std::to_string(myFlagged.size()) +
                           " message(s) this session deleted stay on the server, flagged.",
                       OVException::Warning);
}

void EasyIMAP::logout() {
    // BYE is wanted so the farewell reaches the sequence as well as Untagged.
    perform("LOGOUT", IMAPCommand("LOGOUT", 0, 0, "", {}), {"BYE"});
}
