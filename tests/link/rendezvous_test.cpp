// The rendezvous inside one process: two finders on one path meet, events travel both ways,
// the socket file's rules hold, and hostile clients are closed without harm.
#include "link/connection.h"
#include "link/ipcsocket.h"
#include "link/socketfile.h"
#include "link/wireformat.h"
#include "tests/link/linkfixture.h"
#include "tests/link/peer/linkpeertable.h"
#include "tests/support/debugmode.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using LinkTest::Recorder;
using LinkTest::spinUntil;

// Uses lstat so a symbolic link reports its own mode, not its target's, and masks off everything
// but the permission bits; a socket file created as 0600 gives 0600u. If lstat fails, the zeroed
// struct makes the result 0, which fails any mode comparison.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

// Sends bytes without raising SIGPIPE; false once the other end has closed.
bool sendAll(int fd, std::string_view bytes) {
    // A stream send may take only part of the bytes, so the loop drops what was sent and retries
    // until none are left.
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // With MSG_NOSIGNAL, a peer that has closed shows up as an error return rather than a
        // SIGPIPE that would end the test process.
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Whether the other end closed the socket: a read gives 0 or an error other than "wait".
bool closedByPeer(int fd) {
    char byte = 0;
    // MSG_DONTWAIT keeps the check from blocking inside spinUntil. A byte that does arrive (got ==
    // 1) counts as still open, and EAGAIN means open with nothing to read yet.
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN);
}

// A local broadcaster under a name, as the models and the account watcher are.
class NamedSource : public OVBroadcasterInterface {
public:
    // The name returned by getBroadcasterName is what a forwarded event carries as "broadcaster"
    // on the far side.
    explicit NamedSource(std::string name) : myName(std::move(name)) {}
    // Stops broadcasting before the object goes, so no listener is left registered on a destroyed
    // source.
    ~NamedSource() override { OVEventGlobals::stopBroadcasting(this, false); }
    [[nodiscard]] std::string getBroadcasterName() const override { return myName; }

private:
    std::string myName;
};

// Each test gets its own socket folder, debug mode and captured log. The tests count log lines, so
// they often clear the capture before the step they check.
class Rendezvous : public ::testing::Test {
protected:
    LinkTest::SocketFolder myFolder;
    KestrixTest::DebugMode myDebug;
    KestrixTest::LogCapture myLog;

    // The second argument names the peer this finder expects to meet; it becomes the remote app's
    // name on this side. Start is called at once: the first finder on a path listens and a later
    // one connects.
    std::unique_ptr<OVRAIPCFinder> started(const char* peerName) {
        auto finder = std::make_unique<OVRAIPCFinder>(myFolder.socketPath(), peerName);
        finder->Start();
        return finder;
    }

    // The agent's and the desktop's finders, met; the desktop's peer listens to the source.
    struct Pair {
        std::unique_ptr<OVRAIPCFinder> agent;
        std::unique_ptr<Recorder> agentSide;
        std::unique_ptr<OVRAIPCFinder> desktop;
        std::unique_ptr<Recorder> desktopSide;
    };
    // The agent starts first, so it is the listener, and the desktop connects to it. If the
    // meeting times out, the EXPECT records a failure but the pair is still returned;
    // desktopSide->app is then null, so the source is not wired. Once wired, the source's events
    // are sent through the desktop's peer to the agent.
    Pair metPair(NamedSource& source) {
        Pair pair;
        pair.agent = started("Kestrix Desktop");
        pair.agentSide = std::make_unique<Recorder>(*pair.agent);
        pair.desktop = started("Kestrix Agent");
        pair.desktopSide = std::make_unique<Recorder>(*pair.desktop);
        EXPECT_TRUE(
            spinUntil([&] { return pair.agentSide->added == 1 && pair.desktopSide->added == 1; }));
        if (pair.desktopSide->app)
            OVEventGlobals::ListenTo(pair.desktopSide->app.get(), &source);
        return pair;
    }
};

