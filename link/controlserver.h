// Link layer: a socket on which a program serves several peers of the same user at once (the
// agent's control socket, which kestrixctl uses beside a connected desktop). Only the serving
// program listens there; each peer gets its own peer object, announced like the finder's, and
// a connection beyond the limit is closed with one log line. Main thread only.
#pragma once

#include "link/ipcfinder.h"
#include "link/socketfile.h"

#include <QObject>

#include <cstddef>
#include <memory>
#include <vector>

class LinkConnection;
class LinkListener;

class LinkControlServer : public OVRAIPCFinder {
public:
    static constexpr std::size_t kMaxPeers = 8;

    LinkControlServer(QString socketPath, std::string peerName);
    ~LinkControlServer() override;

    // Listens on the path; an error is logged and leaves the server closed.
    void Start() override;
    [[nodiscard]] bool isListening() const noexcept { return myListener != nullptr; }

private:
    void accepted(LinkSocketFile::Descriptor socket);

    QObject myConnections; // parent of every open connection
    std::unique_ptr<LinkListener> myListener;
};
