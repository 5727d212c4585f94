/*
 * Decides whether an announced agent may stay: it is accepted when this desktop's own agent
 * program does not exist, when its path contains the debug program name, or when its canonical
 * path and version both match. Otherwise the first mismatch asks for a replacement, and every
 * later one is accepted with a single warning.
 */
#include "link/agentmatch.h"

#include "core/asciicase.h"
#include "core/log.h"

#include <QFileInfo>

namespace {

// A path that cannot be resolved, such as a missing file, is compared as given.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

AgentMatch::AgentMatch(QString ownAgentProgram, std::string ownVersion)
    : myProgram(std::move(ownAgentProgram)), myVersion(std::move(ownVersion)) {}

AgentMatch::Verdict AgentMatch::judge(const std::string& path, const std::string& version) {
    if (!QFileInfo::exists(myProgram) ||
        OVAsciiCase::find(path, "kestrix-agent.debug") != std::string::npos)
        return Verdict::Accept;
    const QString own = canonical(myProgram);
    if (canonical(QString::fromStdString(path)) == own && OVAsciiCase::equal(version, myVersion))
        return Verdict::Accept;
    const std::string details = "Open agent is version " + version + " at " + path +
                                ", but my Agent is version " + myVersion + " at " +
                                own.toStdString();
    if (!myReplaced) {
        myReplaced = true;
        OVLog::AddDebugEntry(details);
        return Verdict::Replace;
    }
    if (!myWarned) {
        myWarned = true;
        OVLog::AddLogEntry(details + "; it was replaced once already and is kept.",
                           OVException::Warning);
    }
    return Verdict::Accept;
}
