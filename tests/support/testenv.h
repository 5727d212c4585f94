// Test support: private folders and helpers shared by every test program.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace KestrixTest {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME at fresh folders inside a temporary
// folder for as long as it lives, and restores the previous values after.
class ScopedXdgHome {
public:
    ScopedXdgHome();
    ~ScopedXdgHome();
    ScopedXdgHome(const ScopedXdgHome&) = delete;
    ScopedXdgHome& operator=(const ScopedXdgHome&) = delete;

    [[nodiscard]] QString root() const { return myDir.path(); }
    [[nodiscard]] QString config() const { return myDir.path() + QStringLiteral("/config"); }
    [[nodiscard]] QString data() const { return myDir.path() + QStringLiteral("/data"); }
    [[nodiscard]] QString state() const { return myDir.path() + QStringLiteral("/state"); }

private:
    QTemporaryDir myDir;
    QByteArray mySaved[3];
};

// Writes text to a file, creating its folder.
void writeFile(const QString& path, const QByteArray& contents);
[[nodiscard]] QByteArray readFile(const QString& path);

} // namespace KestrixTest
