// Test support for the desktop program with the real kestrix-agent: finding the agent that runs
// for the test's home, and ending it when the desktop did not: only the process whose
// executable is the built agent and whose environment names the test's home, never by name.
#pragma once

#include <QString>
#include <sys/types.h>

#include <optional>

namespace KestrixTest {

// The agent holding the lock of the current home, if it is one of ours for that home.
[[nodiscard]] std::optional<pid_t> testAgent(const QString& agentProgram,
                                             const QString& configHome);
// Kills that agent (SIGKILL) and waits for it to end; false when it outlives 5 s.
bool killTestAgent(const QString& agentProgram, const QString& configHome);
// Whether the process has ended (or is a zombie).
[[nodiscard]] bool processEnded(pid_t pid);

} // namespace KestrixTest
