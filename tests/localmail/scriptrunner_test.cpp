// The control-script runner against a recording script: what reaches the script (arguments
// verbatim, the handler first, secrets on standard input), how answers and failures come back,
// which files may not run at all, and that a script which hangs or floods is killed with
// everything it started.
#include "localmail/scriptrunner.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/waitfor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;
using KestrixTest::readFile;
using KestrixTest::writeFile;

// Records its arguments, each ended by a NUL, and answers as its handler asks.
constexpr const char* kRecorder = R"(#!/bin/sh
out="$KESTRIX_MAIL_SUPPORT"
printf '%s\0' "$@" > "$out/arguments"
case "$1" in
fail) echo boom >&2; exit 3 ;;
sleep) sleep 60 & echo $! > "$out/sleeper"; wait ;;
flood) head -c 10485760 /dev/zero ;;
flooderrors) head -c 10485760 /dev/zero >&2 ;;
setpassword) cat > "$out/input" ;;
*) if [ -f "$out/answer" ]; then cat "$out/answer"; fi ;;
esac
)";

// Each test gets a fresh ScriptHome with the recorder installed as "Recorder". The recorder writes
// under $KESTRIX_MAIL_SUPPORT while the helpers read from home.support(), so every check here
// depends on the runner setting that variable to the support folder it was given.
class ScriptRunner : public ::testing::Test {
protected:
    ScriptRunner() { home.addScript(QStringLiteral("Recorder"), kRecorder); }

    // Default Limits leave the runner's own timeout and output cap in force; the flood test
    // depends on that cap being 1048576 bytes.
    OVAppleScript recorder(OVAppleScript::Limits limits = {}) const {
        return OVAppleScript(home.folder(), QStringLiteral("Recorder"), home.support(), limits);
    }
    // printf ends every argument with a NUL, so "a\0b\0" splits into {"a", "b", ""}. The pop_back
    // drops only that trailing piece, and an empty argument stays as "" between two NULs. With no
    // arguments file, split gives {""} and the list ends up empty.
    std::vector<std::string> arguments() const {
        const QByteArray recorded = home.supportFile("arguments");
        std::vector<std::string> list;
        for (const QByteArray& argument : recorded.split('\0'))
            list.push_back(argument.toStdString());
        list.pop_back(); // after the last NUL
        return list;
    }
    // The recorder's default branch copies this file verbatim, so the answer controls the script's
    // exact standard output, line breaks included.
    void answerWith(const QByteArray& answer) const {
        writeFile(home.support() + QStringLiteral("/answer"), answer);
    }

    KestrixTest::ScriptHome home;
};

TEST_F(ScriptRunner, PassesTheHandlerInLowerCaseFirstAndEveryArgumentVerbatim) {
    struct Case {
        const char* handler;
        std::vector<std::string> arguments;
        std::vector<std::string> received;
    };
    // If a shell re-parsed these strings, they would split at spaces, break at quotes or newlines,
    // run touch through $() or backticks, or be read as an option.
    const std::string hostile[] = {"id with spaces",
                                   "it's \"quoted\"",
                                   "$(touch pwned)",
                                   "first line\nsecond line",
                                   "`touch pwned`; touch pwned",
                                   "-x"};
    // Each expected list starts with the handler in lower case. The first two cases show that a
    // call with no arguments records the same as a call with one empty argument: the handler
    // followed by "".
    const Case cases[] = {
        {"beginFetch", {}, {"beginfetch", ""}},
        {"creatorCode", {""}, {"creatorcode", ""}},
        {"disableProxy", {"acct 1", "995"}, {"disableproxy", "acct 1", "995"}},
        {"enableProxy",
         {std::begin(hostile), std::end(hostile)},
         {"enableproxy", hostile[0], hostile[1], hostile[2], hostile[3], hostile[4], hostile[5]}},
    };
    // The recorder overwrites the arguments file on every run, so each check sees only its own
    // call. The answer is discarded because no answer file exists here.
    for (const Case& c : cases) {
        OVAppleScript script = recorder();
        (void)script.evaluate(c.handler, c.arguments);
        EXPECT_EQ(arguments(), c.received) << c.handler;
    }
    // The folder, the support folder and the working directory are the places a touch run by a
    // shell could have created the file.
    for (const QString& folder : {home.folder(), home.support(), QDir::currentPath()})
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pwned"))) << folder.toStdString();
}

// Only one final line break is removed, so "a\nb\n\n" answers "a\nb\n". Quotes pass through
// untouched, and empty output answers "".
TEST_F(ScriptRunner, AnswersStandardOutputWithoutItsFinalLineBreak) {
    const std::pair<QByteArray, std::string> cases[] = {
        {"12\n", "12"}, {"12", "12"}, {"\"12\"\n", "\"12\""}, {"a\nb\n\n", "a\nb\n"}, {"", ""}};
    for (const auto& [output, answer] : cases) {
        answerWith(output);
        OVAppleScript script = recorder();
        EXPECT_EQ(script.evaluate("anything"), answer) << output.toStdString();
    }
}

// The setpassword branch copies standard input into "input". The trailing "\n" shows the runner
// ends the secret with one line break, and the recorded arguments show the secret never reaches
// the command line.
TEST_F(ScriptRunner, HandsASecretOverOnStandardInputOnly) {
    OVAppleScript script = recorder();
    (void)script.evaluate("setPassword", {"acct"}, std::string("s3cr3t pass"));
    EXPECT_EQ(home.supportFile("input"), "s3cr3t pass\n");
    EXPECT_EQ(arguments(), (std::vector<std::string>{"setpassword", "acct"}));
}

