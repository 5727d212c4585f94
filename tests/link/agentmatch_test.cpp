// Whether an announced agent belongs to this desktop.
#include "link/agentmatch.h"
#include "tests/link/linkfixture.h"
#include "tests/support/testenv.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Verdict = AgentMatch::Verdict;

// Checks AgentMatch's verdict on an announced agent's path and version, compared with this
// desktop's own agent program and version. SetUp writes a file at bin/kestrix-agent in a fresh
// folder, so the program of its own exists. judge answers Accept or Replace. A mismatch gets
// Replace only the first time; after that the same agent is accepted, with a single logged
// warning.
class AgentMatchTest : public ::testing::Test {
protected:
    LinkTest::SocketFolder myFolder;
    KestrixTest::LogCapture myLog;

    QString program() const { return myFolder.path() + QStringLiteral("/bin/kestrix-agent"); }
    void SetUp() override { KestrixTest::writeFile(program(), "agent"); }
};

TEST_F(AgentMatchTest, TheSiblingOfTheSameVersionIsAcceptedByItsCanonicalPath) {
    const QString viaLink = myFolder.path() + QStringLiteral("/linked");
    // linked points at the bin folder, so a path through it resolves to the same canonical file as
    // the own program.
    ASSERT_TRUE(QFile::link(myFolder.path() + QStringLiteral("/bin"), viaLink));
    struct Case {
        const char* what;
        std::string path;
        std::string version;
        Verdict verdict;
    };
    const std::string own = program().toStdString();
    // A path ending in .debug is accepted, even though neither its folder nor its version matches.
    // The same path with another version is replaced.
    const std::vector<Case> cases = {
        {"itself", own, "2.0.0", Verdict::Accept},
        {"through a link", viaLink.toStdString() + "/kestrix-agent", "2.0.0", Verdict::Accept},
        {"with a dot segment", myFolder.path().toStdString() + "/bin/./kestrix-agent", "2.0.0",
         Verdict::Accept},
        {"a debug build", "/elsewhere/kestrix-agent.debug", "0.1", Verdict::Accept},
        {"another version", own, "1.9.0", Verdict::Replace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh match, so a Replace given in one case does not turn a later case
        // into Accept.
        AgentMatch match(program(), "2.0.0");
        EXPECT_EQ(match.judge(c.path, c.version), c.verdict);
    }
}

TEST_F(AgentMatchTest, AMismatchIsReplacedOnceAndThenKeptWithOneWarning) {
    AgentMatch match(program(), "2.0.0");
    // The version matches but the path is foreign. The first answer is Replace, and every later
    // one is Accept.
    EXPECT_EQ(match.judge("/usr/local/bin/kestrix-agent", "2.0.0"), Verdict::Replace);
    EXPECT_EQ(match.judge("/usr/local/bin/kestrix-agent", "2.0.0"), Verdict::Accept);
    EXPECT_EQ(match.judge("/usr/local/bin/kestrix-agent", "2.0.0"), Verdict::Accept);
    EXPECT_EQ(myLog.count("replaced once already"), 1);
}

TEST_F(AgentMatchTest, WithoutAnAgentOfItsOwnTheDesktopTakesAnyAgent) {
    // When the program of its own does not exist, any path and version is accepted.
    AgentMatch match(myFolder.path() + QStringLiteral("/missing/kestrix-agent"), "2.0.0");
    EXPECT_EQ(match.judge("/usr/bin/kestrix-agent", "1.0"), Verdict::Accept);
}

} // namespace
