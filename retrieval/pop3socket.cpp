/*
 * Drives one POP3 session on a Qt socket. Each public call becomes a Command in myQueue, and
 * sendNext sends the front one only when no reply is awaited; it sets myCurrent and tells myReader
 * what kind of reply to expect. bytesArrived feeds the received bytes to the reader and passes
 * each complete reply to handle. handle either reports the reply to the two weakly held event
 * handlers or queues the next log-in step: greeting, CAPA, STLS and TLS, then USER and PASS, or
 * AUTH with an OAuth2 mechanism. A cancelled RETR is read to its end and dropped within the drain
 * time.
 */
#include "retrieval/pop3socket.h"

#include "core/asciicase.h"
#include "core/localize.h"
#include "core/log.h"
#include "retrieval/mailerror.h"
#include "retrieval/mailprotocol.h"
#include "retrieval/mailtexts.h"

#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <string_view>

namespace {

// RFC 5034 section 4: a longer AUTH line goes without its initial response.
constexpr std::size_t kMaxAuthLine = 255;

// The words of each line of a CAPA reply, the first (the capability's name) in upper case.
std::vector<std::vector<std::string>> capabilityLines(const std::string& capabilities) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(capabilities);
    // Lines are split on LF only, so the CR of a CRLF ending stays in line; operator>> treats it
    // as white space, so no word carries it.
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> found;
        for (std::string word; words >> word;)
            found.push_back(word);
        // Blank lines are skipped, so every inner vector has at least one word and callers may
        // read words[0].
        if (found.empty())
            continue;
        // Only the name is upper-cased; the arguments keep their case, and offersMechanism
        // compares them ignoring case.
        std::transform(found[0].begin(), found[0].end(), found[0].begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        lines.push_back(std::move(found));
    }
    return lines;
}

bool offersStls(const std::string& capabilities) {
    const auto lines = capabilityLines(capabilities);
    // True when any line's name is STLS, whatever its case on the wire.
    return std::any_of(lines.begin(), lines.end(),
                       [](const auto& words) { return words[0] == "STLS"; });
}

// Whether the SASL capability names the mechanism.
bool offersMechanism(const std::string& capabilities, std::string_view mechanism) {
    for (const auto& words : capabilityLines(capabilities)) {
        if (words[0] != "SASL")
            continue;
        // The words after the name are the mechanisms; for the line "SASL PLAIN xoauth2" and
        // mechanism XOAUTH2 this yields true.
        if (std::any_of(words.begin() + 1, words.end(), [&](const std::string& word) {
                return OVAsciiCase::equal(word, mechanism);
            }))
            return true;
    }
    return false;
}

QTimer* singleShotClock(QObject* parent, std::function<void()> fired) {
    // The timer is a child of parent, which deletes it; passing parent as the connection's context
    // also drops the connection when parent is destroyed.
    auto* clock = new QTimer(parent);
    clock->setSingleShot(true);
    QObject::connect(clock, &QTimer::timeout, parent, std::move(fired));
    return clock;
}

} // namespace

OVPOPSocket::OVPOPSocket(std::weak_ptr<ovMailProtocolEventHandler> handler,
                         std::weak_ptr<ovPOPEventHandler> popHandler)
    : myHandler(std::move(handler)), myPOPHandler(std::move(popHandler)) {}

void OVPOPSocket::Connect(OVPOPConnection connection) {
    // The drain clock firing means a cancelled download did not finish in time, and the connection
    // fails as a timeout.
    myDrainClock = singleShotClock(this, [this] { failConnection(OVMailError::Timeout, ""); });
    // The greeting is awaited as though a command had been sent, so sendNext holds back queued
    // commands until it arrives.
    myCurrent = Command{Step::Greeting};
    myReader.expect(OVPop3Reader::Kind::Status);
    openConnection(std::move(connection));
}

void OVPOPSocket::ListMessages() {
    queue({Step::List});
}

void OVPOPSocket::ListUIDs() {
    queue({Step::Uidl});
}

void OVPOPSocket::RetrieveMessage(int number, std::size_t limit) {
    queue({Step::Retr, number, limit});
}

void OVPOPSocket::DeleteMessage(int number) {
    queue({Step::Dele, number});
}

