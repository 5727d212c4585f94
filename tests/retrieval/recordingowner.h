// Test support for mail-server sessions: an owner that records everything a session tells it,
// answers the way an account does (skips what it is told to, asks for the new mail, reports each
// message processed), and runs a session to its end while the main thread serves the sockets.
#pragma once

#include "retrieval/mailserver.h"
#include "tests/support/waitfor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KestrixTest {

// One GotMailException reduced to its number, text and fatal flag, so a test can compare plain
// values after the exception itself is gone.
struct RecordedError {
    int number;
    std::string message;
    bool fatal;
};

// Callbacks may run on the session thread while the test thread reads, so each write and each read
// takes myLock, and the readers hand back copies rather than references into the recordings.
class RecordingOwner : public ovMailServerOwner {
public:
    // How the owner behaves; set before the session starts.
    std::vector<std::string> skip;
    // When false, MessageReceived stops short of MessageIsProcessed, so a test can see what the
    // session does with messages that are never confirmed.
    bool reportProcessed = true;
    // What MakeStoredMailDurable answers; false lets a test drive the path where stored mail could
    // not be made durable.
    bool durable = true;
    // Called on the session thread with each received message, after it is recorded.
    std::function<void(const OVMailMessagePtr&)> onMessage;

    // Must be set before the session logs in: LoggedIn and MessageReceived call through it with no
    // null check.
    OVMailServer* server = nullptr;

    void SetStatusText(const std::string& text) override { add(statuses, text); }
    void SetStatusProgress(double received, double total) override {
        std::lock_guard lock(myLock);
        progress.emplace_back(received, total);
    }
    void SetStatusState(int state) override {
        std::lock_guard lock(myLock);
        states.push_back(state);
    }
    void Disconnected() override { event("Disconnected"); }
    // The error and its event name are pushed under one lock, so a reader always finds
    // count("GotMailException") equal to recordedErrors().size().
    void GotMailException(const OVMailException& error) override {
        std::lock_guard lock(myLock);
        errors.push_back({error.ErrorNumber(), error.message(), error.fatal()});
        events.push_back("GotMailException");
    }
    void GotUnexpectedException(const OVException& error) override {
        event("GotUnexpectedException " + error.message());
    }
    // Answers the way an account does: the skip list is handed over before GetNewMail is asked.
    void LoggedIn() override {
        event("LoggedIn");
        server->MessagesToSkip(skip);
        server->GetNewMail();
    }
    void LoggedOff() override { event("LoggedOff"); }
    void MessageMarkedForDeletion(const std::string& uid) override {
        event("MessageMarkedForDeletion " + uid);
    }
    // Records the event, then stores the source under its UID, so a second message with the same
    // UID replaces the first in receivedMessages. onMessage runs after the lock is released, so it
    // may call the readers here without deadlocking on the non-recursive mutex.
    void MessageReceived(const OVMailMessagePtr& message) override {
        event("MessageReceived " + message->uid);
        {
            std::lock_guard lock(myLock);
            received[message->uid] = message->messageSource();
        }
        if (onMessage)
            onMessage(message);
        if (reportProcessed)
            server->MessageIsProcessed(message->uid);
    }
    // Each list name keeps only the latest vector reported under it, while events gains one entry
    // per report.
    void UIDsDeleted(const std::vector<std::string>& uids) override { lists("UIDsDeleted", uids); }
    void UIDsFound(const std::vector<std::string>& uids) override { lists("UIDsFound", uids); }
    void UIDsPossiblyNotDeleted(const std::vector<std::string>& uids) override {
        lists("UIDsPossiblyNotDeleted", uids);
    }
    void UIDsNewDeleted(const std::vector<std::string>& uids) override {
        lists("UIDsNewDeleted", uids);
    }
    bool MakeStoredMailDurable() override {
        event("MakeStoredMailDurable");
        return durable;
    }

    // Counts whole-string matches, so events that carry a UID, such as "MessageReceived u1", are
    // counted only under their full text.
    [[nodiscard]] int count(const std::string& name) const {
        std::lock_guard lock(myLock);
        return int(std::count(events.begin(), events.end(), name));
    }
    [[nodiscard]] bool seen(const std::string& name) const { return count(name) > 0; }
    // A list never reported comes back empty, the same as one reported empty; seen on the list
    // name tells them apart.
    [[nodiscard]] std::vector<std::string> uids(const std::string& list) const {
        std::lock_guard lock(myLock);
        const auto found = uidLists.find(list);
        return found == uidLists.end() ? std::vector<std::string>{} : found->second;
    }
    [[nodiscard]] std::vector<RecordedError> recordedErrors() const {
        std::lock_guard lock(myLock);
        return errors;
    }
    [[nodiscard]] std::vector<std::string> recordedStatuses() const {
        std::lock_guard lock(myLock);
        return statuses;
    }
    [[nodiscard]] std::vector<std::string> recordedEvents() const {
        std::lock_guard lock(myLock);
        return events;
    }
    [[nodiscard]] std::map<std::string, std::string> receivedMessages() const {
        std::lock_guard lock(myLock);
        return received;
    }
    [[nodiscard]] std::vector<std::pair<double, double>> recordedProgress() const {
        std::lock_guard lock(myLock);
        return progress;
    }

    // Serves the main thread's events until the condition holds or the time is up.
    bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) const {
        return KestrixTest::waitFor(condition, milliseconds);
    }
    // Relies on Disconnected being recorded as a bare event name; if the session never
    // disconnects, this returns false once the time is up.
    bool waitUntilDisconnected(int milliseconds = 30000) const {
        return waitFor([this] { return seen("Disconnected"); }, milliseconds);
    }

private:
    void add(std::vector<std::string>& to, const std::string& text) {
        std::lock_guard lock(myLock);
        to.push_back(text);
    }
    void event(const std::string& name) { add(events, name); }
    void lists(const std::string& name, const std::vector<std::string>& uids) {
        std::lock_guard lock(myLock);
        uidLists[name] = uids;
        events.push_back(name);
    }

    // Mutable so the const readers can lock it.
    mutable std::mutex myLock;
    std::vector<std::string> statuses;
    std::vector<std::pair<double, double>> progress;
    std::vector<int> states;
    std::vector<std::string> events;
    std::vector<RecordedError> errors;
    std::map<std::string, std::vector<std::string>> uidLists;
    std::map<std::string, std::string> received;
};

// The session reported exactly one error, with that number, text and weight.
inline void expectOneError(const RecordingOwner& owner, int number, const std::string& message,
                           bool fatal) {
    // ASSERT_EQ returns from this function on a size mismatch, so errors[0] is never read from an
    // empty vector.
    const auto errors = owner.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, number);
    EXPECT_EQ(errors[0].message, message);
    EXPECT_EQ(errors[0].fatal, fatal);
}

} // namespace KestrixTest
