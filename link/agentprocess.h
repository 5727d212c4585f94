// Link layer: quitting and starting the agent's process, behind an interface that tests
// replace. Quitting checks that the process id still names an agent of this user, asks it to
// quit, and kills it when it has not ended after the time-out.
#pragma once

#include <QString>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class AgentProcessControl {
public:
    virtual ~AgentProcessControl() = default;
    // Ends the agent with this id and returns once it has ended; raises OVException when the
    // id names no agent of this user or the process outlives the kill.
    virtual void quit(pid_t pid) = 0;
    // Starts the agent program detached from this process; raises OVException when it cannot.
    virtual void launch(const QString& program) = 0;
};

class SystemAgentProcessControl : public AgentProcessControl {
public:
    static constexpr std::chrono::milliseconds kKillAfter{5000};

    // programNames: the executable names that count as an agent.
    explicit SystemAgentProcessControl(
        std::vector<std::string> programNames = {"kestrix-agent", "kestrix-agent.debug"},
        std::chrono::milliseconds killAfter = kKillAfter);

    void quit(pid_t pid) override;
    void launch(const QString& program) override;

    // Whether the process is an agent of this user, by its executable and its owner.
    [[nodiscard]] bool isOurAgent(pid_t pid) const;

private:
    std::vector<std::string> myProgramNames;
    std::chrono::milliseconds myKillAfter;
};
