/*
 * Keeps the user's autostart desktop entry for the agent and decides from a setting whether it
 * should start the agent. AutostartEntry writes the entry under the user's config home through
 * QSaveFile; when a system-wide entry of the same name exists, removal masks it with a user entry
 * marked Hidden=true instead of deleting a file. AgentStartupItemEnabler decides once on
 * construction and again on each "ModelKeyChanged" of the quit-with-client key, removing the entry
 * when the agent quits with the desktop or the helper-account test says so, and adding it
 * otherwise.
 */
#include "link/autostart.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/folders.h"
#include "core/log.h"
#include "model/settings.h"
#include "persistence/model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
    OVException error(
        (what + QStringLiteral(" ") + path + QStringLiteral(": ") + why).toStdString());
    error.setLevel(OVException::Warning);
    throw error;
}

// The program as one quoted argument of "Exec=": inside the quotes a backslash, a double quote,
// a backtick and a dollar sign are escaped; the string escaping of the file then doubles every
// backslash; a percent sign, a field code otherwise, is doubled.
QString quotedExec(const QString& program) {
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Example: /x/a$b%c becomes /x/a\$b%c in the loop, /x/a\\$b%c after this line and /x/a\\$b%%c
    // after the next, then gets its quotes.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Whether a desktop entry's text says it is hidden (it then starts nothing).
bool isHidden(const QByteArray& text) {
    // Matches "Hidden=true" with spaces around the line or after the equal sign, but not with a
    // space before it.
    for (const QByteArray& line : text.split('\n')) {
        if (line.trimmed().startsWith("Hidden=") && line.trimmed().mid(7).trimmed() == "true")
            return true;
    }
    return false;
}

} // namespace

AutostartEntry::AutostartEntry(QString agentProgram) : myProgram(std::move(agentProgram)) {}

QString AutostartEntry::userEntryPath() {
    return OVFolders::configHome() + QStringLiteral("/autostart/") + QLatin1String(kFileName);
}

QString AutostartEntry::systemEntryPath() {
    // An unset or empty XDG_CONFIG_DIRS falls back to /etc/xdg; the first absolute directory that
    // holds the entry wins, and relative ones are skipped.
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString path = dir + QStringLiteral("/autostart/") + QLatin1String(kFileName);
        if (QDir::isAbsolutePath(dir) && QFileInfo::exists(path))
            return path;
    }
    return {};
}

QByteArray AutostartEntry::entryText() const {
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Kestrix Agent\n"
                             "Comment=Collects and filters your mail in the background\n") +
           "Exec=" + quotedExec(QFileInfo(myProgram).absoluteFilePath()).toUtf8() + "\n" +
           QByteArrayLiteral("Icon=kestrix\n"
                             "Terminal=false\n"
                             "NoDisplay=true\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

bool AutostartEntry::isListed() const {
    QFile user(userEntryPath());
    // A readable user entry overrides the system one, and only its Hidden line decides; the system
    // entry counts only when no user entry can be read.
    if (user.open(QIODevice::ReadOnly))
        return !isHidden(user.readAll());
    return !systemEntryPath().isEmpty();
}

void AutostartEntry::add() {
    write(entryText());
}

void AutostartEntry::remove() {
    // The system entry is left in place and masked by a user entry marked Hidden=true.
    if (!systemEntryPath().isEmpty()) {
        write(QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Kestrix Agent\n"
                                "Hidden=true\n"));
        return;
    }
    QFile user(userEntryPath());
    // A missing user entry already is the wanted state.
    if (user.exists() && !user.remove())
        fail(QStringLiteral("Could not remove"), user.fileName(), user.errorString());
}

void AutostartEntry::write(const QByteArray& text) {
    const QString path = userEntryPath();
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    // QSaveFile replaces the entry only on commit, so a failed or short write leaves the old entry
    // whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        fail(QStringLiteral("Could not write"), path, file.errorString());
}

AgentStartupItemEnabler::AgentStartupItemEnabler(AutostartEntry entry,
                                                 std::function<bool()> onlyHelperAccounts)
    : myEntry(std::move(entry)), myOnlyHelperAccounts(std::move(onlyHelperAccounts)) {
    const OVModelPtr settings = OVModelGlobals::model("Settings");
    if (settings)
        OVEventGlobals::ListenTo(this, settings.get());
    // Decides at once; without a Settings model the value counts as false, so the entry is added
    // unless the helper-account test says otherwise.
    decide(settings && settings->value(std::string(SettingsKeys::QuitAgentWithClient)).toBool());
}

AgentStartupItemEnabler::~AgentStartupItemEnabler() {
    // Stops listening so no event reaches the object after it is destroyed.
    OVEventGlobals::stopListening(this);
}

void AgentStartupItemEnabler::handleOVEvent(const OVEventPtr& event,
                                            OVBroadcasterInterface* /*broadcaster*/) {
    if (OVAsciiCase::equal(event->name(), "ModelKeyChanged") &&
        OVAsciiCase::equal(event->getNamedParameter("key").toString(),
                           SettingsKeys::QuitAgentWithClient))
        decide(event->getNamedParameter("value").toBool());
}

void AgentStartupItemEnabler::decide(bool quitAgentWithClient) {
    try {
        // An empty helper-account function counts as false.
        if (quitAgentWithClient || (myOnlyHelperAccounts && myOnlyHelperAccounts())) {
            OVLog::AddLogEntry("AgentStartupItemEnabler: Removing Agent startup item");
            myEntry.remove();
        } else {
            OVLog::AddLogEntry("AgentStartupItemEnabler: Enabling Agent startup item");
            myEntry.add();
        }
    } catch (...) {
        // Failures are logged here, so neither the constructor nor event handling throws from a
        // failed write or removal.
        OVLog::process(std::current_exception(), "AgentStartupItemEnabler", false);
    }
}
