// Retrieval layer: the POP3 client connection (RFC 1939, with CAPA and STLS). It lives on the
// main thread, sends one command at a time, reads the replies with OVPop3Reader and reports them
// as events to its protocol. It logs in by itself: the greeting, then, on a plain connection,
// CAPA and STLS when the server offers it (a failed upgrade is an error, never a fall-back),
// then USER and PASS, the password only ever over TLS or after the log says it goes plain. An
// account that signs in with OAuth2 reads the capabilities over TLS and logs in with AUTH
// (RFC 5034) and the SASL mechanism the server offers (sasl.h); never over a plain connection.
#pragma once

#include "retrieval/mailsocket.h"
#include "retrieval/pop3reader.h"
#include "retrieval/sasl.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;
class ovMailProtocolEventHandler;

// The POP3 events that only the POP3 protocol handles.
class ovPOPEventHandler {
public:
    virtual ~ovPOPEventHandler() = default;
    virtual void listReceived(const std::vector<OVPop3Entry>& entries) = 0;
    virtual void UIDsReceived(const std::vector<OVPop3Entry>& entries) = 0;
    virtual void LoginSuccessful() = 0;
    virtual void ServerAvailable() = 0;
    virtual void QUITComplete(const std::string& reply) = 0;
};

using OVPOPConnection = OVMailConnection;

class OVPOPSocket : public OVMailSocket {
public:
    // Made, used and deleted on the main thread.
    OVPOPSocket(std::weak_ptr<ovMailProtocolEventHandler> handler,
                std::weak_ptr<ovPOPEventHandler> popHandler);

    void Connect(OVPOPConnection connection);
    void ListMessages();
    void ListUIDs();
    // RETR n; the message may not be longer than the limit.
    void RetrieveMessage(int number, std::size_t limit);
    void DeleteMessage(int number);
    void CheckServerConnection();
    void DisconnectFromServer();
    // Drops the download under way: the rest of it is read and thrown away, within the drain
    // time, or the connection is closed.
    void CancelTransfer();

private:
    enum class Step {
        Greeting,
        Capa,
        Stls,
        User,
        Pass,
        Auth,       // AUTH, with the initial response when the line may carry it
        AuthAnswer, // number 1: the response after an empty challenge; 0: the error answer
        List,
        Uidl,
        Retr,
        Dele,
        Noop,
        Quit
    };
    struct Command {
        Step step;
        int number = 0;
        std::size_t limit = 0;
    };

    void queue(Command command);
    void sendNext();
    void bytesArrived() override;
    void handle(const Command& command, const OVPop3Reply& reply);
    void loggedInStep(const Command& command, const OVPop3Reply& reply);
    void afterCapabilities(const OVPop3Reply& reply);
    void signIn(const std::string& capabilities);
    void afterAuth(const Command& command, const OVPop3Reply& reply);
    [[nodiscard]] std::string commandLine(const Command& command) const;
    [[nodiscard]] std::string saslResponse() const;
    void reportServerError(const Command& command, const OVPop3Reply& reply);
    // The number a negative reply reports, by the command that got it.
    [[nodiscard]] static int serverErrorCode(Step step);
    void secured() override;
    void connectionClosed() override;
    void ConnectionLost(int code, const std::string& message) override;

    std::weak_ptr<ovMailProtocolEventHandler> myHandler;
    std::weak_ptr<ovPOPEventHandler> myPOPHandler;
    QTimer* myDrainClock = nullptr;
    OVPop3Reader myReader;
    std::deque<Command> myQueue;
    std::optional<Command> myCurrent; // the command whose reply is awaited
    bool myDiscarding = false;        // the download under way was cancelled
    // OAuth2: the mechanism chosen, and whether AUTH carries the response (else it follows the
    // server's empty challenge).
    OVSasl::Mechanism myMechanism = OVSasl::Mechanism::XOAuth2;
    bool myInitialResponse = false;
};
