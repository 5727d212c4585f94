/*
 * The kestrixctl commands that reach the running agent. Each command connects over the control
 * socket through AgentLink, sends an OVRemoteEvent, and then calls waitFor with a callback that
 * reads each incoming event and answers Seen::Done or Seen::Wait; events it does not care about
 * are skipped. settled is a StatusRequest round trip that several commands use to confirm the
 * agent took what was sent before. Every failure goes through fail, which writes the message to
 * the error stream and hands back the exit code. quit and restart find the agent's process through
 * its lock file rather than through the socket.
 */
#include "tools/agentcommands.h"

#include "core/asciicase.h"
#include "link/agentlock.h"
#include "link/agentprocess.h"
#include "link/linkcodes.h"
#include "link/linkpaths.h"
#include "retrieval/accountmodels.h"
#include "tools/ctllists.h"
#include "tools/ctlrows.h"
#include "tools/progress.h"
#include "tools/stderrlog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace {

using CtlCommandLine::ExitCode;
using Seen = AgentLink::Seen;

constexpr const char* kNotRunning = "Kestrix Agent is not running.";
constexpr const char* kNoAnswer = "Kestrix Agent did not answer in time.";
constexpr const char* kNoAccountsEnabled =
    "There are no accounts enabled. You can add accounts and turn them on and off in the "
    "Preferences window.";
// How long restart waits for the new agent's start-up.
constexpr std::chrono::milliseconds kStartWait{60000};

// Event names are compared without regard to ASCII case, so "statuscomplete" also matches.
bool is(const OVEvent& event, std::string_view name) {
    return OVAsciiCase::equal(event.name(), name);
}

std::int64_t recordID(const OVEvent& event) {
    return event.getNamedParameter("recordID").toInt64();
}

// When the local account list no longer has the id, the text falls back to "account 7" for id 7.
std::string describe(std::int64_t accountID) {
    const AccountRecordPtr account = CtlLists::account(accountID);
    return account ? account->description() : "account " + std::to_string(accountID);
}

// One account's state as given in an AccountStatus event. Its default value means not fetching,
// never fetched and no error, and status uses that value for accounts the agent did not report.
struct AccountState {
    bool fetching = false;
    std::string lastFetch;
    bool hasError = false;
    std::int64_t errorNumber = 0;
    std::string errorMessage;
};

AccountState stateOf(const OVEvent& event) {
    return {event.getNamedParameter("fetching").toBool(),
            event.getNamedParameter("lastFetch").toString(),
            event.getNamedParameter("haserror").toBool(),
            event.getNamedParameter("errornumber").toInt64(),
            event.getNamedParameter("errormessage").toString()};
}

// Turns a state into a short result. With error 5 and message "timed out" it gives "error 5 timed
// out". A fetch without error gives "ok", and an account never fetched gives an empty string.
std::string lastResult(const AccountState& state) {
    if (state.hasError)
        return "error " + std::to_string(state.errorNumber) + " " + state.errorMessage;
    return state.lastFetch.empty() ? "" : "ok";
}

// What the agent says in answer to a status request.
struct AgentStatus {
    std::string path;
    std::string version;
    std::map<std::int64_t, AccountState> accounts;
};

// The byte counts of each account's fetch, shown as one bar on a terminal.
class FetchProgress {
public:
    // The bar is only drawn when the error stream is a terminal. Otherwise ProgressBar is told it
    // is disabled.
    FetchProgress() : myEnabled(::isatty(STDERR_FILENO) == 1) {}

