// Link layer: the lock that says an agent runs. The running agent holds an exclusive flock on
// ".KestrixAgent.lock" with its process id written inside; the lock, never a look at the names
// of running processes, answers whether an agent runs and which one.
#pragma once

#include "link/socketfile.h"

#include <QString>
#include <sys/types.h>

#include <optional>

class AgentLock {
public:
    static constexpr const char* kFileName = ".KestrixAgent.lock";

    // Takes the lock for this process and writes its id; held() is false when another agent
    // holds it. Raises LinkSocketFile::Error when the file cannot be used.
    explicit AgentLock(const QString& path);
    [[nodiscard]] bool held() const noexcept { return myHeld; }

    // Whether some process holds the lock at the path.
    [[nodiscard]] static bool isAgentRunning(const QString& path);
    // The id written by the agent holding the lock; nothing when no agent holds it.
    [[nodiscard]] static std::optional<pid_t> runningAgent(const QString& path);

private:
    LinkSocketFile::Descriptor myFile;
    bool myHeld = false;
};
