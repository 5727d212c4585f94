/*
 * Wraps a connected descriptor in a QLocalSocket, reads it in chunks of at most 64 KiB through the
 * frame reader, and hands each frame to the event handler as a remote event. Events go out as
 * framed bytes. Output is bounded: an event that would push the unsent bytes past twice the
 * largest frame closes the link. After a successful start, every end (peer disconnect, protocol
 * error, backlog or Close) goes through lost, which runs the lost handler at most once. Handlers
 * may delete the connection, so reading checks a guarded pointer after each call out.
 */
#include "link/connection.h"

#include "core/log.h"

#include <QLocalSocket>
#include <QPointer>

#include <utility>
#include <vector>

namespace {

constexpr qint64 kReadChunk = 64 * 1024;
// A peer that stops reading may hold this much of our output; beyond it the link is closed.
constexpr qint64 kMaxUnsentBytes = 2 * static_cast<qint64>(LinkWire::kMaxFrameBytes);

} // namespace

LinkConnection::LinkConnection(LinkSocketFile::Descriptor socket, std::string peerName)
    : mySocket(std::make_unique<QLocalSocket>()), myPeerName(std::move(peerName)) {
    // Qt reads ahead no further than one chunk; the frame reader bounds the rest.
    mySocket->setReadBufferSize(kReadChunk);
    const int fd = socket.release();
    if (!mySocket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        // Wrapped again only so that it closes when this block ends; the connection starts lost,
        // so isOpen is false and no handler ever runs.
        LinkSocketFile::Descriptor closing(fd);
        myLost = true;
        return;
    }
    connect(mySocket.get(), &QLocalSocket::readyRead, this, &LinkConnection::readAvailable);
    connect(mySocket.get(), &QLocalSocket::disconnected, this, &LinkConnection::lost);
}

LinkConnection::~LinkConnection() {
    // Detached first so that a disconnected signal from abort cannot reach lost while this object
    // is being destroyed.
    mySocket->disconnect(this);
    mySocket->abort();
}

void LinkConnection::setHandlers(EventHandler onEvent, LostHandler onLost) {
    myOnEvent = std::move(onEvent);
    myOnLost = std::move(onLost);
}

bool LinkConnection::isOpen() const {
    return !myLost && mySocket->state() == QLocalSocket::ConnectedState;
}

void LinkConnection::sendEventToApp(const OVRemoteEvent& event) {
    if (!isOpen())
        return;
    const std::string bytes = LinkWire::frame(LinkWire::kEventCommand, event.data());
    // Example: with one and a half frames' worth still unsent, a frame of more than half the
    // largest size pushes the total past two frames, so the link closes rather than queueing it.
    if (mySocket->bytesToWrite() + static_cast<qint64>(bytes.size()) > kMaxUnsentBytes) {
        OVLog::AddLogEntry("Closed the link with " + myPeerName + ": it has stopped reading",
                           OVException::Warning);
        Close();
        return;
    }
    mySocket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void LinkConnection::Close() {
    if (myLost)
        return;
    // lost is called here too; its flag makes any later call from the disconnected signal do
    // nothing.
    mySocket->abort();
    lost();
}

void LinkConnection::readAvailable() {
    // A handler may delete this connection; the guarded pointer then turns null and both loops
    // stop before touching members.
    QPointer<LinkConnection> alive(this);
    while (alive && !myLost && mySocket->bytesAvailable() > 0) {
        const QByteArray chunk = mySocket->read(kReadChunk);
        std::vector<LinkWire::Frame> frames;
        try {
            frames = myReader.feed(std::string_view(chunk.constData(), chunk.size()));
        } catch (const LinkWire::ProtocolError& error) {
            OVLog::AddLogEntry("Closed the link with " + myPeerName + ": " + error.what(),
                               OVException::Warning);
            Close();
            return;
        }
        for (auto& frame : frames) {
            if (!alive || myLost)
                return;
            auto event = std::make_shared<OVRemoteEvent>(std::string());
            event->takeNameFrom(std::move(frame.pairs));
            // A copy: the handler may replace the handlers while it runs.
            if (const EventHandler onEvent = myOnEvent)
                onEvent(event);
        }
    }
}

void LinkConnection::lost() {
    if (myLost)
        return;
    myLost = true;
    // The handler is moved out before it runs, so it runs at most once even if it resets the
    // handlers or destroys the connection.
    if (const LostHandler onLost = std::exchange(myOnLost, nullptr))
        onLost();
}
