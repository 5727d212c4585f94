/*
 * Runs a private keyring daemon for the tests and provides helpers that search files and process
 * command lines for a given text. PrivateKeyring runs keyring.sh start in its temporary folder,
 * then reads keyring.env there and points this process's DBUS_SESSION_BUS_ADDRESS at the bus it
 * names. Its destructor runs keyring.sh stop and puts back the address saved in the constructor's
 * initializer list, which runs before any change to the environment.
 */
#include "tests/support/keyring.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace KestrixTest {

// The old bus address is read here, before useSessionBus overwrites it.
PrivateKeyring::PrivateKeyring() : mySavedBus(qgetenv("DBUS_SESSION_BUS_ADDRESS")) {
    // Without a folder the script is never run, and running stays false.
    if (!myDir.isValid()) {
        myReport = QStringLiteral("no temporary folder: ") + myDir.errorString();
        return;
    }
    const ProgramRun started = script(QStringLiteral("start"));
    myReport = QString::fromUtf8(started.output + started.errors);
    // Running needs both a zero exit code and a bus address in keyring.env; report holds the
    // script's standard output followed by its error output.
    myRunning = started.exitCode == 0 && useSessionBus();
}

// The stop result is ignored, and the saved address is restored even when start failed.
PrivateKeyring::~PrivateKeyring() {
    (void)script(QStringLiteral("stop"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", mySavedBus);
}

ProgramRun PrivateKeyring::script(const QString& command) const {
    return runProgram(testServerScript(QStringLiteral("keyring.sh")), {command, myDir.path()});
}

// keyring.env holds lines of the form: export NAME='value'. Only the bus address matters to a
// client; HOME and the XDG folders there are the daemon's own.
bool PrivateKeyring::useSessionBus() {
    // Only a line with exactly this prefix and a closing quote counts. "export
    // DBUS_SESSION_BUS_ADDRESS='unix:path=/x/bus'" gives unix:path=/x/bus, and the first such line
    // wins.
    const QByteArray prefix = "export DBUS_SESSION_BUS_ADDRESS='";
    const QList<QByteArray> lines =
        readFile(myDir.filePath(QStringLiteral("keyring.env"))).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith(prefix) || !line.endsWith('\''))
            continue;
        qputenv("DBUS_SESSION_BUS_ADDRESS", line.mid(prefix.size()).chopped(1));
        return true;
    }
    myReport += QStringLiteral("\nkeyring.env names no session bus");
    return false;
}

QStringList filesContaining(const QString& folder, const QByteArray& text) {
    QStringList found;
    // Recurses into subfolders and includes hidden files; a file that cannot be opened is skipped
    // without a word. Each file is read whole and searched as bytes.
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found << path;
    }
    return found;
}

bool onSomeCommandLine(const QByteArray& text) {
    // Every folder in /proc is tried, including self, so this process's own command line counts.
    // cmdline separates arguments with NUL bytes, so a text spanning two arguments only matches if
    // it contains that NUL.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
    }
    return false;
}

QProcessEnvironment environmentWithoutKeyring(const QTemporaryDir& folder) {
    // The bus address points at a socket path inside the folder, and HOME and TMPDIR point there
    // too. DISPLAY and WAYLAND_DISPLAY are removed, so a child started with this environment looks
    // for its session services only within the folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("bus")));
    environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

} // namespace KestrixTest
