// Link layer: whether the agent that announced itself is the one that belongs to this desktop,
// the agent program beside the desktop's own executable, of the same version. Paths compare in
// their canonical form; an agent built for debugging ("kestrix-agent.debug") is taken as it is.
// A mismatched agent is replaced at most once per run; after that it is kept, with one warning.
#pragma once

#include <QString>

#include <string>

class AgentMatch {
public:
    enum class Verdict { Accept, Replace };

    AgentMatch(QString ownAgentProgram, std::string ownVersion);

    [[nodiscard]] Verdict judge(const std::string& path, const std::string& version);

private:
    QString myProgram;
    std::string myVersion;
    bool myReplaced = false;
    bool myWarned = false;
};
