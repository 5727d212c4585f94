/*
 * Finds and ends the agent process that a test started, using Linux /proc. The pid comes from the
 * agent lock, and it counts only when the process's executable link and its environment both match
 * the built agent and the test's config home. killTestAgent builds on testAgent and then polls
 * processEnded until the process is gone or is a zombie.
 */
#include "tests/support/realagent.h"

#include "link/agentlock.h"
#include "link/linkpaths.h"
#include "tests/support/waitfor.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace KestrixTest {

namespace {

QString procFile(pid_t pid, const char* item) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(item));
}

} // namespace

bool processEnded(pid_t pid) {
    QFile stat(procFile(pid, "stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the last ')' because the command name in parentheses may itself
    // hold ')' or spaces; a missing stat file or a line without ')' counts as ended.
    const auto close = line.lastIndexOf(')');
    return close < 0 || line.mid(close, 3) == ") Z";
}

std::optional<pid_t> testAgent(const QString& agentProgram, const QString& configHome) {
    const auto pid = AgentLock::runningAgent(LinkPaths::agentLock());
    if (!pid)
        return std::nullopt;
    const QString exe = QFileInfo(procFile(*pid, "exe")).symLinkTarget();
    QFile environ(procFile(*pid, "environ"));
    if (exe != QFileInfo(agentProgram).canonicalFilePath() || !environ.open(QIODevice::ReadOnly))
        return std::nullopt;
    // For example, a configHome of /tmp/x/config must equal one whole NUL-separated entry,
    // "XDG_CONFIG_HOME=/tmp/x/config", not just a prefix of one.
    const QByteArray wanted = "XDG_CONFIG_HOME=" + QFile::encodeName(configHome);
    for (const QByteArray& variable : environ.readAll().split('\0')) {
        if (variable == wanted)
            return pid;
    }
    return std::nullopt;
}

bool killTestAgent(const QString& agentProgram, const QString& configHome) {
    const auto pid = testAgent(agentProgram, configHome);
    if (!pid)
        return true;
    ::kill(*pid, SIGKILL);
    return waitFor([&] { return processEnded(*pid); }, 5000);
}

} // namespace KestrixTest