    void maximum(std::int64_t id, std::int64_t bytes) {
        myBytes[id].second = bytes;
        draw();
    }
    void received(std::int64_t id, std::int64_t bytes) {
        myBytes[id].first = bytes;
        draw();
    }
    void clear() {
        if (myBar)
            myBar->clear();
    }

private:
    // Adds up every account in KiB, rounding each account down and counting a negative value as 0.
    // For example, 1500 of 4096 bytes on one account and 0 of 2048 on another gives done 1 and
    // total 6. A new total, such as when another account reports its maximum, rebuilds the bar
    // from the start.
    void draw() {
        std::size_t done = 0;
        std::size_t total = 0;
        for (const auto& [id, bytes] : myBytes) {
            done += static_cast<std::size_t>(std::max<std::int64_t>(bytes.first, 0)) / 1024;
            total += static_cast<std::size_t>(std::max<std::int64_t>(bytes.second, 0)) / 1024;
        }
        if (!myBar || total != myTotal) {
            clear();
            myBar = std::make_unique<ProgressBar>("fetch", total, myEnabled, stderr, "KiB");
            myTotal = total;
        }
        myBar->advance(done);
    }

    bool myEnabled;
    // Maps each account id to its received bytes (first) and maximum bytes (second).
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> myBytes;
    std::unique_ptr<ProgressBar> myBar;
    std::size_t myTotal = 0;
};

} // namespace

// restart expects the agent program in the same directory as this executable.
AgentCommands::Setup AgentCommands::forThisProgram() {
    return {.controlSocket = LinkPaths::controlSocket(),
            .agentLock = LinkPaths::agentLock(),
            .agentProgram =
                QCoreApplication::applicationDirPath() + QStringLiteral("/kestrix-agent")};
}

AgentCommands::AgentCommands(Setup setup, std::ostream& out, std::ostream& err)
    : mySetup(std::move(setup)), myOut(out), myErr(err) {}

// Always returns the code it was given, so callers can write return fail(...).
int AgentCommands::fail(int code, const std::string& message) {
    myErr << "kestrixctl: " << message << '\n';
    return code;
}

// Reports "not running" itself; the caller only returns ExitCode::NoAgent.
std::unique_ptr<AgentLink> AgentCommands::connect() {
    auto link = AgentLink::connect(mySetup.controlSocket);
    if (!link)
        (void)fail(ExitCode::NoAgent, kNotRunning);
    return link;
}

// Ignores every event until StatusComplete arrives. Returns false when none comes within
// answerWait.
bool AgentCommands::settled(AgentLink& link) {
    link.send(OVRemoteEvent("StatusRequest"));
    return link.waitFor(
        [](const OVEvent& event) { return is(event, "StatusComplete") ? Seen::Done : Seen::Wait; },
        mySetup.answerWait);
}

