// The link between two processes: link_peer on one end (it prints what it receives as JSON),
// this test or another link_peer on the other.
#include "link/controlserver.h"
#include "link/socketfile.h"
#include "link/wireformat.h"
#include "tests/link/linkfixture.h"
#include "tests/link/peer/linkpeertable.h"
#include "tests/link/peer/peerprocess.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

using LinkTest::eventOf;
using LinkTest::PeerProcess;
using LinkTest::Recorder;
using LinkTest::spinUntil;

// Same bound as PeerProcess uses, kept short for the many waits below.
constexpr int kWait = LinkTest::kPeerWait;

// lstat keeps a symbolic link from reporting its target's mode; a failed call gives 0.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

// socketExists tells when a link_peer process has bound its socket, so the next program started on
// the path will connect rather than listen.
class TwoProcesses : public ::testing::Test {
protected:
    LinkTest::SocketFolder myFolder;

    [[nodiscard]] bool socketExists() const { return QFileInfo::exists(myFolder.socketPath()); }
};

// Each order builds a new finder and link_peer in the same folder. The SIGTERM at the end must end
// link_peer cleanly, and the removal seen here confirms the link closed before the next pass.
TEST_F(TwoProcesses, EitherStartOrderMeetsOnceAndTheValueTableTravelsBothWays) {
    for (const bool peerFirst : {false, true}) {
        SCOPED_TRACE(peerFirst ? "link_peer first" : "this test first");
        OVRAIPCFinder finder(myFolder.socketPath(), "Kestrix Agent");
        Recorder here(finder);
        std::unique_ptr<PeerProcess> peer;
        if (peerFirst) {
            peer = std::make_unique<PeerProcess>(myFolder.socketPath(), "Kestrix Desktop",
                                                 QStringList{QStringLiteral("--send-table")});
            // Waiting for the file puts link_peer in the listener's place and this finder in the
            // connector's.
            ASSERT_TRUE(spinUntil([&] { return socketExists(); }, kWait));
            finder.Start();
        } else {
            finder.Start();
            peer = std::make_unique<PeerProcess>(myFolder.socketPath(), "Kestrix Desktop",
                                                 QStringList{QStringLiteral("--send-table")});
        }
        ASSERT_TRUE(
            spinUntil([&] { return here.added == 1 && peer->count("IPCAppAdded") == 1; }, kWait));
        // With --send-table, link_peer sends the table as soon as it meets this finder, so this
        // event needs no request.
        ASSERT_TRUE(spinUntil([&] { return here.received.size() == 1; }, kWait));
        LinkTest::expectValueTable(*here.received[0]);

        here.app->sendEventToApp(LinkPeerTable::event());
        ASSERT_TRUE(spinUntil([&] { return peer->received().size() == 1; }, kWait));
        // eventOf rebuilds the event from link_peer's hex-encoded JSON line, types included.
        LinkTest::expectValueTable(eventOf(peer->received()[0]));
        EXPECT_EQ(here.added, 1);
        EXPECT_EQ(peer->count("IPCAppAdded"), 1);
        ASSERT_TRUE(peer->stop(SIGTERM));
        ASSERT_TRUE(spinUntil([&] { return here.removed == 1; }, kWait));
    }
}

