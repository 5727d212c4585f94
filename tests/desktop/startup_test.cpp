// The desktop program's start and quit: what the start writes, which window comes first, and
// whether quitting the desktop quits the agent.
#include "desktop/mainwindow.h"
#include "desktop/noaccountsnote.h"
#include "desktop/upgrading.h"
#include "desktop/windowbounds.h"
#include "model/clientagentmodels.h"
#include "model/settings.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <map>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::readFile;
using KestrixTest::waitFor;

// Every row of every table of the file, one line per row, led by its table.
std::vector<std::string> dump(const QString& file) {
    // The unique_ptr closes the handle whichever way the function returns.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    // Runs one query and turns each result row into one line, its columns joined by "|" and a NULL
    // column shown as "<null>"; a query that fails to prepare yields no lines.
    auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                line += std::string(i ? "|" : "") +
                        (text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            out.push_back(line);
        }
        sqlite3_finalize(statement);
        return out;
    };
    std::vector<std::string> lines;
    // Tables come in name order, and each name is double-quoted in its query; a row with columns
    // "AppVersion" and "1.9" in a table T becomes the line "T: AppVersion|1.9".
    for (const std::string& table :
         rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        for (const std::string& row : rows("SELECT * FROM \"" + table + "\""))
            lines.push_back(table + ": " + row);
    }
    return lines;
}

class StartupTest : public DesktopTest {
protected:
    // Full path of a file in the preferences folder.
    static QString inPreferences(const char* name) {
        return ClientAgentModels::prefFolder() + QLatin1Char('/') + QLatin1String(name);
    }
    // Snapshots the three databases the desktop keeps, keyed "settings", "email" and "accounts",
    // so a test can compare them across one start.
    static std::map<std::string, std::vector<std::string>> dumpAll() {
        return {{"settings", dump(inPreferences(ClientAgentModels::kSettingsDatabaseName))},
                {"email", dump(ClientAgentModels::datafolder() + QLatin1Char('/') +
                               ClientAgentModels::kEmailDatabaseName)},
                {"accounts", dump(ClientAgentModels::appSupportFolder() + QLatin1Char('/') +
                                  ClientAgentModels::kAccountsDatabaseName)}};
    }
    // Writes through the core settings model; displayPref below reads the "displayPrefs" model
    // instead.
    static void setSetting(const char* key, const OVVariant& value) {
        CoreModels::SettingsModel()->setValue(std::string(key), value);
    }
    static OVVariant displayPref(const char* key) {
        return OVModelGlobals::model("displayPrefs")->value(std::string(key));
    }
};

// Data of an older version: the start stores the running version and changes nothing else.
TEST_F(StartupTest, DataOfAnOlderVersionKeepsAllButTheVersion) {
    startApp();
    addAccount("alice", true);
    // Marks the stored data as written by version 1.9, so the next start treats it as an older
    // version's data.
    setSetting(SettingsKeys::AppVersion, std::string("1.9"));
    closeApp();
    // Taken with the app closed, so the following start and close are the only things that can
    // change the files.
    auto before = dumpAll();
    startApp();
    closeApp();
    auto after = dumpAll();
    EXPECT_EQ(after["email"], before["email"]);
    EXPECT_EQ(after["accounts"], before["accounts"]);
    std::vector<std::string> changed;
    // Keeps the lines found in only one snapshot; with nothing but the version changed, these are
    // the old AppVersion row and the row that replaced it.
    std::set_symmetric_difference(before["settings"].begin(), before["settings"].end(),
                                  after["settings"].begin(), after["settings"].end(),
                                  std::back_inserter(changed));
    ASSERT_EQ(changed.size(), 2u) << ::testing::PrintToString(changed);
    EXPECT_NE(changed[0].find("AppVersion"), std::string::npos);
    EXPECT_NE(changed[1].find("AppVersion"), std::string::npos);
    // The two lines come in no fixed order, so each version is looked for in either line;
    // KESTRIX_VERSION joins "|" as one string literal.
    EXPECT_TRUE(changed[0].ends_with("|1.9") || changed[1].ends_with("|1.9"));
    EXPECT_TRUE(changed[0].ends_with("|" KESTRIX_VERSION) ||
                changed[1].ends_with("|" KESTRIX_VERSION));
}

