/*
 * Ends and starts the agent's process through /proc and signals. quit first checks with isOurAgent
 * that the id names a process of this user whose executable name is listed, sends SIGTERM, polls
 * every 10 ms until it has ended or myKillAfter passes, then sends SIGKILL and waits up to one
 * more second. launch starts the program detached with all three standard streams on the null
 * device. Failures raise OVException at warning level.
 */
#include "link/agentprocess.h"

#include "core/exceptions.h"
#include "core/log.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kAfterKill = std::chrono::milliseconds(1000);

std::string procPath(pid_t pid, const char* item) {
    return "/proc/" + std::to_string(pid) + "/" + item;
}

// Ended also when only its zombie is left for a parent to collect.
bool hasEnded(pid_t pid) {
    // Signal 0 only tests the id; ESRCH means no such process, while EPERM means it exists and
    // falls through to /proc.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat(procPath(pid, "stat"));
    std::string line;
    std::getline(stat, line);
    // The state letter follows the last ')' because the command name in parentheses may itself
    // hold one, as in "12 (a) b) Z"; a missing or unreadable stat file counts as ended.
    const auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

bool waitForEnd(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!hasEnded(pid)) {
        // The end is tested before the deadline, so a process that ends by the last poll still
        // counts as ended.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

[[noreturn]] void fail(const std::string& message) {
    OVException error(message);
    error.setLevel(OVException::Warning);
    throw error;
}

} // namespace

SystemAgentProcessControl::SystemAgentProcessControl(std::vector<std::string> programNames,
                                                     std::chrono::milliseconds killAfter)
    : myProgramNames(std::move(programNames)), myKillAfter(killAfter) {}

bool SystemAgentProcessControl::isOurAgent(pid_t pid) const {
    if (pid <= 0)
        return false;
    struct stat owner {};
    // A process's /proc directory is owned by its user, so another user's process, or one already
    // gone, is refused.
    if (::stat(procPath(pid, "").c_str(), &owner) != 0 || owner.st_uid != ::geteuid())
        return false;
    char target[4096];
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    std::string program(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)"; // replaced by a newer build meanwhile
    if (program.ends_with(kDeleted))
        program.resize(program.size() - kDeleted.size());
    // Only the final name is compared: "/usr/lib/x/agent" matches the listed name "agent".
    const std::string name = program.substr(program.rfind('/') + 1);
    return std::find(myProgramNames.begin(), myProgramNames.end(), name) != myProgramNames.end();
}

void SystemAgentProcessControl::quit(pid_t pid) {
    if (!isOurAgent(pid))
        fail("Process " + std::to_string(pid) +
             " is not a Kestrix Agent of this user; it was left running.");
    ::kill(pid, SIGTERM);
    // Returns quietly when the process ended within myKillAfter, five seconds by default.
    if (waitForEnd(pid, myKillAfter))
        return;
    OVLog::AddLogEntry("Kestrix Agent (process " + std::to_string(pid) +
                           ") did not quit; it is killed.",
                       OVException::Warning);
    ::kill(pid, SIGKILL);
    // After SIGKILL a process still alive after one second raises a warning.
    if (!waitForEnd(pid, kAfterKill))
        fail("Kestrix Agent (process " + std::to_string(pid) + ") does not end.");
}

void SystemAgentProcessControl::launch(const QString& program) {
    if (!QFileInfo(program).isExecutable())
        fail("Sorry, I am having trouble launching the Kestrix Agent: " + program.toStdString() +
             " cannot be run. You may need to reinstall Kestrix to fix this problem.");
    // The agent outlives this program, so it keeps none of its standard streams: whoever reads
    // this program's output would otherwise wait for the agent's end. It logs to its own files.
    QProcess agent;
    agent.setProgram(program);
    agent.setStandardInputFile(QProcess::nullDevice());
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.setStandardErrorFile(QProcess::nullDevice());
    if (!agent.startDetached())
        fail("Sorry, I am having trouble launching the Kestrix Agent (" + program.toStdString() +
             ").");
    OVLog::AddDebugEntry("Agent launched.");
}
