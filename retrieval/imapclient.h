// Retrieval layer: the IMAP client connection (RFC 3501 with STARTTLS, LITERAL+ and UIDPLUS).
// ClassyIMAP owns the socket: it connects (TLS as every mail connection does, mailtls.h), feeds
// what arrives to the reading loop (IMAPReader), hands each response to the active sequences from
// the last begun to the first, and sends their commands, holding a literal's bytes until the
// server asks for them. EasyIMAP builds the conversation of a mail session on it, by UID: the
// greeting, STARTTLS on a plain connection when offered, LOGIN, SELECT INBOX and the list of UIDs,
// UID FETCH of one message's exact bytes, UID STORE +FLAGS (\Deleted), and a log-off that
// expunges only what this session flagged. An account that signs in with OAuth2 logs in with
// AUTHENTICATE and the SASL mechanism the server offers (sasl.h), with its initial response on
// the command line when the server offers SASL-IR, and only over TLS. Both live on the main
// thread.
#pragma once

#include "retrieval/imapreader.h"
#include "retrieval/imapsequence.h"
#include "retrieval/mailsocket.h"
#include "retrieval/sasl.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class ClassyIMAP : public OVMailSocket {
public:
    // Starts the sequence: sends its first command, and lets it see every response from now on.
    void Perform(std::unique_ptr<IMAPSequence> sequence);
    // No sequence is under way.
    [[nodiscard]] bool Idle() const { return mySequences.empty(); }

protected:
    // After the tagged OK to STARTTLS.
    void secureAfterStartTls();
    // Sends a line that answers a continuation request, shown in the trace as logged.
    void sendLine(const std::string& line, const std::string& logged);
    [[nodiscard]] IMAPSequence* active(const std::string& name) const;

    virtual void SequenceComplete(IMAPSequence& sequence) = 0;
    // Every untagged response, before the sequences see it.
    virtual void Untagged(const IMAPResponse& response) = 0;
    // Bytes of the literal under way, as they arrive.
    virtual void LiteralProgress(std::size_t bytes) = 0;
    // A continuation request that no literal waits for.
    virtual void ContinuationRequest() = 0;
    // Every sequence under way is dropped.
    void connectionClosed() override;

    bool myLiteralPlus = false;

private:
    void Send(const IMAPCommand& command);
    void sendWaiting();
    void bytesArrived() override;
    void ProcessResponse(const IMAPResponsePtr& response);
    void continuation();

    IMAPReader myReader;
    std::vector<std::unique_ptr<IMAPSequence>> mySequences;
    // The rest of a command whose literal waits for the server's "+", and what waits behind it.
    std::vector<std::string> myPendingPieces;
    std::string myPendingTag;
    std::vector<IMAPCommand> myWaiting;
};

class EasyIMAP : public ClassyIMAP {
public:
    // Connects, reads the greeting, secures a plain connection with STARTTLS when the server
    // offers it, logs in and learns the capabilities; then LoggedIn.
    void Login(OVMailConnection connection);
    void ListMessages();
    // UID FETCH of the message's exact bytes.
    void GetMessage(const std::string& uid);
    // UID STORE +FLAGS (\Deleted).
    void DeleteMessage(const std::string& uid);
    void Noop();
    // Expunges what this session flagged (when that is safe) and logs out.
    void Logoff();
    // The fetch under way is dropped: what comes of it is not reported.
    void CancelTransfer();

protected:
    virtual void LoggedIn() = 0;
    virtual void ListComplete(const MailboxData& data) = 0;
    // The answer to GetMessage(uid): the messages the server sent (none when it has no such UID).
    virtual void MessagesReceived(const std::string& uid, MessageData& data) = 0;
    virtual void DeleteSuccess(const std::string& uid) = 0;
    // The server's last words, and the UIDs that were flagged but not expunged.
    virtual void LoggedOff(const std::string& text,
                           const std::vector<std::string>& notExpunged) = 0;
    virtual void NoopSuccess() = 0;
    virtual void CommandFailure(const std::string& name, const std::string& text) = 0;

private:
    void SequenceComplete(IMAPSequence& sequence) override;
    void Untagged(const IMAPResponse& response) override;
    void secured() override;
    void connectionClosed() override;
    void loggedInStep(IMAPSequence& sequence);
    void logoffStep(IMAPSequence& sequence);
    void afterGreeting(const IMAPGreetingSequence& greeting);
    void afterCapabilities(const IMAPSequence& sequence);
    void afterStartTls();
    void sendLogin();
    void signIn();
    void ContinuationRequest() override;
    void afterSearch(const IMAPSequence& sequence);
    void perform(std::string name, IMAPCommand command, std::vector<std::string> wanted = {});
    // The flagged messages are not expunged this time: the log says why.
    void keepFlagged(const std::string& reason);
    void logout();

    std::set<std::string> myCapabilities;
    bool myLoggedIn = false;
    bool myGreeted = false;
    bool myLoggingOut = false;
    bool myByeToLogout = false; // the server said BYE to our LOGOUT
    std::string myFarewell;
    std::string myCancelledTag;
    std::set<std::int64_t> myFlagged; // UIDs this session flagged \Deleted
    std::vector<std::string> myNotExpunged;
    // OAuth2: the mechanism chosen, and how far the client's side of AUTHENTICATE got.
    OVSasl::Mechanism myMechanism = OVSasl::Mechanism::XOAuth2;
    bool myResponseSent = false;
    bool myErrorAnswered = false;
};