// The first finder must be listening, with a 0600 socket in a 0700 folder. Each side sends the
// table once and must receive exactly one event, and neither side may be announced a second time.
TEST_F(Rendezvous, TwoFindersMeetOnceAndTheValueTableTravelsBothWays) {
    auto agent = started("Kestrix Desktop");
    Recorder agentSide(*agent);
    ASSERT_TRUE(agent->socket()->isListening());
    EXPECT_EQ(modeOf(myFolder.socketPath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(myFolder.socketPath()).path()), 0700u);

    auto desktop = started("Kestrix Agent");
    Recorder desktopSide(*desktop);
    ASSERT_TRUE(spinUntil([&] { return agentSide.added == 1 && desktopSide.added == 1; }));
    EXPECT_FALSE(desktop->socket()->isListening());
    // The agent's remote app takes the name the agent was started with, and a local peer's address
    // is "This computer".
    EXPECT_EQ(agentSide.app->name(), "Kestrix Desktop");
    EXPECT_EQ(agentSide.app->Address(), "This computer");

    agentSide.app->sendEventToApp(LinkPeerTable::event());
    desktopSide.app->sendEventToApp(LinkPeerTable::event());
    ASSERT_TRUE(spinUntil(
        [&] { return agentSide.received.size() == 1 && desktopSide.received.size() == 1; }));
    LinkTest::expectValueTable(*agentSide.received[0]);
    LinkTest::expectValueTable(*desktopSide.received[0]);
    EXPECT_EQ(agentSide.added, 1);
    EXPECT_EQ(desktopSide.added, 1);
}

// The late Recorder is told of the already connected peer while it is being constructed: its count
// is 1 with no event loop run in between.
TEST_F(Rendezvous, ALateListenerHearsOfTheConnectedPeerAtOnce) {
    auto agent = started("Kestrix Desktop");
    auto desktop = started("Kestrix Agent");
    Recorder early(*desktop);
    ASSERT_TRUE(spinUntil([&] { return early.added == 1; }));
    Recorder late(*desktop);
    EXPECT_EQ(late.added, 1);
    EXPECT_EQ(late.app, desktop->RemoteApp());
}

// A local event forwarded to the peer carries "broadcaster"; the hook's additions stay off the
// event that other listeners share.
TEST_F(Rendezvous, ForwardedEventsCarryTheirBroadcasterAndLeaveTheOriginalAlone) {
    // The object parameter does not travel, as the value table's "object" row also shows. The
    // "broadcaster" parameter is added only to the copy that is sent, never to the shared event.
    NamedSource source("Accounts");
    const Pair pair = metPair(source);
    Recorder& agentSide = *pair.agentSide;
    auto event = std::make_shared<OVEvent>("RecordChanged");
    event->addNamedParameter("recordID", 12);
    event->addNamedParameter("record", std::make_shared<OVObject>());
    OVEventGlobals::broadcastEvent(&source, event);
    ASSERT_TRUE(spinUntil([&] { return agentSide.received.size() == 1; }));
    const OVEvent& got = *agentSide.received[0];
    EXPECT_EQ(got.name(), "RecordChanged");
    EXPECT_EQ(got.getNamedParameter("recordID"), 12);
    EXPECT_EQ(got.getNamedParameter("broadcaster"), "Accounts");
    EXPECT_FALSE(got.hasNamedParameter("record"));
    EXPECT_FALSE(event->hasNamedParameter("broadcaster"));
}

