/*
 * Manages the folders that hold e-mail programs' control scripts and copies the shipped files into
 * them. scriptsBase makes a "Scripts" folder under preferences or application support, and
 * scriptsFolder and supportFolder make their subfolders on demand with owner-only access.
 * MailClientModuleInit copies shipped files only where their folder does not exist yet.
 * upgradeScripts recopies everything except scripts whose installed copy says it is the user's
 * own. Both log errors instead of throwing, so one failed copy ends the rest of that call.
 */
#include "localmail/mailclientsmodule.h"

#include "core/log.h"
#include "localmail/mailclient.h"
#include "model/clientagentmodels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace MailClientsModule {

namespace {

constexpr const char* kScripts = "Scripts";
constexpr const char* kReadMe = "README.txt";
// Scripts need owner execute permission; support files and README get owner read and write only.
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString inFolder(const QString& folder, const char* name) {
    return folder + QLatin1Char('/') + QString::fromUtf8(name);
}

[[noreturn]] void fail(const QString& what, const QFileDevice& file) {
    // The message joins what failed, the file's name and Qt's error text.
    throw OVException(what.toStdString() + " " + file.fileName().toStdString() + ": " +
                      file.errorString().toStdString());
}

QString madeFolder(const QString& path) {
    // Only the last path level is made; isDir is checked again after a failed mkdir, so a folder
    // that appeared meanwhile still counts.
    if (!QFileInfo(path).isDir() && !QDir().mkdir(path, kOwnerOnly) && !QFileInfo(path).isDir())
        throw OVException("Could not make the folder " + path.toStdString());
    return path;
}

QString scriptsBase(bool preferences) {
    return madeFolder(inFolder(preferences ? ClientAgentModels::prefFolder()
                                           : ClientAgentModels::appSupportFolder(),
                               kScripts));
}

// Copies the file into the folder under its own name, through a temporary file renamed into
// place, with the permissions given.
void installFile(const QString& source, const QString& folder,
                 QFileDevice::Permissions permissions) {
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Could not read"), from);
    QSaveFile to(folder + QLatin1Char('/') + QFileInfo(source).fileName());
    // QSaveFile writes to a temporary and commit renames it into place, so a failed open, short
    // write, permission change or commit leaves the old file and throws.
    if (!to.open(QIODevice::WriteOnly) || to.write(from.readAll()) != from.size() ||
        !to.setPermissions(permissions) || !to.commit())
        fail(QStringLiteral("Could not write"), to);
}

QFileInfoList shippedFiles(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
}

void installAll(const QString& shipped, const QString& folder,
                QFileDevice::Permissions permissions) {
    for (const QFileInfo& file : shippedFiles(shipped))
        installFile(file.filePath(), folder, permissions);
}

// An installed script that answers can_overwrite with "false" is the user's own.
bool keepsInstalled(const QString& name) {
    // A script that is not installed yet is always copied.
    if (!QFileInfo::exists(inFolder(scriptsFolder(), name.toUtf8().constData())))
        return false;
    try {
        // Only the exact answer "false" keeps the installed script; any other answer, "true"
        // included, lets it be overwritten.
        return MailClientAS(name.toStdString()).perform("can_overwrite") == "false";
    } catch (...) {
        OVLog::process(std::current_exception(), "MailClientsModule.upgradeScripts", false);
        // A script that cannot be built or run is logged and then overwritten.
        return false;
    }
}

template <typename Step> void logged(const char* location, Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (...) {
        OVLog::process(std::current_exception(), location, false);
    }
}

} // namespace

QString scriptsFolder(bool preferences) {
    return madeFolder(inFolder(scriptsBase(preferences), kApplicationsFolder));
}

QString supportFolder() {
    return madeFolder(inFolder(scriptsBase(false), kSupportFolder));
}

QStringList supportedClients() {
    QStringList names;
    const QFileInfoList files =
        QDir(scriptsFolder()).entryInfoList(QDir::Files | QDir::Executable, QDir::Name);
    for (const QFileInfo& file : files)
        if (!file.isSymLink())
            names.append(file.fileName());
    return names;
}

QString shippedScriptsFolder() {
    // Found relative to the executable: its folder, then ../share/kestrix/Scripts, normalised by
    // cleanPath.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/kestrix/") + QLatin1String(kScripts));
}

void MailClientModuleInit(const QString& shipped) {
    logged("MailClientsModule.MailClientModuleInit", [&] {
        const QString base = scriptsBase(false);
        // The check runs before scriptsFolder makes the folder; an existing applications folder,
        // even an empty one, means no script and no README is copied.
        if (!QFileInfo::exists(inFolder(base, kApplicationsFolder))) {
            installAll(inFolder(shipped, kApplicationsFolder), scriptsFolder(), kOwnerOnly);
            if (QFileInfo::exists(inFolder(shipped, kReadMe)))
                installFile(inFolder(shipped, kReadMe), base, kOwnerReadWrite);
        }
        // Support files are likewise copied only when their folder is first made.
        if (!QFileInfo::exists(inFolder(base, kSupportFolder)))
            installAll(inFolder(shipped, kSupportFolder), supportFolder(), kOwnerReadWrite);
    });
}

void upgradeScripts(const QString& shipped) {
    logged("MailClientsModule.upgradeScripts", [&] {
        for (const QFileInfo& file : shippedFiles(inFolder(shipped, kApplicationsFolder)))
            if (!keepsInstalled(file.fileName()))
                installFile(file.filePath(), scriptsFolder(), kOwnerOnly);
        // Unlike at first install, the README is copied with no existence check, and a throw here
        // ends the call before the support files are copied.
        installFile(inFolder(shipped, kReadMe), scriptsBase(false), kOwnerReadWrite);
        // Every shipped support file replaces its installed copy.
        installAll(inFolder(shipped, kSupportFolder), supportFolder(), kOwnerReadWrite);
    });
}

} // namespace MailClientsModule
