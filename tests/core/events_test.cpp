/*
 * Exercises the event registry in OVEventGlobals through two test doubles. NamedBroadcaster sends
 * events by name and can greet each listener as it is added; Recorder logs the names it receives
 * and can throw on demand. The tests cover duplicate attachment, broadcasters that were never
 * registered, orphans that rejoin a new broadcaster of the same name, errors thrown in handlers,
 * listeners that leave or destroy themselves during delivery, and use from several threads at
 * once. Each double detaches itself from the registry in its destructor.
 */
#include "core/events.h"
#include "core/log.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A broadcaster whose name is set at construction. The empty default leaves it without a name,
// which BroadcasterWithoutNameLeavesNoOrphans relies on.
class NamedBroadcaster : public OVBroadcasterInterface {
public:
    explicit NamedBroadcaster(std::string name = {}) : myName(std::move(name)) {}
    // Passes myRememberOrphans, so each test chooses whether this broadcaster's listeners are kept
    // as orphans when it goes away.
    ~NamedBroadcaster() override { OVEventGlobals::stopBroadcasting(this, myRememberOrphans); }

    // Counts each announcement. With greetNewcomers set, it sends Hello to the new listener alone
    // by passing that listener as the third argument of broadcastEvent.
    void listenerAdded(OVListenerInterface* listener) override {
        ++addedCalls;
        if (greetNewcomers)
            OVEventGlobals::broadcastEvent(this, std::make_shared<OVEvent>("Hello"), listener);
    }
    [[nodiscard]] std::string getBroadcasterName() const override { return myName; }
    void send(const std::string& name) {
        OVEventGlobals::broadcastEvent(this, std::make_shared<OVEvent>(name));
    }

    // Atomic, so listenerAdded may bump it from whichever thread attaches a listener.
    std::atomic<int> addedCalls{0};
    bool greetNewcomers = false;
    bool myRememberOrphans = false;

private:
    std::string myName;
};

// Records event names under a lock, because deliveries can come from other threads. When failWith
// holds text, the handler throws it after recording, so the failing delivery still shows in
// names().
class Recorder : public OVListenerInterface {
public:
    ~Recorder() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
        std::lock_guard guard(myLock);
        myNames.push_back(event->name());
        if (failWith)
            throw OVException(*failWith);
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::lock_guard guard(myLock);
        return myNames;
    }
    std::optional<std::string> failWith;

private:
    mutable std::mutex myLock;
    std::vector<std::string> myNames;
};

// Parameter names match regardless of letter case. A parameter added with a null value counts as
// present, while a missing one reads as null but is not present.
TEST(OVEvent, NamedParametersTellAbsentFromNull) {
    OVEvent untitled;
    EXPECT_EQ(untitled.name(), "UntitledEvent");
    OVEvent event("Saved");
    event.addNamedParameter("recordID", 7);
    event.addNamedParameter("Nothing", OVVariant());
    EXPECT_EQ(event.getNamedParameter("RECORDID").toInt(), 7);
    EXPECT_TRUE(event.getNamedParameter("absent").isNull());
    EXPECT_FALSE(event.hasNamedParameter("absent"));
    EXPECT_TRUE(event.hasNamedParameter("nothing"));
}

// Attaching the same listener twice calls listenerAdded each time, yet each event is delivered
// only once.
TEST(OVEventGlobals, SecondAttachmentDeliversOnceButAnnouncesTwice) {
    NamedBroadcaster broadcaster;
    Recorder listener;
    OVEventGlobals::ListenTo(&listener, &broadcaster);
    OVEventGlobals::ListenTo(&listener, &broadcaster);
    broadcaster.send("Ping");
    EXPECT_EQ(listener.names(), std::vector<std::string>{"Ping"});
    EXPECT_EQ(broadcaster.addedCalls, 2);
    OVEventGlobals::ListenTo(&listener, nullptr); // nothing happens
}

// Sending from a broadcaster that nobody listened to neither throws nor registers it, so it has no
// group.
TEST(OVEventGlobals, UnregisteredBroadcasterReachesNobody) {
    NamedBroadcaster broadcaster;
    EXPECT_NO_THROW(broadcaster.send("Ping"));
    EXPECT_FALSE(OVEventGlobals::isBroadcasting(&broadcaster));
    EXPECT_EQ(OVEventGlobals::getBroadcastersGroup(&broadcaster), nullptr);
}