// The thread is joined before the loop spins, so all 50 events are broadcast first. They must then
// arrive in the order they were sent.
TEST_F(Rendezvous, EventsOfABroadcasterOnAnotherThreadReachThePeer) {
    NamedSource source("watcher");
    const Pair pair = metPair(source);
    Recorder& agentSide = *pair.agentSide;
    std::thread session([&] {
        for (int i = 0; i < 50; ++i) {
            auto event = std::make_shared<OVEvent>("dataReceivedChanged");
            event->addNamedParameter("dataReceived", i);
            OVEventGlobals::broadcastEvent(&source, event);
        }
    });
    session.join();
    ASSERT_TRUE(spinUntil([&] { return agentSide.received.size() == 50; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(
            agentSide.received[static_cast<std::size_t>(i)]->getNamedParameter("dataReceived"), i);
}

// "first" listens and "second" connects. When first is destroyed, second must report the loss
// once, take over the path with a 0600 socket, and then meet third as its second peer.
TEST_F(Rendezvous, TheConnectorTakesOverWhenTheListenerGoesAndANewcomerMeetsIt) {
    auto first = started("Kestrix Agent");
    auto second = started("Kestrix Agent");
    Recorder secondSide(*second);
    ASSERT_TRUE(spinUntil([&] { return secondSide.added == 1; }));
    first.reset();
    ASSERT_TRUE(
        spinUntil([&] { return secondSide.removed == 1 && second->socket()->isListening(); }));
    EXPECT_EQ(myLog.count("lost connection with remote app Kestrix Agent"), 1);
    EXPECT_EQ(modeOf(myFolder.socketPath()), 0600u);

    auto third = started("Kestrix Agent");
    Recorder thirdSide(*third);
    ASSERT_TRUE(spinUntil([&] { return secondSide.added == 2 && thirdSide.added == 1; }));
}

TEST_F(Rendezvous, AStaleSocketIsReplacedButALinkOrAFileIsLeftUntouched) {
    {
        // A socket bound and never listened on, as a crashed program leaves it.
        LinkSocketFile::prepareFolder(myFolder.socketPath());
        // Binding creates the socket file, and closing without unlinking leaves it behind.
        // Connecting to it is refused, which is how the finder recognises it as stale and replaces
        // it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(myFolder.socketPath());
        // No terminating NUL is copied; it comes from the zeroed sockaddr_un. The SocketFolder
        // path is short enough to fit.
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    {
        auto finder = started("Kestrix Agent");
        EXPECT_TRUE(finder->socket()->isListening());
    }
    EXPECT_FALSE(QFileInfo::exists(myFolder.socketPath())) << "removed when the listener went";

    const QString target = myFolder.path() + QStringLiteral("/target");
    KestrixTest::writeFile(target, "keep");
    // Each pass removes what the previous one left, then puts a symlink or a plain file at the
    // socket path. The finder must not listen and must leave the file, and the link's target, as
    // they were.
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a symbolic link" : "a plain file");
        QFile::remove(myFolder.socketPath());
        if (link)
            ASSERT_TRUE(QFile::link(target, myFolder.socketPath()));
        else
            KestrixTest::writeFile(myFolder.socketPath(), "file");
        // Cleared so the count covers only this finder's start.
        myLog.clear();
        auto finder = started("Kestrix Agent");
        EXPECT_FALSE(finder->socket()->isListening());
        EXPECT_EQ(myLog.count("left untouched"), 1);
        EXPECT_EQ(QFileInfo(myFolder.socketPath()).isSymLink(), link);
        EXPECT_EQ(KestrixTest::readFile(target), "keep");
    }
}

// The socket path is more than 107 bytes long: 120 characters plus the folder, over the 108-byte
// sun_path with its NUL. Start must fail with one log line, before creating any folder.
TEST_F(Rendezvous, APathTooLongForASocketIsAClearError) {
    const QString longPath = myFolder.path() + QLatin1Char('/') + QString(120, QLatin1Char('x')) +
                             QStringLiteral("/.KestrixClientAgent");
    OVRAIPCFinder finder(longPath, "Kestrix Agent");
    finder.Start();
    EXPECT_FALSE(finder.socket()->isListening());
    ASSERT_EQ(myLog.count("the system allows at most 107"), 1)
        << ::testing::PrintToString(myLog.messages());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(longPath).path())) << "nothing is created";
}

// The link folder already exists with mode 0777. The finder must narrow it to 0700 and still
// listen.
TEST_F(Rendezvous, AWideFolderOfOurOwnIsNarrowedToTheUser) {
    const QString folder = QFileInfo(myFolder.socketPath()).path();
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    auto finder = started("Kestrix Agent");
    EXPECT_TRUE(finder->socket()->isListening());
    EXPECT_EQ(modeOf(folder), 0700u);
}

// Each hostile stream is closed with one log line and leaves the listener able to meet a proper
// peer afterwards.
TEST_F(Rendezvous, HostileClientsAreClosedWithOneLogLineEach) {
    // Each case is written raw on its own connection to a single listener. After every case the
    // listener must close that client with one log line and stay usable.
    const std::string terminator(LinkWire::kTerminator);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"17 MiB without a terminator",
         std::string("112168:\x08\x00\xff\xff\xf0", 12) + std::string(17 * 1024 * 1024, 'x')},
        {"a length of 0x7FFFFFFF", std::string("112168:\x08\x7f\xff\xff\xff", 12)},
        {"an unknown command", "99:" + terminator},
        {"garbage", "\x16\x03\x01 hello there"},
        {"a stray line feed", "112168:\n\n"},
    };
    // The same listener serves every case, and a proper peer meets it at the end.
    auto listener = started("Kestrix Desktop");
    Recorder listenerSide(*listener);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        myLog.clear();
        auto attempt = LinkSocketFile::connectTo(myFolder.socketPath());
        ASSERT_EQ(attempt.outcome, LinkSocketFile::Outcome::Connected);
        const int fd = attempt.socket.get();
        std::atomic<bool> writing{true};
        // Sending runs on its own thread because the 17 MiB case blocks once the socket buffer
        // fills. The main thread must keep the event loop running so the listener can read and
        // close. The shutdown afterwards makes a still-blocked send fail, so the join returns.
        std::thread writer([&] {
            (void)sendAll(fd, c.bytes);
            writing = false;
        });
        // The longer bound leaves time for the 17 MiB case.
        const bool closed = spinUntil([&] { return closedByPeer(fd); }, 20000);
        ::shutdown(fd, SHUT_RDWR);
        writer.join();
        EXPECT_TRUE(closed);
        EXPECT_EQ(myLog.count("Closed the link with Kestrix Desktop"), 1)
            << ::testing::PrintToString(myLog.messages());
        // Waits until every announced client has also been removed, so the next case starts with
        // no peer connected.
        ASSERT_TRUE(spinUntil([&] { return listenerSide.removed == listenerSide.added; }));
    }
    auto proper = started("Kestrix Agent");
    Recorder properSide(*proper);
    ASSERT_TRUE(spinUntil([&] { return properSide.added == 1; }));
    properSide.app->sendEventToApp(OVRemoteEvent("Ping"));
    ASSERT_TRUE(spinUntil([&] { return listenerSide.received.size() == 1; }));
    // Shows the listener still handles normal traffic after all the hostile clients.
    EXPECT_EQ(myLog.count("Ping from This computer"), 1);
}