// "DefaultsSet" and "defaultsSet" are one key: the display defaults are written on the first
// start only, and the second start writes nothing to the file.
TEST_F(StartupTest, TheDisplayDefaultsAreWrittenOnceAndTheSecondStartWritesNothing) {
    startApp();
    // The flat file keeps text; the values read back as what they were.
    EXPECT_EQ(displayPref("ErrorWindowLevel").toInt(), 3);
    EXPECT_EQ(displayPref("searchField").toString(), "All But Trash");
    EXPECT_TRUE(displayPref("ShowMailboxesDrawer").toBool());
    EXPECT_TRUE(displayPref("DefaultsSet").toBool());
    // A changed value gives the first close something real to write, and lets the second start be
    // seen reading it back.
    OVModelGlobals::model("displayPrefs")->setValue(std::string("ErrorWindowLevel"), 4);
    closeApp();
    const QString file = inPreferences(ClientAgentModels::kDisplayPrefsName);
    const QByteArray written = readFile(file);
    // Keeps the bytes and the time of the first close's write; the second start and close must
    // leave both unchanged, which is how "writes nothing" is checked.
    const QDateTime modified = QFileInfo(file).lastModified();
    ASSERT_FALSE(written.isEmpty());

    startApp();
    // Shows the defaults were not applied again over the stored 4.
    EXPECT_EQ(displayPref("ErrorWindowLevel").toInt(), 4);
    closeApp();
    EXPECT_EQ(readFile(file), written);
    EXPECT_EQ(QFileInfo(file).lastModified(), modified);
}

TEST_F(StartupTest, TheSetupAssistantComesFirstUntilTheSetupIsDone) {
    // The setting written at the end of the first pass survives the close, so the second pass
    // starts with the setup done.
    for (const bool done : {false, true}) {
        SCOPED_TRACE(done ? "setup done" : "setup not done");
        DesktopSetup setup = testSetup();
        int assistants = 0;
        myApp = std::make_unique<App>(setup);
        // The hook is set before open, so a start that shows the assistant is counted.
        myApp->setSetupAssistant([&] { ++assistants; });
        myApp->open();
        EXPECT_EQ(assistants, done ? 0 : 1);
        // The main window is shown exactly when the assistant is not.
        EXPECT_EQ(myApp->hasMainWindow() && myApp->mainWindow().isVisible(), done);
        setSetting(SettingsKeys::SetupAssistantDone, true);
        closeApp();
    }
}

// At quit the agent is quit when the setting says so or when only helper accounts are on.
TEST_F(StartupTest, QuittingTheDesktopQuitsTheAgentWhenNothingNeedsIt) {
    struct Case {
        const char* name;
        bool proxiedAccount;
        bool quitWithClient;
        bool quits;
    };
    // A proxied account with the setting off keeps the agent running; turning the setting on, or
    // having only a helper account, lets the close quit it.
    const Case cases[] = {
        {"a proxied account", true, false, false},
        {"the setting on", true, true, true},
        {"helper accounts only", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startApp();
        // Starts each case from no enabled account, so only the account added next decides whether
        // the agent is needed.
        ClientModule::disableAllAccounts();
        addAccount("alice", c.proxiedAccount);
        setSetting(SettingsKeys::QuitAgentWithClient, c.quitWithClient);
        ASSERT_TRUE(myAgent.start());
        // Counts the agent's quits before the desktop closes, so only a quit caused by this close
        // adds one.
        const size_t quits = myAgent.quitted().size();
        myApp->close();
        EXPECT_EQ(myAgent.quitted().size(), quits + (c.quits ? 1 : 0));
        myAgent.stop();
        closeApp();
    }
}

} // namespace

