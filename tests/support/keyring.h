// Test support for the password store: a real GNOME Keyring in a private D-Bus session
// (scripts/testservers/keyring.sh), and helpers to look at what was saved from outside.
#pragma once

#include "tests/support/program.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace KestrixTest {

// Starts a session bus with an unlocked keyring in a fresh folder and points this process's
// DBUS_SESSION_BUS_ADDRESS at it; stopping puts the previous address back.
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    [[nodiscard]] bool running() const { return myRunning; }
    // What the start script said (its timing among it), or why it failed.
    [[nodiscard]] const QString& report() const { return myReport; }
    // The keyring daemon's HOME; the keyring files live below it.
    [[nodiscard]] QString home() const { return myDir.path() + QStringLiteral("/home"); }

private:
    [[nodiscard]] ProgramRun script(const QString& command) const;
    [[nodiscard]] bool useSessionBus();

    // Unix socket paths are short (107 bytes), so the folder sits directly in /tmp.
    QTemporaryDir myDir{QStringLiteral("/tmp/kxkr-XXXXXX")};
    QByteArray mySavedBus;
    bool myRunning = false;
    QString myReport;
};

// The private keyring of the whole test program, up before its first test reads or writes a
// password. The keychain library keeps the session bus it first reached for the life of the
// process, so a program has one; a test file registers it with GoogleTest, which owns it:
//   ::testing::AddGlobalTestEnvironment(std::make_unique<KeyringEnvironment>().release())
class KeyringEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        myKeyring = std::make_unique<PrivateKeyring>();
        ASSERT_TRUE(myKeyring->running()) << myKeyring->report().toStdString();
    }
    void TearDown() override { myKeyring.reset(); }

private:
    std::unique_ptr<PrivateKeyring> myKeyring;
};

// Files below the folder whose bytes contain the text.
[[nodiscard]] QStringList filesContaining(const QString& folder, const QByteArray& text);
// Whether some process's command line (/proc/*/cmdline) holds the text.
[[nodiscard]] bool onSomeCommandLine(const QByteArray& text);

// The environment of a child test process that has no keyring: its session-bus address points
// at a socket in the folder with nothing behind it, and its home and temporary files stay there.
[[nodiscard]] QProcessEnvironment environmentWithoutKeyring(const QTemporaryDir& folder);

} // namespace KestrixTest
