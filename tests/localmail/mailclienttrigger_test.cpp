// Telling an e-mail program to fetch: the script runs on the trigger's own thread, so the caller
// goes on at once; its handler is "beginfetch"; a request during a run gives exactly one more
// run; and a trigger that goes away stops a script that hangs instead of waiting for it.
#include "localmail/mailclienttrigger.h"
#include "tests/localmail/scriptfolder.h"
#include "tests/support/waitfor.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Appends its arguments to a log, then sleeps as long as the support file "pause" says.
constexpr const char* kSlowRecorder = R"sh(#!/bin/sh
out="$KESTRIX_MAIL_SUPPORT"
echo "$*" >> "$out/calls"
if [ -f "$out/pause" ]; then sleep "$(cat "$out/pause")" & echo $! > "$out/sleeper"; wait; fi
echo "$*" >> "$out/ended"
)sh";

class Trigger : public ::testing::Test {
protected:
    Trigger() { home.addScript(QStringLiteral("Mailer"), kSlowRecorder); }
    void pauseFor(const char* seconds) const {
        KestrixTest::writeFile(home.support() + QStringLiteral("/pause"), seconds);
    }
    QByteArray calls() const { return home.supportFile("calls"); }

    KestrixTest::ScriptHome home;
};

TEST_F(Trigger, RunsBeginFetchOnItsOwnThreadWhileTheCallerGoesOn) {
    pauseFor("1");
    MailClientTrigger trigger;
    QElapsedTimer clock;
    clock.start();
    trigger.trigger("Mailer");
    EXPECT_LT(clock.elapsed(), 500) << "the caller waited for the script";
    EXPECT_TRUE(KestrixTest::waitFor([&] { return home.supportFile("ended") == "beginfetch \n"; }));
    EXPECT_EQ(calls(), "beginfetch \n") << "beginfetch gets one empty argument";
}

TEST_F(Trigger, ARequestDuringARunGivesOneMoreRunAfterIt) {
    pauseFor("0.5");
    MailClientTrigger trigger;
    trigger.trigger("Mailer");
    ASSERT_TRUE(KestrixTest::waitFor([&] { return !calls().isEmpty(); }));
    trigger.trigger("Mailer");
    trigger.trigger("Mailer");
    EXPECT_TRUE(KestrixTest::waitFor([&] { return home.supportFile("ended").count('\n') == 2; }));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(calls().count('\n'), 2);
}

TEST_F(Trigger, GoingAwayStopsAScriptThatHangs) {
    pauseFor("60");
    QElapsedTimer clock;
    {
        MailClientTrigger trigger;
        trigger.trigger("Mailer");
        ASSERT_TRUE(KestrixTest::waitFor([&] { return !home.supportFile("sleeper").isEmpty(); }));
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), 10000);
    const pid_t sleeper = home.supportFile("sleeper").trimmed().toInt();
    EXPECT_TRUE(KestrixTest::waitFor([&] { return ::kill(sleeper, 0) != 0; }));
    EXPECT_TRUE(home.supportFile("ended").isEmpty());
}

TEST_F(Trigger, AMissingScriptIsLoggedAndTheNextRequestStillRuns) {
    MailClientTrigger trigger;
    trigger.trigger("No Such Program");
    trigger.trigger("Mailer");
    EXPECT_TRUE(KestrixTest::waitFor([&] { return !home.supportFile("ended").isEmpty(); }));
}

} // namespace
