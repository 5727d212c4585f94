// Tools layer: the kestrixctl commands that talk to the running agent over its control socket:
// status, fetch, stop, quit, restart, an account's connection test, marking messages, and
// telling the agent about accounts kestrixctl changed. Each answers an exit code of
// CtlCommandLine and prints what the user needs; errors go to the error stream as
// "kestrixctl: <message>". Main thread only.
#pragma once

#include "tools/agentlink.h"
#include "tools/ctlcommandline.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class AgentCommands {
public:
    struct Setup {
        QString controlSocket;
        QString agentLock;
        QString agentProgram; // the agent beside kestrixctl, which restart starts
        // How long an answer may take; a command's own work (a fetch) may take longer.
        std::chrono::milliseconds answerWait{10000};
        // How long the agent may take to carry out a message command or an account test.
        std::chrono::milliseconds workWait{120000};
    };
    // The set-up of this program: the user's socket, lock and the agent beside kestrixctl.
    [[nodiscard]] static Setup forThisProgram();

    AgentCommands(Setup setup, std::ostream& out, std::ostream& err);

    [[nodiscard]] int status(bool json);
    [[nodiscard]] int fetch(bool wait);
    [[nodiscard]] int stop();
    [[nodiscard]] int quit();
    [[nodiscard]] int restart();
    [[nodiscard]] int testAccount(std::int64_t accountID);
    // Marks the messages good or spam (adding their senders or domains on request) and waits
    // until the agent has handled them.
    [[nodiscard]] int mark(const std::vector<std::int64_t>& ids, bool spam, bool addSender,
                           bool addDomain);
    // Tells a running agent that kestrixctl added or deleted the account; false when no agent
    // runs (it reads the accounts when it starts).
    bool accountChanged(std::int64_t accountID, const std::string& eventName);

    // The message command's code (901, 902, 910 to 913).
    [[nodiscard]] static int markCode(bool spam, bool addSender, bool addDomain);

private:
    // The connected agent, or null after saying that none runs.
    [[nodiscard]] std::unique_ptr<AgentLink> connect();
    // Waits until the agent has handled everything sent before (a status round trip).
    [[nodiscard]] bool settled(AgentLink& link);
    [[nodiscard]] int fail(int code, const std::string& message);
    [[nodiscard]] bool waitUntilAnswering(std::chrono::milliseconds timeout);

    Setup mySetup;
    std::ostream& myOut;
    std::ostream& myErr;
};