TEST_F(Rendezvous, APeerThatStopsReadingIsClosedBeforeOurOutputGrowsWithoutBound) {
    auto listener = started("Kestrix Desktop");
    Recorder listenerSide(*listener);
    auto attempt = LinkSocketFile::connectTo(myFolder.socketPath());
    ASSERT_EQ(attempt.outcome, LinkSocketFile::Outcome::Connected);
    ASSERT_TRUE(spinUntil([&] { return listenerSide.added == 1; }));
    OVRemoteEvent large("Large");
    large.addNamedParameter("text", std::string(1024 * 1024, 'x'));
    // Holds its own reference because the Recorder resets app when the peer is removed, and the
    // loop still sends through it.
    const auto app = listenerSide.app;
    // The raw client never reads. Up to 40 events of 1 MiB each are sent, stopping as soon as the
    // listener drops the peer, so the output backlog must trip the close well before 40 MiB.
    for (int i = 0; i < 40 && listenerSide.removed == 0; ++i)
        app->sendEventToApp(large);
    EXPECT_EQ(listenerSide.removed, 1);
    EXPECT_EQ(myLog.count("it has stopped reading"), 1);
}

// While one peer is connected, any further connection is closed with one log line. The peer
// already met is neither announced again nor removed.
TEST_F(Rendezvous, ASecondConnectionIsClosedWhileAPeerIsConnected) {
    auto listener = started("Kestrix Desktop");
    Recorder listenerSide(*listener);
    auto peer = started("Kestrix Agent");
    ASSERT_TRUE(spinUntil([&] { return listenerSide.added == 1; }));
    auto extra = LinkSocketFile::connectTo(myFolder.socketPath());
    ASSERT_EQ(extra.outcome, LinkSocketFile::Outcome::Connected);
    ASSERT_TRUE(spinUntil([&] { return closedByPeer(extra.socket.get()); }));
    EXPECT_EQ(myLog.count("Closed a further connection"), 1);
    EXPECT_EQ(listenerSide.added, 1);
    EXPECT_EQ(listenerSide.removed, 0);
}

} // namespace
