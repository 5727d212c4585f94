// Test support: a log writer that keeps every entry it receives, for assertions on the log.
#pragma once

#include "core/log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace KestrixTest {

class LogCapture : public OVLogEventHandler {
public:
    LogCapture() : OVLogEventHandler(OVException::Debug) { attachToLog(); }
    ~LogCapture() override { OVEventGlobals::stopListening(this); }

    struct Line {
        std::string message;
        int level;
        // The locations the entry's error passed, innermost first; empty without an error.
        std::vector<std::string> locations;
    };
    [[nodiscard]] std::vector<Line> lines() const {
        std::lock_guard guard(myLock);
        return myLines;
    }
    [[nodiscard]] std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : lines())
            out.push_back(line.message);
        return out;
    }
    // How many entries contain the text.
    [[nodiscard]] int count(std::string_view text) const {
        int found = 0;
        for (const auto& line : lines())
            found += line.message.find(text) != std::string::npos;
        return found;
    }
    void clear() {
        std::lock_guard guard(myLock);
        myLines.clear();
    }

protected:
    void report(const OVLogEntry& entry) override {
        std::lock_guard guard(myLock);
        const auto error = entry.err();
        myLines.push_back(
            {entry.message(), entry.level(), error ? error->stack() : std::vector<std::string>()});
    }
    [[nodiscard]] std::string myName() const override { return "LogCapture"; }

private:
    mutable std::mutex myLock;
    std::vector<Line> myLines;
};

} // namespace KestrixTest
