// Test support for the desktop program: a test that builds the real App on a fresh home of its
// own (HOME inside it, so every path stays short), with a stand-in agent as its agent and its
// process operations, the keyboard's modifiers and the network state in the test's hands, every
// address it opens recorded, and every error window it shows checked.
#pragma once

#include "desktop/app.h"
#include "filter/filteringqueue.h"
#include "model/coremodels.h"
#include "persistence/database.h"
#include "persistence/model.h"
#include "retrieval/accountmodels.h"
#include "tests/support/guiharness.h"
#include "tests/support/standinagent.h"
#include "tests/support/testenv.h"
#include "tests/support/waitfor.h"

#include <QApplication>
#include <QFile>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace KestrixTest {

// HOME inside the test's folders for as long as it lives.
class ScopedHomeVariable {
public:
    explicit ScopedHomeVariable(const QString& home) : mySaved(qgetenv("HOME")) {
        qputenv("HOME", QFile::encodeName(home));
    }
    ~ScopedHomeVariable() { qputenv("HOME", mySaved); }
    ScopedHomeVariable(const ScopedHomeVariable&) = delete;
    ScopedHomeVariable& operator=(const ScopedHomeVariable&) = delete;

private:
    QByteArray mySaved;
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { closeApp(); }

    // The program's set-up for the test; the agent is the stand-in unless the test says
    // otherwise.
    [[nodiscard]] DesktopSetup testSetup() {
        DesktopSetup setup;
        setup.control = &myAgent;
        setup.agentProgram = myAgent.program();
        setup.modifiers = [this] { return myModifiers; };
        setup.networkUp = [this] { return myNetworkUp; };
        setup.helpFolder = QStringLiteral(KESTRIX_SOURCE_DIR "/dist/help");
        setup.shippedScripts = QStringLiteral(KESTRIX_SOURCE_DIR "/dist/Scripts");
        return setup;
    }
    App& startApp() { return startApp(testSetup()); }
    App& startApp(const DesktopSetup& setup) {
        myApp = std::make_unique<App>(setup);
        myApp->open();
        EXPECT_TRUE(waitFor([this] { return myApp->openingComplete(); }, 10000));
        return *myApp;
    }
    // Ends the program as a test may: its windows close, its data is forgotten.
    void closeApp() {
        myApp.reset();
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        forget();
    }
    // Launch Kestrix Agent is enabled only without a running agent, Quit Kestrix Agent only with.
    void expectAgentItems(bool running) {
        myApp->runEnabling();
        EXPECT_EQ(myApp->menus().action("FileRestartKestrixAgent")->isEnabled(), !running);
        EXPECT_EQ(myApp->menus().action("FileQuitKestrixAgent")->isEnabled(), running);
    }
    // A saved incoming account.
    static AccountRecordPtr addAccount(const std::string& username, bool proxied,
                                       bool enabled = true) {
        auto account = std::dynamic_pointer_cast<AccountRecord>(
            AccountModels::accountsTable()->getNewRecord());
        account->setUsername(username);
        account->setMailserver("mail.example.org");
        account->setProxied(proxied);
        account->setEnabled(enabled);
        account->save();
        return account;
    }
    static void forget() {
        FilteringObjects::shutdown();
        CoreModels::reset();
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
    }

    ScopedXdgHome myHome;
    ScopedHomeVariable myHomeVariable{myHome.root() + QStringLiteral("/home")};
    StandInAgent myAgent;
    UrlRecorder myUrls;
    ErrorWatchdog myErrors;
    Qt::KeyboardModifiers myModifiers = Qt::NoModifier;
    bool myNetworkUp = true;
    std::unique_ptr<App> myApp;
};

} // namespace KestrixTest