int AgentCommands::status(bool json) {
    const auto link = connect();
    if (!link)
        return ExitCode::NoAgent;
    // Collects the agent's path, version and account states until StatusComplete arrives.
    AgentStatus status;
    link->send(OVRemoteEvent("StatusRequest"));
    const bool answered = link->waitFor(
        [&status](const OVEvent& event) {
            if (is(event, "AgentPathAndVersion")) {
                status.path = event.getNamedParameter("path").toString();
                status.version = event.getNamedParameter("version").toString();
            } else if (is(event, "AccountStatus")) {
                status.accounts[recordID(event)] = stateOf(event);
            }
            return is(event, "StatusComplete") ? Seen::Done : Seen::Wait;
        },
        mySetup.answerWait);
    if (!answered)
        return fail(ExitCode::NoAgent, kNoAnswer);

    // The pid comes from the lock and can be missing even though the socket answered. In that case
    // the JSON pid is null and the text leaves out "(process N)".
    const std::optional<pid_t> pid = AgentLock::runningAgent(mySetup.agentLock);
    // canonicalFilePath is empty when the program file does not exist. The isEmpty check keeps an
    // empty reported path from counting as a match.
    const QString ownAgent = QFileInfo(mySetup.agentProgram).canonicalFilePath();
    const bool pathMatches = !ownAgent.isEmpty() && ownAgent.toStdString() == status.path;
    const bool versionMatches = status.version == KESTRIX_VERSION;
    bool fetching = false;
    for (const auto& [id, state] : status.accounts)
        fetching = fetching || state.fetching;

    std::vector<CtlRows::Row> rows;
    // Rows follow the local account list, not the agent's report. operator[] gives accounts the
    // agent did not report the default AccountState and also adds them to the map.
    for (const AccountRecordPtr& account : CtlLists::accounts()) {
        const AccountState state = status.accounts[account->accountID()];
        rows.push_back({{"id", account->accountID()},
                        {"description", account->description()},
                        {"protocol", account->protocolDescription()},
                        {"server", account->mailserver()},
                        {"enabled", account->enabled()},
                        {"proxied", account->proxied()},
                        {"fetching", state.fetching},
                        {"lastFetch", state.lastFetch},
                        {"lastResult", lastResult(state)}});
    }
    if (json) {
        myOut << CtlRows::jsonLine({{"pid", pid ? OVVariant(std::int64_t{*pid}) : OVVariant()},
                                    {"version", status.version},
                                    {"path", status.path},
                                    {"versionMatches", versionMatches},
                                    {"pathMatches", pathMatches},
                                    {"fetching", fetching}});
    } else {
        myOut << "Kestrix Agent is running"
              << (pid ? " (process " + std::to_string(*pid) + ")" : std::string()) << ".\n"
              << "Version " << status.version << " at " << status.path << ": "
              << (versionMatches && pathMatches
                      ? "the agent of this kestrixctl."
                      : std::string("not the agent of this kestrixctl (version ") +
                            KESTRIX_VERSION + " at " + mySetup.agentProgram.toStdString() + ").")
              << "\nFetching: " << (fetching ? "yes" : "no") << "\n";
        if (!rows.empty())
            myOut << '\n';
    }
    CtlRows::print(myOut, rows, json);
    return ExitCode::Done;
}

int AgentCommands::fetch(bool wait) {
    // Checks the local accounts first, so a fetch with no account enabled fails before any socket
    // is opened.
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    if (!accounts || !accounts->someAccountEnabled())
        return fail(ExitCode::LocalError, kNoAccountsEnabled);
    const auto link = connect();
    if (!link)
        return ExitCode::NoAgent;
    OVRemoteEvent start("NetworkEvent");
    start.addNamedParameter("event", "startFetching");
    link->send(start);
    // Without wait, the command only confirms that the agent handled the start request.
    if (!wait)
        return settled(*link) ? ExitCode::Done : fail(ExitCode::NoAgent, kNoAnswer);

    // fetching holds the ids the events show as running. started becomes true at the first
    // fetchStarted. failures counts stops that reported an error.
    std::set<std::int64_t> fetching;
    bool started = false;
    int failures = 0;
    FetchProgress progress;
    const AgentLink::Watcher watcher = [&](const OVEvent& event) {
        const std::int64_t id = recordID(event);
        if (is(event, "fetchStarted")) {
            fetching.insert(id);
            started = true;
        } else if (is(event, "fetchStopped")) {
            fetching.erase(id);
            if (event.getNamedParameter("haserror").toBool()) {
                ++failures;
                progress.clear();
                myOut << "Error while fetching from " << describe(id) << ": "
                      << event.getNamedParameter("errornumber").toInt64() << " "
                      << event.getNamedParameter("errormessage").toString() << std::endl;
            }
            // A stop ends the wait once no account is left fetching.
            return fetching.empty() ? Seen::Done : Seen::Wait;
        } else if (is(event, "dataMaximumChanged")) {
            progress.maximum(id, event.getNamedParameter("dataMaximum").toInt64());
        } else if (is(event, "dataReceivedChanged")) {
            progress.received(id, event.getNamedParameter("dataReceived").toInt64());
        } else if (is(event, "AccountStatus") && event.getNamedParameter("fetching").toBool()) {
            fetching.insert(id);
        } else if (is(event, "StatusComplete")) {
            // StatusComplete ends the wait only when nothing is left fetching.
            return fetching.empty() ? Seen::Done : Seen::Wait;
        }
        return Seen::Wait;
    };
    // waitFor returns true when the watcher says Done and false on a timeout. A timeout after some
    // fetch has started just keeps waiting, one answerWait at a time. In every other case a status
    // round trip decides: if an account had not sent fetchStarted in time but is reported as
    // fetching, the loop goes on; otherwise it ends.
    for (;;) {
        const bool quiet = link->waitFor(watcher, mySetup.answerWait);
        // A closed link means the agent went away during the fetch.
        if (!link->isOpen())
            return fail(ExitCode::NoAgent, "Kestrix Agent went away during the fetch.");
        if (!quiet && started)
            continue; // a long fetch
        // Nothing is fetching (or nothing started in time): the agent's own account states say
        // whether an account that had not started yet still runs.
        link->send(OVRemoteEvent("StatusRequest"));
        if (!link->waitFor(watcher, mySetup.answerWait))
            return fail(ExitCode::NoAgent, kNoAnswer);
        if (fetching.empty())
            break;
    }
    // The bar is cleared before returning. A single account error turns the result into
    // AgentFailed, even if other accounts fetched fine.
    progress.clear();
    return failures > 0 ? ExitCode::AgentFailed : ExitCode::Done;
}

