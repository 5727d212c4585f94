// Tools layer: kestrixctl's commands. The lists and the edits of accounts and senders work on
// the shared databases themselves (the agent need not run, and hears of a changed account when
// it does); the rest goes to the running agent (AgentCommands). Main thread only.
#pragma once

#include "retrieval/accounts.h"
#include "retrieval/oauthproviders.h"
#include "tools/agentcommands.h"
#include "tools/ctlcommandline.h"

#include <functional>
#include <ostream>
#include <string>

class CtlTool {
public:
    // readPassword gives the new account's password (from the terminal or standard input) and
    // raises PasswordInput::Refused when there is none fit for use.
    CtlTool(AgentCommands::Setup setup, std::ostream& out, std::ostream& err,
            std::function<std::string()> readPassword);

    // Runs the command; the exit code of CtlCommandLine.
    [[nodiscard]] int run(const CtlCommandLine::Options& options);

    // Where the agent writes its log.
    [[nodiscard]] static QString agentLogPath();

private:
    [[nodiscard]] int dispatch(const CtlCommandLine::Options& options);
    [[nodiscard]] int addAccount(const CtlCommandLine::NewAccount& account);
    [[nodiscard]] int addSignedInAccount(CtlCommandLine::NewAccount wanted);
    [[nodiscard]] int signIn(const OAuthProvider& provider, const std::string& user);
    // A new account's record as asked for, not saved yet.
    [[nodiscard]] static AccountRecordPtr newAccount(const CtlCommandLine::NewAccount& wanted);
    [[nodiscard]] int added(const AccountRecordPtr& account);
    [[nodiscard]] int removeAccount(std::int64_t id);
    [[nodiscard]] int addSender(const CtlCommandLine::Options& options);
    [[nodiscard]] int removeSenders(const std::vector<std::int64_t>& ids);
    [[nodiscard]] int log(bool follow);
    [[nodiscard]] int fail(int code, const std::string& message);

    AgentCommands myAgent;
    std::ostream& myOut;
    std::ostream& myErr;
    std::function<std::string()> myReadPassword;
};
