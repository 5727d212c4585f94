// Desktop layer: the program's dealings with its agent and its data that several windows share:
// finding, launching and quitting the agent, its log-in entry, what happens to the agent when
// the desktop quits, emptying the trash, turning every account off, and the icon of a message
// type. Main thread only.
#pragma once

#include "desktop/desktopsetup.h"
#include "link/agentlocator.h"
#include "link/autostart.h"

#include <QIcon>

#include <functional>
#include <memory>

class QWidget;

class ClientModule {
public:
    ClientModule(const DesktopSetup& setup, AgentPeerHooks hooks);
    ~ClientModule();

    [[nodiscard]] AgentLocator& agentLocator() noexcept { return *myLocator; }
    // The connected agent; raises OVException (level 3) after launching a missing one.
    [[nodiscard]] KestrixAgentPeerPtr agent() { return myLocator->agent(); }
    [[nodiscard]] bool isAgentRunning() const { return myLocator->isAgentRunning(); }
    [[nodiscard]] bool agentConnected() const { return myLocator->agentConnected(); }
    // Raise OVException when the agent cannot be launched or quit.
    void launchAgent();
    void killAgent();

    // Starts the locator, launches the agent and keeps its log-in entry in line; a failure of
    // either is dropped, as the user sees the agent's state in the window.
    void startAgent();
    // At quit: quits the agent when "QuitAgentWithClient" is on or no enabled account is
    // proxied (then nothing needs the agent).
    void onClientQuit();

    // Asks with the empty-trash dialog unless told to skip it; empties the trash when confirmed.
    // Returns whether it was emptied.
    bool emptyTrash(bool skipQuestion, QWidget* parent = nullptr);
    // Turns every incoming account off and saves it.
    static void disableAllAccounts();
    // Whether no enabled account is proxied (true when the accounts are not readable).
    [[nodiscard]] static bool hasOnlyHelperAccounts();
    // Asks within the window for a file of e-mail addresses and imports it into the senders.
    static void importSenders(QWidget* window);
    // The list icon of a message type; a null icon for a type without one.
    [[nodiscard]] static QIcon EmailTypeToIcon(int type);

private:
    std::unique_ptr<AgentProcessControl> myOwnControl;
    std::unique_ptr<AgentLocator> myLocator;
    std::unique_ptr<AgentStartupItemEnabler> myStartupEnabler;
};