// When a named broadcaster that remembers orphans goes away, its listeners are kept as orphans. A
// new broadcaster whose name differs only in letter case takes them over on startBroadcasting,
// announcing each one (two listenerAdded calls) and greeting each with Hello before the first
// Ping. The listener that called stopListening while orphaned is taken over too.
TEST(OVEventGlobals, OrphansFollowANewBroadcasterOfTheSameNameInAnyCase) {
    Recorder first, second;
    {
        NamedBroadcaster old("Mailbox");
        old.myRememberOrphans = true;
        OVEventGlobals::ListenTo(&first, &old);
        OVEventGlobals::ListenTo(&second, &old);
    }
    EXPECT_TRUE(OVEventGlobals::isOrphan(&first));

    // stopListening does not forget an orphan.
    OVEventGlobals::stopListening(&second);
    NamedBroadcaster renewed("MAILBOX");
    renewed.greetNewcomers = true;
    OVEventGlobals::startBroadcasting(&renewed);
    EXPECT_EQ(renewed.addedCalls, 2);
    EXPECT_FALSE(OVEventGlobals::isOrphan(&first));
    renewed.send("Ping");
    EXPECT_EQ(first.names(), (std::vector<std::string>{"Hello", "Ping"}));
    EXPECT_EQ(second.names(), (std::vector<std::string>{"Hello", "Ping"}));
}

// With an empty name there is nothing to match a later broadcaster against, so no orphan is kept,
// even when one is asked for.
TEST(OVEventGlobals, BroadcasterWithoutNameLeavesNoOrphans) {
    Recorder listener;
    {
        NamedBroadcaster anonymous;
        anonymous.myRememberOrphans = true;
        OVEventGlobals::ListenTo(&listener, &anonymous);
    }
    EXPECT_FALSE(OVEventGlobals::isOrphan(&listener));
}

// The exception from one listener is caught and logged once per event, which gives two lines for
// two sends, and delivery goes on to the next listener.
TEST(OVEventGlobals, FailingListenerIsLoggedAndOthersStillHear) {
    KestrixTest::LogCapture log;
    NamedBroadcaster broadcaster;
    Recorder failing, healthy;
    failing.failWith = "listener broke";
    OVEventGlobals::ListenTo(&failing, &broadcaster);
    OVEventGlobals::ListenTo(&healthy, &broadcaster);
    broadcaster.send("One");
    broadcaster.send("Two");
    EXPECT_EQ(healthy.names(), (std::vector<std::string>{"One", "Two"}));
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "There was a Unknown error in OVListenerGroup.broadcastEvent Listener: 0. listener broke");
}

// An exception thrown while a newcomer is greeted inside ListenTo is not swallowed. It reaches the
// caller with a trail of locations, innermost first, from the single-listener broadcast out to
// AddListener.
TEST(OVEventGlobals, ErrorInListenerAddedReachesTheCallerWithItsTrail) {
    NamedBroadcaster broadcaster;
    broadcaster.greetNewcomers = true;
    Recorder listener;
    listener.failWith = "cannot greet";
    try {
        OVEventGlobals::ListenTo(&listener, &broadcaster);
        FAIL() << "the error should propagate";
    } catch (const OVException& e) {
        EXPECT_EQ(e.stack(),
                  (std::vector<std::string>{"OVListenerGroup.broadcastEvent to one listener",
                                            "global:broadcastEvent", "global:AddListener"}));
    }
}

// A listener that detaches in its own handler shifts the later listeners down by one. The next
// listener in order misses that event, and the one after it still gets it. On the following send
// the leaver hears nothing, and the listener that was skipped is reached.
TEST(OVEventGlobals, ListenerLeavingDuringDeliveryShiftsTheOthers) {
    NamedBroadcaster broadcaster;
    struct Leaver : Recorder {
        void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* b) override {
            Recorder::handleOVEvent(event, b);
            OVEventGlobals::stopListening(this);
        }
    } leaver;
    Recorder skipped, reached;
    OVEventGlobals::ListenTo(&leaver, &broadcaster);
    OVEventGlobals::ListenTo(&skipped, &broadcaster);
    OVEventGlobals::ListenTo(&reached, &broadcaster);
    broadcaster.send("Once");
    EXPECT_TRUE(skipped.names().empty());
    EXPECT_EQ(reached.names().size(), 1u);
    broadcaster.send("Again");
    EXPECT_EQ(leaver.names().size(), 1u);
    EXPECT_EQ(skipped.names().size(), 1u);
}

