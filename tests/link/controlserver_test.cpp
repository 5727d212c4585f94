// The control socket: several peers of this user at once beside the desktop's link, a limit on
// their number, and connections from another user closed before anything of them is read.
#include "link/connection.h"
#include "link/controlserver.h"
#include "link/ipcsocket.h"
#include "tests/link/linkfixture.h"
#include "tests/support/debugmode.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using LinkTest::Recorder;
using LinkTest::spinUntil;

// Tests the control socket server that runs beside the rendezvous finders of the desktop's link.
// Client wraps a LinkConnection opened on a socket path and records the events received and
// whether the connection was lost. connectClient returns null when the connect attempt fails. The
// fixture places the control socket as .KestrixAgentControl beside the rendezvous socket. The
// tests cover the peer limit, a second server on the same path, and, as root, a connection from
// another user.
struct Client {
    std::unique_ptr<LinkConnection> connection;
    std::vector<OVRemoteEventPtr> received;
    bool lost = false;
};

std::unique_ptr<Client> connectClient(const QString& path) {
    auto attempt = LinkSocketFile::connectTo(path);
    if (attempt.outcome != LinkSocketFile::Outcome::Connected)
        return nullptr;
    auto client = std::make_unique<Client>();
    client->connection = std::make_unique<LinkConnection>(std::move(attempt.socket), "agent");
    // The handlers capture the plain pointer. The connection that stores them is owned by the same
    // Client.
    Client* raw = client.get();
    client->connection->setHandlers(
        [raw](const OVRemoteEventPtr& e) { raw->received.push_back(e); },
        [raw] { raw->lost = true; });
    return client;
}

class ControlSocket : public ::testing::Test {
protected:
    LinkTest::SocketFolder myFolder;
    KestrixTest::DebugMode myDebug;
    KestrixTest::LogCapture myLog;

    [[nodiscard]] QString controlPath() const {
        return QFileInfo(myFolder.socketPath()).path() + QStringLiteral("/.KestrixAgentControl");
    }
};

TEST_F(ControlSocket, EightPeersAreServedBesideTheDesktopAndTheNinthIsClosed) {
    // Two finders on the rendezvous path form the desktop's link. This lets the test show the
    // control server leaves that link alone.
    OVRAIPCFinder agent(myFolder.socketPath(), "Kestrix Desktop");
    agent.Start();
    OVRAIPCFinder desktop(myFolder.socketPath(), "Kestrix Agent");
    desktop.Start();
    LinkControlServer control(controlPath(), "Kestrix Control");
    control.Start();
    ASSERT_TRUE(control.isListening());
    Recorder desktopSide(agent);
    Recorder controlSide(control);
    // The control peers are only opened once the link's one peer is in place.
    ASSERT_TRUE(spinUntil([&] { return desktopSide.added == 1; }));

    std::vector<std::unique_ptr<Client>> clients;
    // Each connection is awaited before the next one, so the count rises one step at a time up to
    // kMaxPeers.
    for (std::size_t i = 0; i < LinkControlServer::kMaxPeers; ++i) {
        clients.push_back(connectClient(controlPath()));
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(spinUntil([&] { return control.Apps().size() == i + 1; }));
    }
    // The ninth connects at socket level, but the server closes it and logs the limit once. The
    // server's peer count stays at the maximum.
    auto ninth = connectClient(controlPath());
    ASSERT_TRUE(ninth);
    ASSERT_TRUE(spinUntil([&] { return ninth->lost; }));
    EXPECT_EQ(myLog.count("8 programs are connected already"), 1);
    EXPECT_EQ(control.Apps().size(), LinkControlServer::kMaxPeers);

    // Each peer has its own conversation; the desktop's link is untouched.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        OVRemoteEvent request("StatusRequest");
        // Each request carries its client's index. Each peer sends one request and gets one reply
        // on its own connection.
        request.addNamedParameter("client", static_cast<int>(i));
        clients[i]->connection->sendEventToApp(request);
    }
    ASSERT_TRUE(spinUntil([&] { return controlSide.received.size() == clients.size(); }));
    for (const auto& app : control.Apps())
        app->sendEventToApp(OVRemoteEvent("StatusComplete"));
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->received.size() == 1; });
    }));
    // The rendezvous link saw no peer added or removed by any of this.
    EXPECT_EQ(desktopSide.added, 1);
    EXPECT_EQ(desktopSide.removed, 0);

    // A place comes free when a peer leaves.
    clients.front().reset();
    ASSERT_TRUE(
        spinUntil([&] { return control.Apps().size() == LinkControlServer::kMaxPeers - 1; }));
    auto another = connectClient(controlPath());
    ASSERT_TRUE(spinUntil([&] { return control.Apps().size() == LinkControlServer::kMaxPeers; }));
    EXPECT_FALSE(another->lost);
}

TEST_F(ControlSocket, ASecondServerOnTheSamePathStaysClosed) {
    LinkControlServer first(controlPath(), "Kestrix Control");
    first.Start();
    LinkControlServer second(controlPath(), "Kestrix Control");
    second.Start();
    EXPECT_TRUE(first.isListening());
    // The second server does not listen while the first holds the path, and it logs once that
    // another program serves it.
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(myLog.count("another program serves"), 1);
}

// As root: a client running as "nobody", let in by loosened modes, is closed before any of its
// bytes are read, for the rendezvous and for the control socket alike.
TEST_F(ControlSocket, AnotherUsersClientIsClosedBeforeAnythingIsRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // 65534 is the uid whose appearance in the log the test expects.
    constexpr uid_t kNobody = 65534;
    OVRAIPCFinder agent(myFolder.socketPath(), "Kestrix Desktop");
    agent.Start();
    LinkControlServer control(controlPath(), "Kestrix Control");
    control.Start();
    Recorder agentSide(agent);
    Recorder controlSide(control);
    // Both folders and each socket are opened up so that uid 65534 can reach and connect.
    // Otherwise the connection would fail on permissions, before the server's own check.
    for (const QString& folder : {myFolder.path(), QFileInfo(myFolder.socketPath()).path()})
        ::chmod(QFile::encodeName(folder).constData(), 0755);

    for (const QString& path : {myFolder.socketPath(), controlPath()}) {
        SCOPED_TRACE(path.toStdString());
        ::chmod(QFile::encodeName(path).constData(), 0666);
        myLog.clear();
        const QByteArray name = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            // Only system calls from here on: the child of a threaded process.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(4);
            // Bytes are sent so that the server would have something to read if it read at all.
            const char frame[] = "112168:\n-OV.\n";
            (void)::send(fd, frame, sizeof frame - 1, MSG_NOSIGNAL);
            char byte = 0;
            // Closed with our bytes unread: the end of the stream or a reset.
            const ssize_t got = ::recv(fd, &byte, 1, 0);
            ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 5);
        }
        int status = -1;
        // This polls with WNOHANG instead of blocking, because the servers that must close the
        // child's connection live in this process.
        ASSERT_TRUE(spinUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no setuid, 4: no connect, 5: not closed";
        // Each socket logs the refused user exactly once. On failure, the full log is printed.
        EXPECT_EQ(myLog.count("from user 65534"), 1) << ::testing::PrintToString(myLog.messages());
    }
    // Neither server added a peer for the refused connections.
    EXPECT_EQ(agentSide.added, 0);
    EXPECT_EQ(controlSide.added, 0);
}

} // namespace