namespace {

TEST_F(StartupTest, RunningTheSetupAssistantAgainClosesTheWindowsWhenConfirmed) {
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        int assistants = 0;
        myApp = std::make_unique<App>(testSetup());
        myApp->open();
        // Set after open, unlike the start test, so only the rerun can raise the count.
        myApp->setSetupAssistant([&] { ++assistants; });
        setSetting(SettingsKeys::SetupAssistantDone, true);
        myApp->mainWindow().show();
        {
            // The answer is scoped to this block, so it answers just the confirmation that
            // rerunSUA raises.
            KestrixTest::DialogAnswer answer(
                QStringLiteral("Do you really want to run the Setup Assistant again?"),
                confirm ? QStringLiteral("Run Setup Assistant") : QStringLiteral("Cancel"));
            myApp->rerunSUA();
        }
        EXPECT_EQ(assistants, confirm ? 1 : 0);
        // Confirming runs the assistant, hides the main window and clears SetupAssistantDone;
        // cancelling leaves all three as they were.
        EXPECT_EQ(myApp->mainWindow().isVisible(), !confirm);
        EXPECT_EQ(CoreModels::SettingsModel()
                      ->value(std::string(SettingsKeys::SetupAssistantDone))
                      .toBool(),
                  !confirm);
        closeApp();
    }
}

} // namespace