int AgentCommands::stop() {
    const auto link = connect();
    if (!link)
        return ExitCode::NoAgent;
    OVRemoteEvent stop("NetworkEvent");
    stop.addNamedParameter("event", "stopFetching");
    link->send(stop);
    return settled(*link) ? ExitCode::Done : fail(ExitCode::NoAgent, kNoAnswer);
}

int AgentCommands::quit() {
    // Uses the lock's pid, so quit does not need the socket to answer. Errors while quitting
    // become LocalError with the described message.
    const std::optional<pid_t> pid = AgentLock::runningAgent(mySetup.agentLock);
    if (!pid)
        return fail(ExitCode::NoAgent, kNotRunning);
    try {
        SystemAgentProcessControl().quit(*pid);
    } catch (...) {
        return fail(ExitCode::LocalError, describeError(std::current_exception()));
    }
    myOut << "Kestrix Agent (process " << *pid << ") has quit.\n";
    return ExitCode::Done;
}

// Quits only when the lock shows a running agent, so restart also starts an agent when none was
// running.
int AgentCommands::restart() {
    if (AgentLock::runningAgent(mySetup.agentLock)) {
        if (const int code = quit(); code != ExitCode::Done)
            return code;
    }
    try {
        SystemAgentProcessControl().launch(mySetup.agentProgram);
    } catch (...) {
        return fail(ExitCode::LocalError, describeError(std::current_exception()));
    }
    // Waits for the new agent to answer before reading its pid from the lock.
    if (!waitUntilAnswering(kStartWait))
        return fail(ExitCode::NoAgent, "Kestrix Agent was started but does not answer.");
    const std::optional<pid_t> pid = AgentLock::runningAgent(mySetup.agentLock);
    myOut << "Kestrix Agent has started"
          << (pid ? " (process " + std::to_string(*pid) + ")" : std::string()) << ".\n";
    return ExitCode::Done;
}

// Tries to connect every 100 ms until the deadline. The first connection that succeeds decides the
// result with a single settled round trip; if that round trip times out, the method returns false
// without trying again.
bool AgentCommands::waitUntilAnswering(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto link = AgentLink::connect(mySetup.controlSocket))
            return settled(*link);
        QThread::msleep(100);
    }
    return false;
}