TEST_F(TwoProcesses, TwoFramesInOneWriteAndAFrameInOneByteWritesAllArrive) {
    PeerProcess peer(myFolder.socketPath(), "Kestrix Agent");
    // Without the rendezvous' lock, the moment between binding and listening shows.
    LinkSocketFile::Attempt attempt;
    // Connecting is retried because link_peer may have bound the path but not yet started
    // listening.
    ASSERT_TRUE(spinUntil(
        [&] {
            attempt = LinkSocketFile::connectTo(myFolder.socketPath());
            return attempt.outcome == LinkSocketFile::Outcome::Connected;
        },
        kWait));
    const int fd = attempt.socket.get();
    const auto frameOf = [](const char* name, const OVVariant& text) {
        OVRemoteEvent event(name);
        event.addNamedParameter("text", text);
        // Builds the same bytes an event frame has on the wire, so the test can split and join
        // frames by hand.
        return LinkWire::frame(LinkWire::kEventCommand, event.data());
    };
    const std::string both = frameOf("First", LinkPeerTable::awkwardText()) + frameOf("Second", "");
    ASSERT_EQ(::send(fd, both.data(), both.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(both.size()));
    ASSERT_TRUE(spinUntil([&] { return peer.received().size() == 2; }, kWait));
    // Writing one byte at a time, 200 µs apart, spreads the frame over many reads. The receiver
    // must reassemble it and neither lose nor merge frames.
    for (const char byte : frameOf("Third", LinkPeerTable::awkwardText())) {
        ASSERT_EQ(::send(fd, &byte, 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(spinUntil([&] { return peer.received().size() == 3; }, kWait));
    const auto got = peer.received();
    EXPECT_EQ(eventOf(got[0]).name(), "First");
    EXPECT_EQ(eventOf(got[0]).getNamedParameter("text"), LinkPeerTable::awkwardText());
    EXPECT_EQ(eventOf(got[1]).name(), "Second");
    EXPECT_EQ(eventOf(got[1]).getNamedParameter("text"), "");
    EXPECT_EQ(eventOf(got[2]).name(), "Third");
    EXPECT_EQ(eventOf(got[2]).getNamedParameter("text"), LinkPeerTable::awkwardText());
}

// The listener or the connector ends, politely or killed, twenty times over: the survivor
// listens, a newcomer meets it, and the socket file stays private.
TEST_F(TwoProcesses, TheSurvivorOfALostPeerMeetsTheNextNewcomer) {
    // Four combinations of which end dies and how, twenty cycles each, with fresh processes for
    // each combination.
    for (const bool killListener : {true, false}) {
        for (const int signal : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(killListener ? "listener" : "connector") + " ended by " +
                         (signal == SIGTERM ? "SIGTERM" : "SIGKILL"));
            auto listener = std::make_unique<PeerProcess>(myFolder.socketPath(), "Kestrix Agent");
            ASSERT_TRUE(spinUntil([&] { return socketExists(); }, kWait));
            auto connector = std::make_unique<PeerProcess>(myFolder.socketPath(), "Kestrix Agent");
            ASSERT_TRUE(spinUntil(
                [&] {
                    return listener->count("IPCAppAdded") == 1 &&
                           connector->count("IPCAppAdded") == 1;
                },
                kWait));
            for (int cycle = 0; cycle < 20; ++cycle) {
                SCOPED_TRACE(cycle);
                // These are references to the unique_ptrs, so assigning victim replaces that
                // process in place.
                auto& victim = killListener ? listener : connector;
                auto& survivor = killListener ? connector : listener;
                // Counts are taken before the stop, so the waits look for exactly one more removal
                // and one more addition.
                const int removed = survivor->count("IPCAppToBeRemoved");
                const int added = survivor->count("IPCAppAdded");
                ASSERT_TRUE(victim->stop(signal));
                ASSERT_TRUE(spinUntil(
                    [&] { return survivor->count("IPCAppToBeRemoved") == removed + 1; }, kWait));
                victim = std::make_unique<PeerProcess>(myFolder.socketPath(), "Kestrix Agent");
                ASSERT_TRUE(spinUntil(
                    [&] {
                        return victim->count("IPCAppAdded") == 1 &&
                               survivor->count("IPCAppAdded") == added + 1;
                    },
                    kWait));
                // The path must still hold a 0600 socket, whether the survivor reused the file or
                // bound a new one.
                EXPECT_EQ(modeOf(myFolder.socketPath()), 0600u);
                // The survivor listens now; the newcomer connected to it.
                if (killListener)
                    std::swap(listener, connector);
            }
            connector.reset();
            listener.reset();
        }
    }
}

// One process serves both the desktop socket and a control socket in the same folder. A request on
// the control link is answered only there, and the desktop peer neither receives it nor is
// dropped.
TEST_F(TwoProcesses, AControlPeerIsServedBesideTheDesktop) {
    OVRAIPCFinder agent(myFolder.socketPath(), "Kestrix Desktop");
    agent.Start();
    Recorder desktopSide(agent);
    const QString controlPath =
        QFileInfo(myFolder.socketPath()).path() + QStringLiteral("/.KestrixAgentControl");
    LinkControlServer control(controlPath, "Kestrix Control");
    control.Start();
    Recorder controlSide(control);
    PeerProcess desktop(myFolder.socketPath(), "Kestrix Agent");
    // --control makes link_peer connect straight to the control socket without a rendezvous, and
    // print IPCAppAdded itself once connected.
    PeerProcess kestrixctl(controlPath, "Kestrix Agent", {QStringLiteral("--control")});
    ASSERT_TRUE(spinUntil([&] { return desktopSide.added == 1 && controlSide.added == 1; }, kWait));
    kestrixctl.send("StatusRequest");
    ASSERT_TRUE(spinUntil([&] { return controlSide.received.size() == 1; }, kWait));
    EXPECT_EQ(controlSide.received[0]->name(), "StatusRequest");
    controlSide.app->sendEventToApp(OVRemoteEvent("StatusComplete"));
    ASSERT_TRUE(spinUntil([&] { return kestrixctl.received().size() == 1; }, kWait));
    EXPECT_EQ(eventOf(kestrixctl.received()[0]).name(), "StatusComplete");
    EXPECT_TRUE(desktop.received().empty());
    EXPECT_EQ(desktopSide.removed, 0);
}

// Both programs start with no waiting between them, twenty rounds over, and must meet every time.
TEST_F(TwoProcesses, TwoProgramsStartedAtOnceAlwaysMeet) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        PeerProcess first(myFolder.socketPath(), "Kestrix Desktop");
        PeerProcess second(myFolder.socketPath(), "Kestrix Agent");
        ASSERT_TRUE(spinUntil(
            [&] { return first.count("IPCAppAdded") == 1 && second.count("IPCAppAdded") == 1; },
            kWait));
        // SIGKILL gives neither process a chance to clean up, so each round starts over whatever
        // the last one left at the path.
        ASSERT_TRUE(first.stop(SIGKILL));
        ASSERT_TRUE(second.stop(SIGKILL));
    }
}

} // namespace
