// Whether the agent starts at log-in: the autostart entry as the desktop writes and removes it,
// and the listener that follows the setting "QuitAgentWithClient" and the accounts.
#include "link/autostart.h"
#include "model/settings.h"
#include "tests/support/desktopfixture.h"

#include <QProcess>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::readFile;
using KestrixTest::writeFile;

// desktop-file-validate's verdict on the file; empty when it passes.
QString validate(const QString& file) {
    QProcess validator;
    validator.start(QStringLiteral("desktop-file-validate"), {file});
    if (!validator.waitForFinished(10000))
        return QStringLiteral("desktop-file-validate did not run");
    const QString output =
        QString::fromUtf8(validator.readAllStandardOutput() + validator.readAllStandardError());
    return validator.exitCode() == 0 && !output.contains(QLatin1String("error")) ? QString()
                                                                                 : output;
}

class AutostartTest : public DesktopTest {
protected:
    void TearDown() override {
        qputenv("XDG_CONFIG_DIRS", mySavedDirs);
        DesktopTest::TearDown();
    }
    static QString entry() { return AutostartEntry::userEntryPath(); }
    static void setQuitAgentWithClient(bool on) {
        CoreModels::SettingsModel()->setValue(std::string(SettingsKeys::QuitAgentWithClient), on);
    }
    QByteArray mySavedDirs = qgetenv("XDG_CONFIG_DIRS");
};

// The program path is quoted as one argument, with the characters the format gives a meaning
// escaped, and the result is a valid entry.
TEST_F(AutostartTest, TheEntryStartsTheAgentByItsAbsolutePathAndIsValid) {
    struct Case {
        const char* program;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/kestrix/bin/kestrix-agent", "Exec=\"/opt/kestrix/bin/kestrix-agent\""},
        {"/home/me/my apps/kestrix-agent", "Exec=\"/home/me/my apps/kestrix-agent\""},
        {"/tmp/100%/$HOME/\"q\"/kestrix-agent",
         "Exec=\"/tmp/100%%/\\\\$HOME/\\\\\"q\\\\\"/kestrix-agent\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        AutostartEntry autostart(QString::fromUtf8(c.program));
        autostart.add();
        const QByteArray text = readFile(entry());
        EXPECT_TRUE(text.contains(QByteArray(c.exec) + "\n")) << text.toStdString();
        EXPECT_EQ(validate(entry()), QString());
        EXPECT_TRUE(autostart.isListed());
        autostart.remove();
        EXPECT_FALSE(QFile::exists(entry()));
        EXPECT_FALSE(autostart.isListed());
    }
}

// Removing it where the system lists the agent for every user hides that entry for this one.
TEST_F(AutostartTest, ASystemWideEntryIsHiddenForTheUser) {
    const QString system = myHome.root() + QStringLiteral("/xdg");
    writeFile(system + QStringLiteral("/autostart/kestrix-agent.desktop"),
              "[Desktop Entry]\nType=Application\nName=Kestrix Agent\nExec=kestrix-agent\n");
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(QStringLiteral("/nonexistent:") + system));
    AutostartEntry autostart(QStringLiteral("/opt/kestrix/bin/kestrix-agent"));
    EXPECT_TRUE(autostart.isListed());
    autostart.remove();
    EXPECT_TRUE(readFile(entry()).contains("Hidden=true\n"));
    EXPECT_EQ(validate(entry()), QString());
    EXPECT_FALSE(autostart.isListed());
}

// The program's start decides; a change of "QuitAgentWithClient" decides again at once.
TEST_F(AutostartTest, TheEntryFollowsTheSettingAndTheAccounts) {
    struct Case {
        const char* name;
        bool proxiedAccount;
        bool quitWithClient;
        bool listed;
    };
    const Case cases[] = {
        {"a proxied account", true, false, true},
        {"quit with the desktop", true, true, false},
        {"helper accounts only", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startApp();
        // The accounts of the case before are turned off.
        ClientModule::disableAllAccounts();
        addAccount("alice", c.proxiedAccount);
        setQuitAgentWithClient(c.quitWithClient);
        closeApp();
        startApp();
        EXPECT_EQ(QFile::exists(entry()), c.listed);
        if (c.listed) {
            EXPECT_EQ(validate(entry()), QString());
        }
        closeApp();
        QFile::remove(entry());
    }
    startApp();
    addAccount("alice", true);
    setQuitAgentWithClient(false);
    EXPECT_TRUE(QFile::exists(entry()));
    EXPECT_TRUE(
        readFile(entry()).contains(QFileInfo(myAgent.program()).absoluteFilePath().toUtf8()));
    setQuitAgentWithClient(true);
    EXPECT_FALSE(QFile::exists(entry()));
    setQuitAgentWithClient(false);
    EXPECT_TRUE(QFile::exists(entry()));
}

} // namespace