namespace {

TEST(Upgrading, AVersionTextReadsAsTheNumberItBeginsWith) {
    // Reading stops at a second dot or at a letter, so "2.1.1" gives 2.1 and "10.25b3" gives
    // 10.25; the empty text and "beta" give 0.
    const std::pair<const char*, double> cases[] = {
        {"1.9", 1.9}, {"2.1.1", 2.1}, {"2.0.0", 2.0}, {"10.25b3", 10.25},
        {"a90", 2},   {"3", 3},       {"", 0},        {"beta", 0},
    };
    for (const auto& [text, number] : cases)
        EXPECT_DOUBLE_EQ(Upgrading::versionNumber(text), number) << text;
    // The 1.9 used as the older version in these tests must rank below the running version.
    EXPECT_LT(Upgrading::versionNumber("1.9"), Upgrading::versionNumber(KESTRIX_VERSION));
}

// The start installs the shipped e-mail programs' scripts when none are installed, and after an
// older version replaces the installed ones; after the same version it leaves them alone.
TEST_F(StartupTest, TheStartInstallsTheScriptsAndReplacesThemAfterAnOlderVersion) {
    QTemporaryDir shipped;
    // Writes the shipped tree: an owner-executable Mailer script whose echo names the version, a
    // support note holding the version, and a README at the top level.
    auto ship = [&](const QByteArray& version) {
        KestrixTest::writeFile(shipped.filePath(QStringLiteral("Mail Applications/Mailer")),
                               "#!/bin/sh\necho " + version + "\n");
        QFile::setPermissions(shipped.filePath(QStringLiteral("Mail Applications/Mailer")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        KestrixTest::writeFile(shipped.filePath(QStringLiteral("Mail Support/notes.txt")), version);
        KestrixTest::writeFile(shipped.filePath(QStringLiteral("README.txt")), version);
    };
    const QString installed =
        ClientAgentModels::appSupportFolder() + QStringLiteral("/Scripts/Mail Applications/Mailer");
    const QString support =
        ClientAgentModels::appSupportFolder() + QStringLiteral("/Scripts/Mail Support/notes.txt");
    DesktopSetup setup = testSetup();
    setup.shippedScripts = shipped.path();
    // Nothing is installed yet, so the first start must install the shipped files.
    ship("first");
    startApp(setup);
    closeApp();
    EXPECT_TRUE(KestrixTest::readFile(installed).contains("echo first"));
    EXPECT_EQ(KestrixTest::readFile(support), "first");

    ship("second");
    // The current version runs first, and its pass must leave the "first" files; the older-version
    // pass after it must replace them. In the other order, a skipped install could not be told
    // from an earlier replacement.
    for (const char* last : {KESTRIX_VERSION, "1.9"}) {
        SCOPED_TRACE(last);
        startApp(setup);
        // The version is stored on one start and checked on the next, so the second start sees
        // last as the previous version.
        setSetting(SettingsKeys::AppVersion, std::string(last));
        closeApp();
        startApp(setup);
        closeApp();
        const bool replaced = std::string(last) != KESTRIX_VERSION;
        EXPECT_TRUE(
            KestrixTest::readFile(installed).contains(replaced ? "echo second" : "echo first"));
        EXPECT_EQ(KestrixTest::readFile(support), replaced ? "second" : "first");
    }
}

} // namespace

namespace {

// With no account enabled, a note beside the main window leads to the preferences.
TEST_F(StartupTest, ANoteTellsWhenNoAccountIsEnabled) {
    struct Case {
        const char* name;
        bool account;
        bool enabled;
        bool note;
    };
    // The note shows whenever no account is enabled, whether there are no accounts at all or every
    // account is off.
    const Case cases[] = {
        {"no account", false, false, true},
        {"every account off", true, false, true},
        {"an account on", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startApp();
        ClientModule::disableAllAccounts();
        if (c.account)
            addAccount("alice", false, c.enabled);
        // The accounts are stored on a first start; the note is checked on a fresh App whose
        // preferences hook is set before open.
        closeApp();
        int preferences = 0;
        myApp = std::make_unique<App>(testSetup());
        myApp->setPreferences([&] { ++preferences; });
        myApp->open();
        // A QPointer, so the check after the click can see the note being deleted.
        QPointer<NoAccountsNote> note = myApp->mainWindow().findChild<NoAccountsNote*>();
        ASSERT_EQ(note && note->isVisible(), c.note);
        if (note) {
            EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(*note));
            note->findChild<QPushButton*>()->click();
            EXPECT_EQ(preferences, 1);
            // One click opens the preferences once, and the note must be deleted within five
            // seconds.
            EXPECT_TRUE(waitFor([&] { return note.isNull(); }, 5000));
        }
        closeApp();
    }
}

} // namespace

namespace {

// The main window opens where it was closed, unless that place is off every screen or unknown.
TEST_F(StartupTest, TheMainWindowOpensWhereItWasClosed) {
    startApp();
    // The geometry used whenever nothing valid is stored.
    const QRect standard = myApp->mainWindow().geometry();
    // Larger than the window's smallest size, which the drawer and the list decide.
    myApp->mainWindow().setGeometry(40, 50, 1000, 640);
    const QRect placed = myApp->mainWindow().geometry();
    // The bounds text read from the window, which is the same text the close must store under
    // MainWindow::kTitle.
    const QString text = OVModelEditorGlobals::bounds(myApp->mainWindow());
    myApp->mainWindow().close();
    EXPECT_EQ(QString::fromStdString(displayPref(MainWindow::kTitle).toString()), text);
    closeApp();
    startApp();
    // The second start restores exactly the geometry set before the close.
    EXPECT_EQ(myApp->mainWindow().geometry(), placed);
    closeApp();

    // An empty text, the origin, a place beyond every screen and a non-number each fall back to
    // the standard geometry.
    for (const char* stored : {"", "0,0,700,500", "40000,40000,700,500", "40,50,wide,500"}) {
        SCOPED_TRACE(stored);
        startApp();
        OVModelGlobals::model("displayPrefs")->setValue(MainWindow::kTitle, std::string(stored));
        closeApp();
        startApp();
        EXPECT_EQ(myApp->mainWindow().geometry(), standard);
        closeApp();
    }
}

} // namespace
