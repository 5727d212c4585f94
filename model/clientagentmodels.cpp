/*
 * Finds the product's folders, places a read-me and runs the start-up both programs share. Each
 * folder function either resolves through OVFolders or, when asked for the direct form, creates
 * the product folder directly under the system folder. OnClientAgentLaunch opens the three
 * databases first, because the model set-up after it reads them through CoreModels. Each set-up
 * function catches and logs its own exceptions. A throw inside OnClientAgentLaunch ends only its
 * remaining steps, while a failed read-me never stops the steps after it.
 */
#include "model/clientagentmodels.h"

#include "core/folders.h"
#include "core/log.h"
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ClientAgentModels {

namespace {

constexpr const char* kReadMeText =
    "Kestrix keeps its settings, mail and sender lists in this folder and in the folders of\n"
    "the same name under your configuration and data folders.\n"
    "\n"
    "Please do not move, rename or delete these items by hand. Kestrix Agent and your e-mail\n"
    "program work together through them, and changing them behind their backs can stop your\n"
    "mail from arriving.\n"
    "\n"
    "To remove Kestrix and its preferences, use the Uninstall command of the Kestrix menu; it\n"
    "restores your e-mail program's settings first. The manual's chapters \"Preferences\" and\n"
    "\"Uninstalling Kestrix\" tell more.\n"
    "\n"
    "Do include these folders in your regular backups: they hold your sender lists, rules and\n"
    "everything Kestrix has learnt about your mail.\n"
    "\n"
    "Questions? Our technical support is glad to help; see the Help menu of Kestrix.\n";

// The mkpath result is ignored. The isDir check afterwards covers both a folder just made and one
// that already existed.
QString directFolder(const QString& core, const char* problem) {
    const QString folder = core + QLatin1Char('/') + QLatin1String(kProductFolder);
    QDir().mkpath(folder);
    OVLog::Assert(QFileInfo(folder).isDir(), problem, OVException::Error);
    return folder;
}

// Joins with '/' and decodes the name as UTF-8, since the read-me's name is not plain ASCII.
QString inFolder(const QString& folder, const char* name) {
    return folder + QLatin1Char('/') + QString::fromUtf8(name);
}

// The read-me is a courtesy: a warning says why it is missing.
[[noreturn]] void cannotWrite(const QFile& file) {
    // The level is set before the throw, so setupReadmes logs the failure as a warning.
    OVException error("Could not write " + file.fileName().toStdString() + ": " +
                      file.errorString().toStdString());
    error.setLevel(OVException::Warning);
    throw error;
}

// Opening creates a missing file; a later start opens the same files and finds their tables.
void openDatabases() {
    // The databases live in three different folders (preferences, data, Application Support), each
    // in its non-direct form.
    CoreModels::setDatabase(OVSQLiteDatabase::open(inFolder(prefFolder(), kSettingsDatabaseName)));
    CoreModels::setEmailDatabase(
        OVSQLiteDatabase::open(inFolder(datafolder(), kEmailDatabaseName)));
    CoreModels::setAccountsDatabase(
        OVSQLiteDatabase::open(inFolder(appSupportFolder(), kAccountsDatabaseName)));
}

} // namespace

QString prefFolder(bool direct) {
    if (direct)
        return directFolder(OVFolders::configHome(), "Problem with the preferences folder.");
    return OVFolders::prefFolder(kProductFolder);
}

QString datafolder(bool direct) {
    // In the direct layout the data and preferences share one folder.
    if (direct)
        return prefFolder(true);
    return OVFolders::dataFolder(kProductFolder);
}

QString appSupportFolder(bool direct) {
    if (direct)
        return directFolder(OVFolders::dataHome(), "Problem with the Application Support folder.");
    return OVFolders::appSupportFolder(kProductFolder);
}

QString ClientAgentIPCPath() {
    // The leading dot hides the socket file inside the preferences folder.
    return prefFolder() + QStringLiteral("/.KestrixClientAgent");
}

void setupReadmes() {
    // A missing read-me never holds up the start; the log says why it is missing.
    try {
        const QString path = inFolder(appSupportFolder(), kReadMeName);
        // An existing read-me is never rewritten, so any edits to it are kept.
        if (QFileInfo::exists(path))
            return;
        QFile file(path);
        // NewOnly fails when the file exists. If the other program writes it between the check and
        // the open, the open fails and the second check returns quietly.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path))
                return; // the other program wrote it first
            cannotWrite(file);
        }
        const QByteArray text(kReadMeText);
        // A short write counts as a failure and is logged as a warning.
        if (file.write(text) != text.size())
            cannotWrite(file);
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientAgentModels.setupReadmes", false);
    }
}

void OnClientAgentLaunch(const ProgramSetup& setup) {
    try {
        // Databases come first: CoreModels' database getters throw while a handle is unset.
        openDatabases();
        setupReadmes();
        // The core models come before the desktop models, because setDesktopPrefs needs the
        // settings model that setupCorePrefs registers.
        CoreModels::setupCoreModels(setup.mailTables);
        setupDesktopModels(setup.accounts);
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientAgentModels.OnClientAgentLaunch", false);
    }
}

void setupDesktopModels(const AccountModelsSetup& setupAccounts) {
    try {
        // Display preferences come first. A throw here skips the account models and the agent's
        // defaults.
        CoreModels::setupDisplayPrefs(inFolder(prefFolder(), kDisplayPrefsName));
        setupDesktopDBs(setupAccounts);
        setDesktopPrefs();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientAgentmodels.setupdesktopModels");
    }
}

void setupDesktopDBs(const AccountModelsSetup& setupAccounts) {
    try {
        // An empty set-up function is skipped, leaving the account models unset without any error.
        if (setupAccounts)
            setupAccounts();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientAgentModels.setupDesktopDBs");
    }
}

void setDesktopPrefs() {
    try {
        CoreModels::setDesktopPrefs();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientAgentModels.setdesktopPrefs");
    }
}

} // namespace ClientAgentModels
