// Tools layer: a log writer that puts warnings and errors on standard error as
// "<program>: <message>", so that a command-line user sees what went wrong beside the log file
// entry. Attach it with OVLog::AddHandler.
#pragma once

#include "core/log.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

// The text of an error for the user: what the error says (an OVException's own message, else
// that of the error it wraps), without the trail of places the log keeps for developers.
[[nodiscard]] std::string describeError(const std::exception_ptr& error);
// The text as a sentence: its first letter a capital, a full stop at the end unless it ends
// with one, a question or an exclamation mark already. An empty text stays empty.
[[nodiscard]] std::string asSentence(std::string text);

class StandardErrorWriter : public OVLogEventHandler {
public:
    explicit StandardErrorWriter(std::string program = "kestrix-filter", std::FILE* out = stderr);
    ~StandardErrorWriter() override;

    // Runs before each line is written (the progress bar clears itself there).
    void setBeforeWrite(std::function<void()> hook);

protected:
    void report(const OVLogEntry& entry) override;
    [[nodiscard]] std::string myName() const override { return "StandardErrorWriter"; }

private:
    std::mutex myLock;
    std::string myProgram;
    std::FILE* myOut;
    std::function<void()> myBeforeWrite;
};