// A listener may destroy itself inside its own handler (a window that closes when its record
// is deleted), whether the event came to the whole group or to it alone; nothing of it is
// touched afterwards. Run under AddressSanitizer, a use after free fails it.
TEST(OVEventGlobals, ListenerMayDestroyItselfInsideItsHandler) {
    // The listener holds a reference to its own owning pointer, so resetting that pointer in the
    // handler deletes the object while its handleOVEvent is still running.
    struct SelfDestroying : Recorder {
        explicit SelfDestroying(std::unique_ptr<SelfDestroying>& owner) : myOwner(owner) {}
        void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* from) override {
            Recorder::handleOVEvent(event, from);
            myOwner.reset();
        }
        std::unique_ptr<SelfDestroying>& myOwner;
    };
    // With toItAlone false, the Close event sent to the whole group destroys the listener. With
    // toItAlone true, greetNewcomers makes ListenTo send Hello to it alone, and that destroys it
    // before Close is sent.
    for (const bool toItAlone : {false, true}) {
        NamedBroadcaster broadcaster;
        broadcaster.greetNewcomers = toItAlone;
        std::unique_ptr<SelfDestroying> listener;
        listener = std::make_unique<SelfDestroying>(listener);
        OVEventGlobals::ListenTo(listener.get(), &broadcaster);
        Recorder other;
        OVEventGlobals::ListenTo(&other, &broadcaster);
        broadcaster.send("Close");
        EXPECT_EQ(listener, nullptr) << toItAlone;
        broadcaster.send("After");
        EXPECT_EQ(other.names().back(), "After") << toItAlone;
        // The destroyed listener's destructor called stopListening, so only other should remain in
        // the group.
        const auto group = OVEventGlobals::getBroadcastersGroup(&broadcaster);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->count(), 1u) << toItAlone;
    }
}

// Several threads broadcast, attach, detach and destroy listeners at once. Run under
// ThreadSanitizer; a listener must never be called once its destructor has returned.
TEST(OVEventGlobals, RegistryIsSafeUnderConcurrentUse) {
    // Two threads send on the shared broadcaster non-stop. A third thread runs 300 rounds. In each
    // round it makes a listener, attaches it to shared and to a short-lived broadcaster, and sends
    // on that one. It detaches the listener by hand in even rounds, and the listener is destroyed
    // at the end of every round.
    NamedBroadcaster shared("Shared");
    std::atomic<bool> running{true};
    std::atomic<long> delivered{0};

    struct Counter : OVListenerInterface {
        explicit Counter(std::atomic<long>& total) : myTotal(total) {}
        // myAlive is cleared only after stopListening returns, so a delivery that finds it false
        // arrived after the destructor had detached the listener.
        ~Counter() override {
            OVEventGlobals::stopListening(this);
            myAlive = false;
        }
        void handleOVEvent(const OVEventPtr&, OVBroadcasterInterface*) override {
            EXPECT_TRUE(myAlive.load());
            ++myTotal;
        }
        std::atomic<long>& myTotal;
        std::atomic<bool> myAlive{true};
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (running)
                shared.send("Tick");
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 300; ++round) {
            auto listener = std::make_unique<Counter>(delivered);
            OVEventGlobals::ListenTo(listener.get(), &shared);
            NamedBroadcaster own;
            OVEventGlobals::ListenTo(listener.get(), &own);
            own.send("Own");
            if (round % 2 == 0)
                OVEventGlobals::stopListening(listener.get());
        }
        running = false;
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(delivered.load(), 0);
    // By this point every Counter has been destroyed, so the shared broadcaster's group must be
    // left with no listeners.
    const auto group = OVEventGlobals::getBroadcastersGroup(&shared);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->count(), 0u);
}

} // namespace