int AgentCommands::testAccount(std::int64_t accountID) {
    // Checks locally that the account exists before connecting.
    if (!CtlLists::account(accountID))
        return fail(ExitCode::LocalError,
                    "There is no account with the id " + std::to_string(accountID) + ".");
    const auto link = connect();
    if (!link)
        return ExitCode::NoAgent;
    link->send(LinkCodes::textEvent(LinkCodes::TestAccount, std::to_string(accountID)));
    bool success = false;
    std::string message;
    const bool answered = link->waitFor(
        [&](const OVEvent& event) {
            // A result without a recordID is accepted, as is one whose recordID matches; results
            // for other accounts are skipped.
            if (!is(event, "TestResultReceived"))
                return Seen::Wait;
            const OVVariant id = event.getNamedParameter("recordID");
            if (!id.isNull() && id.toInt64() != accountID)
                return Seen::Wait;
            success = event.getNamedParameter("success").toBool();
            message = event.getNamedParameter("errorMessage").toString();
            return Seen::Done;
        },
        mySetup.workWait);
    if (!answered)
        return fail(ExitCode::NoAgent, kNoAnswer);
    const std::string name = "\"" + describe(accountID) + "\"";
    if (!success)
        return fail(ExitCode::AgentFailed,
                    "The test of the account " + name + " failed: " + message);
    myOut << "The account " << name << " works.\n";
    return ExitCode::Done;
}

// Adding the domain takes priority over adding the sender. For example, spam with both set gives
// 912, and good mail with only the sender set gives 913.
int AgentCommands::markCode(bool spam, bool addSender, bool addDomain) {
    if (addDomain)
        return spam ? 912 : 911;
    if (addSender)
        return spam ? 910 : 913;
    return spam ? 902 : 901;
}

int AgentCommands::mark(const std::vector<std::int64_t>& ids, bool spam, bool addSender,
                        bool addDomain) {
    std::string text;
    // Every id is checked before connecting, and the check stops at the first unknown id. Ids are
    // joined with spaces, for example "4 17 9".
    for (const std::int64_t id : ids) {
        if (!CtlLists::messageExists(id))
            return fail(ExitCode::LocalError,
                        "There is no message with the id " + std::to_string(id) + ".");
        text += (text.empty() ? "" : " ") + std::to_string(id);
    }
    const auto link = connect();
    if (!link)
        return ExitCode::NoAgent;
    // The request id is the process id plus a per-process counter, such as "4312-1". An update
    // caused by another request, including one from another kestrixctl, therefore does not end
    // this wait.
    static std::atomic<int> theRequests{0};
    const std::string requestID = std::to_string(::getpid()) + "-" + std::to_string(++theRequests);
    OVRemoteEvent command = LinkCodes::textEvent(markCode(spam, addSender, addDomain), text);
    command.addNamedParameter("requestID", requestID);
    link->send(command);
    const bool handled = link->waitFor(
        [&requestID](const OVEvent& event) {
            const bool ours = is(event, "SendTextToApp") &&
                              event.getNamedParameter("code").toInt64() == LinkCodes::ListUpdated &&
                              event.getNamedParameter("requestID").toString() == requestID;
            return ours ? Seen::Done : Seen::Wait;
        },
        mySetup.workWait);
    if (!handled)
        return fail(ExitCode::NoAgent, kNoAnswer);
    // The count is the number of ids given, so a repeated id is counted each time it appears.
    myOut << "Marked " << ids.size() << (ids.size() == 1 ? " message" : " messages") << " as "
          << (spam ? "spam" : "good") << ".\n";
    return ExitCode::Done;
}

bool AgentCommands::accountChanged(std::int64_t accountID, const std::string& eventName) {
    // Connects directly instead of through connect, so no "not running" message is printed; false
    // then means no agent was reached.
    const auto link = AgentLink::connect(mySetup.controlSocket);
    if (!link)
        return false;
    OVRemoteEvent event(eventName);
    event.addNamedParameter("recordID", accountID);
    event.addNamedParameter("broadcaster", AccountsTable::kName);
    link->send(event);
    return settled(*link);
}