// The fail branch writes "boom" to standard error and exits with 3. The message has the form
// "Script Error #<status>: <standard error>", with echo's line break gone.
TEST_F(ScriptRunner, AFailedRunRaisesItsExitStatusAndMessageUnlessTheHandlerTakesIt) {
    OVAppleScript script = recorder();
    try {
        (void)script.evaluate("fail");
        ADD_FAILURE() << "no error";
    } catch (const OVAppleScriptException& error) {
        EXPECT_EQ(error.message(), "Script Error #3: boom");
        EXPECT_EQ(error.errorNumber(), 3);
    }

    std::string seen;
    // A handler that returns true absorbs the error, and evaluate then answers "".
    script.exceptionHandler = [&](const OVAppleScriptException& error) {
        seen = error.message();
        return true;
    };
    EXPECT_EQ(script.evaluate("fail"), "");
    EXPECT_EQ(seen, "Script Error #3: boom");

    // A handler that returns false lets the error be thrown as if no handler were set.
    script.exceptionHandler = [](const OVAppleScriptException&) { return false; };
    EXPECT_THROW((void)script.evaluate("fail"), OVAppleScriptException);
}

TEST_F(ScriptRunner, RefusesFilesThatAreNotPlainScriptsOfTheUserInsideTheFolder) {
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    home.addScript(QStringLiteral("Not Executable"), kRecorder,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    home.addScript(QStringLiteral("Group Writable"), kRecorder, owner | QFileDevice::WriteGroup);
    home.addScript(QStringLiteral("Others Writable"), kRecorder, owner | QFileDevice::WriteOther);
    home.addScript(QStringLiteral(".hidden"), kRecorder);
    // x lies in the home root, outside home.folder(), so both "../x" and "Linked Out" reach an
    // executable file that must still be refused.
    const QString outside = home.home().root() + QStringLiteral("/x");
    writeFile(outside, kRecorder);
    QFile::setPermissions(outside, owner);
    QFile::link(outside, home.folder() + QStringLiteral("/Linked Out"));
    // Linked In points at Recorder, which is accepted, so its refusal shows that a link is refused
    // for being a link, not because of its target.
    QFile::link(home.folder() + QStringLiteral("/Recorder"),
                home.folder() + QStringLiteral("/Linked In"));
    QDir(home.folder()).mkdir(QStringLiteral("A Folder"));

    const char* refused[] = {"Missing",        "Not Executable",
                             "Group Writable", "Others Writable",
                             ".hidden",        "Linked Out",
                             "Linked In",      "A Folder",
                             "../x",           "",
                             "sub/Recorder",   "."};
    // The constructor itself refuses the file, before any handler runs.
    for (const char* name : refused) {
        try {
            OVAppleScript script(home.folder(), QString::fromUtf8(name), home.support());
            ADD_FAILURE() << name << " may run";
        } catch (const OVAppleScriptException& error) {
            EXPECT_TRUE(error.message().ends_with(" is not a valid script file")) << name;
        }
    }
    // Recorder passes the same checks, so the refusals above come from the files themselves and
    // not from the folder.
    EXPECT_NO_THROW(recorder());
}

// Only the folder gains group write. The script's own mode stays as it was, yet Recorder is now
// refused too.
TEST_F(ScriptRunner, RefusesEveryScriptOfAFolderOthersMayWriteTo) {
    QFile::setPermissions(home.folder(),
                          QFile::permissions(home.folder()) | QFileDevice::WriteGroup);
    EXPECT_THROW(recorder(), OVAppleScriptException);
}

// Signal 0 only tests whether the process exists. An empty sleeper file means the pid is not yet
// written, which counts as not gone, so waitFor keeps polling.
bool processIsGone(const QByteArray& pid) {
    return !pid.isEmpty() && ::kill(pid_t(pid.trimmed().toInt()), 0) != 0;
}

// The sleep branch starts a 60 s background sleep and waits for it. Error number -1 marks the
// timeout, the 30 s bound shows the run did not wait for the sleep, and the sleeper's death shows
// its child was killed along with the shell.
TEST_F(ScriptRunner, KillsAScriptThatOutlivesItsTimeOutWithWhatItStarted) {
    OVAppleScript script = recorder({.timeout = 300ms});
    QElapsedTimer clock;
    clock.start();
    try {
        (void)script.evaluate("sleep");
        ADD_FAILURE() << "no error";
    } catch (const OVAppleScriptException& error) {
        EXPECT_TRUE(error.message().starts_with("Script Error #-1: Recorder did not end within"))
            << error.message();
    }
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(KestrixTest::waitFor([&] { return processIsGone(home.supportFile("sleeper")); }))
        << "the script's child lives on";
}

TEST_F(ScriptRunner, AStopRequestEndsTheRunAtOnce) {
    // The stop is requested from another thread while evaluate blocks. The token goes in as the
    // fourth argument, and the {} before it means no secret.
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    OVAppleScript script = recorder();
    EXPECT_THROW((void)script.evaluate("sleep", {}, {}, stop.get_token()), OVAppleScriptException);
    EXPECT_TRUE(KestrixTest::waitFor([&] { return processIsGone(home.supportFile("sleeper")); }));
}

TEST_F(ScriptRunner, RefusesOutputBeyondItsLimitOnEitherChannel) {
    // Both branches write 10485760 bytes, ten times the cap, one to each channel. "floodErrors" is
    // lower-cased, which is how it reaches the recorder's flooderrors case.
    for (const char* handler : {"flood", "floodErrors"}) {
        OVAppleScript script = recorder();
        try {
            (void)script.evaluate(handler);
            ADD_FAILURE() << handler << ": no error";
        } catch (const OVAppleScriptException& error) {
            EXPECT_NE(error.message().find("wrote more than 1048576 bytes"), std::string::npos)
                << error.message();
        }
    }
}

} // namespace