void OVPOPSocket::CheckServerConnection() {
    queue({Step::Noop});
}

void OVPOPSocket::DisconnectFromServer() {
    queue({Step::Quit});
}

void OVPOPSocket::CancelTransfer() {
    // Only an awaited RETR that is not already being dropped can be cancelled; its reply is still
    // read to the end so that the next reply lines up.
    if (!myCurrent || myCurrent->step != Step::Retr || myDiscarding)
        return;
    myDiscarding = true;
    // The drain clock bounds how long the rest of the message may take.
    myDrainClock->start(myConnection.timing.drainTimeout());
}

void OVPOPSocket::queue(Command command) {
    if (!mySocket)
        return; // closed: whoever waits learnt it from Disconnected
    myQueue.push_back(command);
    sendNext();
}

void OVPOPSocket::sendNext() {
    // One command at a time: nothing goes out while myCurrent awaits a reply.
    if (!mySocket || myCurrent || myQueue.empty())
        return;
    const Command command = myQueue.front();
    myQueue.pop_front();
    const std::string line = commandLine(command);
    const bool multiLine = command.step == Step::Capa || command.step == Step::Retr;
    const bool sasl = command.step == Step::Auth || command.step == Step::AuthAnswer;
    // The reader's kind must match the command: CAPA and RETR are multi-line, and the AUTH steps
    // may get a challenge. Only RETR passes its own size limit as the body bound.
    myReader.expect(command.step == Step::List   ? OVPop3Reader::Kind::List
                    : command.step == Step::Uidl ? OVPop3Reader::Kind::Uidl
                    : multiLine                  ? OVPop3Reader::Kind::MultiLine
                    : sasl                       ? OVPop3Reader::Kind::Sasl
                                                 : OVPop3Reader::Kind::Status,
                    command.step == Step::Retr ? command.limit : OVPop3Reader::kMaxMessage);
    myCurrent = command;
    // The log never shows the password, the SASL answers or an initial response; only the AUTH
    // mechanism's name is kept.
    trace(command.step == Step::Pass         ? "PASS ********"
          : command.step == Step::AuthAnswer ? "********"
          : command.step == Step::Auth && myInitialResponse
              ? "AUTH " + std::string(OVSasl::name(myMechanism)) + " ********"
              : line);
    mySocket->write((line + "\r\n").c_str());
}

std::string OVPOPSocket::commandLine(const Command& command) const {
    static const char* const words[] = {"",     "CAPA", "STLS",  "USER ", "PASS ", "AUTH ", "",
                                        "LIST", "UIDL", "RETR ", "DELE ", "NOOP",  "QUIT"};
    // words is indexed by the Step value, so its entries must stay in the enum's order; Greeting
    // and AuthAnswer have no command word.
    std::string line = words[static_cast<int>(command.step)];
    switch (command.step) {
    case Step::User:
        return line + myConnection.user;
    case Step::Pass:
        return line + myConnection.password;
    case Step::Retr:
    case Step::Dele:
        return line + std::to_string(command.number);
    case Step::Auth:
        line += OVSasl::name(myMechanism);
        return myInitialResponse ? line + " " + saslResponse() : line;
    case Step::AuthAnswer:
        // Number 1 sends the base64 response after the server's empty challenge; any other number
        // sends the mechanism's error answer.
        return command.number == 1 ? saslResponse() : OVSasl::errorAnswer(myMechanism);
    default:
        return line;
    }
}

std::string OVPOPSocket::saslResponse() const {
    return OVSasl::initialResponse(myMechanism, ovSaslCredentials(myConnection));
}

