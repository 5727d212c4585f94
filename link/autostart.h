// Link layer: whether the agent starts when the user logs in, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/kestrix-agent.desktop), and the listener that keeps the entry in
// line with the setting "QuitAgentWithClient" and the accounts. Main thread only.
#pragma once

#include "core/events.h"

#include <QString>

#include <functional>

class AutostartEntry {
public:
    static constexpr const char* kFileName = "kestrix-agent.desktop";

    explicit AutostartEntry(QString agentProgram);

    // The user's entry, and the system-wide one of that name found through XDG_CONFIG_DIRS
    // (empty when there is none).
    [[nodiscard]] static QString userEntryPath();
    [[nodiscard]] static QString systemEntryPath();
    // The text of the entry that starts this agent.
    [[nodiscard]] QByteArray entryText() const;
    // Whether the agent starts at log-in: the user's entry starts this program, or it has no
    // entry and a system-wide one exists.
    [[nodiscard]] bool isListed() const;
    // Writes the user's entry (replacing one that is there); raises OVException on failure.
    void add();
    // Deletes the user's entry; over a system-wide one it writes an entry with "Hidden=true".
    // Raises OVException on failure.
    void remove();

private:
    void write(const QByteArray& text);

    QString myProgram;
};

class AgentStartupItemEnabler : public OVListenerInterface {
public:
    // onlyHelperAccounts: whether no enabled account is proxied (then nothing needs the agent
    // running at log-in). Decides at once, and again on each change of "QuitAgentWithClient".
    AgentStartupItemEnabler(AutostartEntry entry, std::function<bool()> onlyHelperAccounts);
    ~AgentStartupItemEnabler() override;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

private:
    void decide(bool quitAgentWithClient);

    AutostartEntry myEntry;
    std::function<bool()> myOnlyHelperAccounts;
};
