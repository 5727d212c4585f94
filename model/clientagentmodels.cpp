#include "model/clientagentmodels.h"

#include "core/folders.h"
#include "core/log.h"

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

QString directFolder(const QString& core, const char* problem) {
    const QString folder = core + QLatin1Char('/') + QLatin1String(kProductFolder);
    QDir().mkpath(folder);
    OVLog::Assert(QFileInfo(folder).isDir(), problem, OVException::Error);
    return folder;
}

} // namespace

QString prefFolder(bool direct) {
    if (direct)
        return directFolder(OVFolders::configHome(), "Problem with the preferences folder.");
    return OVFolders::prefFolder(kProductFolder);
}

QString datafolder(bool direct) {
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
    return prefFolder() + QStringLiteral("/.KestrixClientAgent");
}

void setupReadmes() {
    const QString path = appSupportFolder() + QLatin1Char('/') + QString::fromUtf8(kReadMeName);
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return; // another program wrote it first, or the folder is not writable
    file.write(kReadMeText);
}

void OnClientAgentLaunch() {
    try {
        prefFolder();
        datafolder();
        appSupportFolder();
        setupReadmes();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientAgentModels.OnClientAgentLaunch", false);
    }
}

} // namespace ClientAgentModels