void OVPOPSocket::bytesArrived() {
    try {
        // All bytes go into the reader first. The loop then takes as many complete replies as are
        // buffered, since one read can hold several, and it stops when no command awaits a reply
        // or mySocket is null.
        myReader.feed(mySocket->readAll().toStdString());
        while (myCurrent && mySocket) {
            auto reply = myReader.next();
            if (!reply)
                break;
            // myCurrent is cleared before handle runs, so a command that handle queues is sent at
            // once. The next pass then reads that command's reply from bytes already fed.
            const Command command = *std::exchange(myCurrent, std::nullopt);
            handle(command, *reply);
        }
    } catch (const OVPop3ProtocolError& error) {
        // Any breach the reader finds ends the connection; the reader is of no further use once it
        // has raised.
        failConnection(OVMailError::ProtocolViolation,
                       "The server broke the rules of POP3: " + std::string(error.what()) + ".");
        return;
    }
    if (!mySocket)
        return;
    // Progress is reported only while a RETR that is not being dropped is still incomplete; the
    // total is passed as 0.
    if (myCurrent && myCurrent->step == Step::Retr && !myDiscarding) {
        if (const auto handler = myHandler.lock())
            handler->SendProgress(double(myReader.bodyBytes()), 0);
    }
    // Sends the next queued command if the replies above left none awaited.
    sendNext();
}

void OVPOPSocket::handle(const Command& command, const OVPop3Reply& reply) {
    // The reply to a cancelled RETR ends the drain: it is dropped whatever its status, and the
    // clock is stopped.
    if (command.step == Step::Retr && myDiscarding) {
        myDiscarding = false;
        myDrainClock->stop();
        return;
    }
    // AUTH replies are sorted out before the status check, since a challenge is neither +OK nor
    // -ERR.
    if (command.step == Step::Auth || command.step == Step::AuthAnswer) {
        afterAuth(command, reply);
        return;
    }
    if (!reply.ok) {
        reportServerError(command, reply);
        return;
    }
    switch (command.step) {
    case Step::Greeting:
        // An implicit-TLS account that logs in with a password skips CAPA, as there is no STLS to
        // look for; every other account reads the capabilities first.
        queue({myConnection.implicitTls && !myConnection.oauth ? Step::User : Step::Capa});
        break;
    case Step::Capa:
        afterCapabilities(reply);
        break;
    case Step::Stls:
        // Bytes already buffered after the +OK to STLS arrived before TLS. Reading them as part of
        // the secured session would mix plain text into it, so the connection fails instead.
        if (myReader.unreadBytes() != 0) {
            failConnection(OVMailError::ProtocolViolation,
                           "The server sent more than its answer to STLS.");
            return;
        }
        startTls();
        break;
    case Step::User:
        queue({Step::Pass});
        break;
    default:
        loggedInStep(command, reply);
    }
}

void OVPOPSocket::loggedInStep(const Command& command, const OVPop3Reply& reply) {
    const auto handler = myHandler.lock();
    const auto pop = myPOPHandler.lock();
    // When either handler is gone, the reply is dropped without a report.
    if (!handler || !pop)
        return;
    switch (command.step) {
    case Step::Pass:
    case Step::Auth:
    case Step::AuthAnswer:
        // A successful PASS or AUTH writes a log line only on an encrypted connection; the handler
        // hears of it either way.
        if (mySocket->isEncrypted())
            OVLog::AddLogEntry("ACCOUNT " + account() + ": OVPOPSocket.LoginSuccessful");
        pop->LoginSuccessful();
        break;
    case Step::List:
        pop->listReceived(reply.entries);
        break;
    case Step::Uidl:
        pop->UIDsReceived(reply.entries);
        break;
    case Step::Retr:
        handler->MessageReceived(command.number, reply.body);
        break;
    case Step::Dele:
        handler->MessageDeleted(command.number);
        break;
    case Step::Noop:
        pop->ServerAvailable();
        break;
    default: // QUIT
        myClosing = true;
        pop->QUITComplete(reply.statusLine);
        mySocket->disconnectFromHost();
    }
}

void OVPOPSocket::afterCapabilities(const OVPop3Reply& reply) {
    // A plain connection upgrades when the server lists STLS, and secured() then goes on with the
    // log-in.
    if (!mySocket->isEncrypted() && reply.ok && offersStls(reply.body)) {
        queue({Step::Stls});
        return;
    }
    // A result from ovStartTlsMissing ends the connection with its error number and message,
    // before any credential is sent.
    if (const auto missing = ovStartTlsMissing(myConnection, mySocket->isEncrypted())) {
        failConnection(missing->ErrorNumber(), missing->message());
        return;
    }
    if (myConnection.oauth) {
        // OAuth2 chooses its mechanism from the CAPA body; with no body, no mechanism is found.
        signIn(reply.ok ? reply.body : std::string());
        return;
    }
    OVLog::AddLogEntry("ACCOUNT " + account() +
                           ": the server offers no STLS; logging in over a plain connection.",
                       OVException::Warning);
    queue({Step::User});
}

