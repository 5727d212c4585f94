#include "retrieval/pop3socket.h"

#include "core/log.h"
#include "retrieval/mailerror.h"
#include "retrieval/mailprotocol.h"
#include "retrieval/mailtexts.h"

#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string_view>

namespace {

bool offersStls(const std::string& capabilities) {
    std::size_t start = 0;
    while (start < capabilities.size()) {
        const std::size_t end = std::min(capabilities.find('\n', start), capabilities.size());
        std::string_view line = std::string_view(capabilities).substr(start, end - start);
        line = line.substr(0, line.find_first_of(" \t\r"));
        if (line.size() == 4 && std::equal(line.begin(), line.end(), "STLS", [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            }))
            return true;
        start = end + 1;
    }
    return false;
}

QTimer* singleShotClock(QObject* parent, std::function<void()> fired) {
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
    myDrainClock = singleShotClock(this, [this] { failConnection(OVMailError::Timeout, ""); });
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
    if (!myCurrent || myCurrent->step != Step::Retr || myDiscarding)
        return;
    myDiscarding = true;
    myDrainClock->start(myConnection.timing.drainTimeout());
}

void OVPOPSocket::queue(Command command) {
    if (!mySocket)
        return; // closed: whoever waits learnt it from Disconnected
    myQueue.push_back(command);
    sendNext();
}

void OVPOPSocket::sendNext() {
    if (!mySocket || myCurrent || myQueue.empty())
        return;
    const Command command = myQueue.front();
    myQueue.pop_front();
    static const char* const words[] = {"",     "CAPA",  "STLS",  "USER ", "PASS ", "LIST",
                                        "UIDL", "RETR ", "DELE ", "NOOP",  "QUIT"};
    std::string line = words[static_cast<int>(command.step)];
    if (command.step == Step::User)
        line += myConnection.user;
    else if (command.step == Step::Pass)
        line += myConnection.password;
    else if (command.step == Step::Retr || command.step == Step::Dele)
        line += std::to_string(command.number);
    const bool multiLine = command.step == Step::Capa || command.step == Step::Retr;
    myReader.expect(command.step == Step::List   ? OVPop3Reader::Kind::List
                    : command.step == Step::Uidl ? OVPop3Reader::Kind::Uidl
                    : multiLine                  ? OVPop3Reader::Kind::MultiLine
                                                 : OVPop3Reader::Kind::Status,
                    command.step == Step::Retr ? command.limit : OVPop3Reader::kMaxMessage);
    myCurrent = command;
    trace(command.step == Step::Pass ? "PASS ********" : line);
    mySocket->write((line + "\r\n").c_str());
}

void OVPOPSocket::bytesArrived() {
    try {
        myReader.feed(mySocket->readAll().toStdString());
        while (myCurrent && mySocket) {
            auto reply = myReader.next();
            if (!reply)
                break;
            const Command command = *std::exchange(myCurrent, std::nullopt);
            handle(command, *reply);
        }
    } catch (const OVPop3ProtocolError& error) {
        failConnection(OVMailError::ProtocolViolation,
                       "The server broke the rules of POP3: " + std::string(error.what()) + ".");
        return;
    }
    if (!mySocket)
        return;
    if (myCurrent && myCurrent->step == Step::Retr && !myDiscarding) {
        if (const auto handler = myHandler.lock())
            handler->SendProgress(double(myReader.bodyBytes()), 0);
    }
    sendNext();
}

void OVPOPSocket::handle(const Command& command, const OVPop3Reply& reply) {
    if (command.step == Step::Retr && myDiscarding) {
        myDiscarding = false;
        myDrainClock->stop();
        return;
    }
    if (!reply.ok) {
        reportServerError(command, reply);
        return;
    }
    switch (command.step) {
    case Step::Greeting:
        queue({myConnection.implicitTls ? Step::User : Step::Capa});
        break;
    case Step::Capa:
        afterCapabilities(reply);
        break;
    case Step::Stls:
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
    if (!handler || !pop)
        return;
    switch (command.step) {
    case Step::Pass:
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
    if (reply.ok && offersStls(reply.body)) {
        queue({Step::Stls});
        return;
    }
    OVLog::AddLogEntry("ACCOUNT " + account() +
                           ": the server offers no STLS; logging in over a plain connection.",
                       OVException::Warning);
    queue({Step::User});
}

void OVPOPSocket::reportServerError(const Command& command, const OVPop3Reply& reply) {
    if (command.step == Step::Quit)
        myClosing = true;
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
    if (!myConnection.implicitTls)
        queue({Step::User}); // after STLS
}

void OVPOPSocket::connectionClosed() {
    myDrainClock->stop();
    myQueue.clear();
    myCurrent.reset();
}

void OVPOPSocket::ConnectionLost(int code, const std::string& message) {
    if (const auto handler = myHandler.lock())
        handler->Disconnected(code, message);
}
