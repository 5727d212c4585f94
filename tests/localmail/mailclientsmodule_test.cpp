// Installing and upgrading the e-mail programs' scripts from a shipped folder: the first start
// installs them executable and private; an upgrade replaces the shipped scripts but keeps the
// user's own additions and any script that says it may not be overwritten.
#include "localmail/mailclient.h"
#include "localmail/mailclientsmodule.h"
#include "tests/localmail/scriptfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using KestrixTest::readFile;
using KestrixTest::writeFile;

// The script answers only the "script_version" and "can_overwrite" handlers; any other handler
// prints nothing.
QByteArray script(const char* version, const char* canOverwrite = "true") {
    return QByteArray("#!/bin/sh\ncase \"$1\" in\nscript_version) echo ") + version +
           ";;\ncan_overwrite) echo " + canOverwrite + ";;\nesac\n";
}

// A temporary folder laid out like the shipped one: scripts under "Mail Applications", a support
// file under "Mail Support" and a README at the top. All of it is removed when the object goes
// away.
class Shipped {
public:
    explicit Shipped(const char* version) {
        // The shipped scripts can be read and run by group and others too. The private permissions
        // checked later must therefore come from installation, not from a copy of these.
        for (const char* name : {"Alpha", "Beta"})
            add(QStringLiteral("Mail Applications/%1").arg(QLatin1String(name)), script(version),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                    QFileDevice::ExeOther);
        add(QStringLiteral("Mail Support/shared.py"), QByteArray("# shared ") + version);
        add(QStringLiteral("README.txt"), QByteArray("Read me ") + version);
    }
    [[nodiscard]] QString path() const { return myDir.path(); }

private:
    void add(const QString& name, const QByteArray& text,
             QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                    QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup |
                                                    QFileDevice::ReadOther) const {
        writeFile(myDir.filePath(name), text);
        // The permissions are set after writing, because the file has to exist first.
        QFile::setPermissions(myDir.filePath(name), permissions);
    }
    QTemporaryDir myDir;
};

// Owner-only read, write and run with no group or other bits. It is expected of both installed
// folders and installed scripts.
constexpr auto kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                QFileDevice::WriteUser | QFileDevice::ExeUser;

// Runs the installed script's "script_version" handler.
double versionOf(const char* name) {
    return MailClientAS(name).version();
}

TEST(MailClientsModule, TheFirstStartInstallsTheShippedScriptsExecutableAndPrivate) {
    // Gives the test its own XDG folders, so installation never touches the real user's files.
    KestrixTest::ScopedXdgHome home;
    const Shipped shipped("1.0");
    MailClientsModule::MailClientModuleInit(shipped.path());

    EXPECT_EQ(MailClientsModule::supportedClients(),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    EXPECT_DOUBLE_EQ(versionOf("Alpha"), 1.0);
    const QString folder = MailClientsModule::scriptsFolder();
    EXPECT_EQ(QFile::permissions(folder + QStringLiteral("/Alpha")), kPrivateFolder);
    EXPECT_EQ(QFile::permissions(folder), kPrivateFolder);
    EXPECT_EQ(QFile::permissions(MailClientsModule::supportFolder()), kPrivateFolder);
    EXPECT_EQ(readFile(MailClientsModule::supportFolder() + QStringLiteral("/shared.py")),
              "# shared 1.0");
    // The README is installed beside the scripts folder, in its parent.
    EXPECT_EQ(readFile(QFileInfo(folder).path() + QStringLiteral("/README.txt")), "Read me 1.0");

    // Installed folders are left alone at the next start, even when the shipped ones changed.
    const Shipped newer("2.0");
    // Initialising again with a newer shipped folder leaves the installed 1.0 scripts in place;
    // only `upgradeScripts` replaces them.
    MailClientsModule::MailClientModuleInit(newer.path());
    EXPECT_DOUBLE_EQ(versionOf("Alpha"), 1.0);
}

TEST(MailClientsModule, AMissingFolderIsFilledAgainAtTheNextStart) {
    KestrixTest::ScopedXdgHome home;
    const Shipped shipped("1.0");
    MailClientsModule::MailClientModuleInit(shipped.path());
    // Initialising fills a folder that is missing, so removing the support folder and starting
    // again restores its file.
    QDir(MailClientsModule::supportFolder()).removeRecursively();
    MailClientsModule::MailClientModuleInit(shipped.path());
    EXPECT_EQ(readFile(MailClientsModule::supportFolder() + QStringLiteral("/shared.py")),
              "# shared 1.0");
}

TEST(MailClientsModule, AnUpgradeReplacesShippedScriptsButKeepsTheUsersOwn) {
    KestrixTest::ScriptHome home;
    const Shipped shipped("1.0");
    MailClientsModule::MailClientModuleInit(shipped.path());
    home.addScript(QStringLiteral("Mine"), script("7.0"));
    // Overwrites the installed Beta with one whose "can_overwrite" answers false. "Mine" has no
    // shipped counterpart.
    home.addScript(QStringLiteral("Beta"), script("1.5", "false"));

    const Shipped newer("2.0");
    MailClientsModule::upgradeScripts(newer.path());

    EXPECT_DOUBLE_EQ(versionOf("Alpha"), 2.0);
    EXPECT_DOUBLE_EQ(versionOf("Beta"), 1.5) << "a script that may not be overwritten was";
    EXPECT_DOUBLE_EQ(versionOf("Mine"), 7.0);
    // The upgraded script is made private again, even though the shipped one could be run by
    // anyone.
    EXPECT_EQ(QFile::permissions(home.folder() + QStringLiteral("/Alpha")), kPrivateFolder);
    EXPECT_EQ(home.supportFile("shared.py"), "# shared 2.0");
    EXPECT_EQ(readFile(QFileInfo(home.folder()).path() + QStringLiteral("/README.txt")),
              "Read me 2.0");
    // No temporary file is left behind.
    EXPECT_EQ(
        QDir(home.folder()).entryList(QDir::Files | QDir::Hidden),
        (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Mine")}));
}

TEST(MailClientsModule, AnUpgradeReplacesAnInstalledScriptThatCannotRun) {
    KestrixTest::ScriptHome home;
    const Shipped shipped("1.0");
    MailClientsModule::MailClientModuleInit(shipped.path());
    // Owner read and write only, no execute bit, so the script's handlers cannot be run.
    home.addScript(QStringLiteral("Alpha"), script("0.5"),
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MailClientsModule::upgradeScripts(shipped.path());
    EXPECT_DOUBLE_EQ(versionOf("Alpha"), 1.0);
}

} // namespace