void OVPOPSocket::signIn(const std::string& capabilities) {
    // OAUTHBEARER wins when both are listed; with neither, mechanism is empty and
    // ovOAuthLogInProblem is told so.
    const auto mechanism = OVSasl::choose(offersMechanism(capabilities, "OAUTHBEARER"),
                                          offersMechanism(capabilities, "XOAUTH2"));
    if (const auto problem = ovOAuthLogInProblem(mySocket->isEncrypted(), mechanism.has_value())) {
        failConnection(problem->ErrorNumber(), problem->message());
        return;
    }
    myMechanism = *mechanism;
    // AUTH carries the response only when the whole line stays within 255 characters. With
    // XOAUTH2, "AUTH ", the name and a blank take 13, which leaves 242 for base64; that fits a
    // first message of up to 180 bytes (4 * 60 = 240).
    myInitialResponse = std::string("AUTH ").size() + OVSasl::name(myMechanism).size() + 1 +
                            saslResponse().size() <=
                        kMaxAuthLine;
    queue({Step::Auth});
}

void OVPOPSocket::afterAuth(const Command& command, const OVPop3Reply& reply) {
    constexpr int kResponse = 1;
    constexpr int kErrorAnswer = 0;
    // +OK completes the log-in. A challenge to an AUTH sent without a response asks for that
    // response. A challenge to an AUTH with its response, or to the response sent afterwards,
    // carries the server's reasons and gets the error answer. A challenge after the error answer
    // breaks the exchange, and -ERR is the token's refusal.
    if (reply.ok) {
        loggedInStep(command, reply);
    } else if (reply.challenge && command.step == Step::Auth && !myInitialResponse) {
        queue({Step::AuthAnswer, kResponse}); // the server asks for the response
    } else if (reply.challenge && (command.step == Step::Auth || command.number == kResponse)) {
        queue({Step::AuthAnswer, kErrorAnswer}); // the server's reasons; its refusal follows
    } else if (reply.challenge) {
        failConnection(OVMailError::ProtocolViolation,
                       "The server went on challenging after its reasons for refusing.");
    } else {
        failConnection(
            OVMailError::TokenRefused,
            OVLocalized("OVPOPSocket.kTokenRefused", "The server refused the access token: ") +
                ovPrintableServerText(reply.statusLine));
    }
}

void OVPOPSocket::reportServerError(const Command& command, const OVPop3Reply& reply) {
    // A refused QUIT still marks the connection as closing.
    if (command.step == Step::Quit)
        myClosing = true;
    // The event carries a number chosen by the command, the server's text made printable, and the
    // message number (0 for commands that carry none).
    if (const auto handler = myHandler.lock())
        handler->ServerError(serverErrorCode(command.step), ovPrintableServerText(reply.statusLine),
                             command.number);
}

int OVPOPSocket::serverErrorCode(Step step) {
    switch (step) {
    case Step::User:
        return 2;
    case Step::Pass:
        return 1;
    case Step::Retr:
        return 6;
    case Step::List:
        return 4;
    case Step::Dele:
        return 3;
    default:
        return 0;
    }
}

void OVPOPSocket::secured() {
    OVLog::AddLogEntry("ACCOUNT " + account() + ": OVPOPSocket.connectionEstablished");
    // After STLS; with OAuth2 the capabilities are asked again, as TLS may change them.
    if (!myConnection.implicitTls)
        queue({myConnection.oauth ? Step::Capa : Step::User});
}

void OVPOPSocket::connectionClosed() {
    // Once closed, no command is left to send and no reply is awaited, so a later sendNext has
    // nothing to do, and the drain clock can no longer fire.
    myDrainClock->stop();
    myQueue.clear();
    myCurrent.reset();
}

void OVPOPSocket::ConnectionLost(int code, const std::string& message) {
    // Reports the lost connection to the protocol's handler, if it still exists.
    if (const auto handler = myHandler.lock())
        handler->Disconnected(code, message);
}
