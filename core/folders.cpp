/*
 * Keeps one program-wide framework object holding the program name, the publisher name and the
 * cached system version, each read and write done under its mutex. The per-user folders build on
 * it: each starts from an XDG base folder and adds the publisher and program names below it. The
 * file operations move a file without replacing anything already in the target folder, and swap
 * two files either in one system call or by three renames through a hidden parking name.
 */
#include "core/folders.h"

#include "core/asciicase.h"
#include "core/exceptions.h"
#include "core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

OVFramework& OVFramework::instance() {
    // A function-local static, so it is built on first use and its construction is thread-safe.
    static OVFramework framework;
    return framework;
}

std::string OVFramework::name() {
    std::lock_guard guard(myLock);
    // An empty name, as left by setName(""), is replaced and kept, so later reads skip this step.
    if (myAppName.empty())
        myAppName = "Unknown App";
    return myAppName;
}

void OVFramework::setName(std::string name) {
    std::lock_guard guard(myLock);
    myAppName = std::move(name);
}

std::string OVFramework::publisherName() {
    std::lock_guard guard(myLock);
    if (myPublisherName.empty())
        myPublisherName = "Orvale Media";
    return myPublisherName;
}

void OVFramework::setPublisherName(std::string name) {
    std::lock_guard guard(myLock);
    myPublisherName = std::move(name);
}

namespace {

// Reads "12", "12.4" or "6.1.0-18-amd64" as major.minor.
double versionNumber(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    bool ok = false;
    // The major part must parse as a whole integer or the result is -1; the minor part keeps only
    // its leading digits, so "6.1.0-18-amd64" gives 6 and "1", that is 6.1, and "12" gives 12.0.
    const int major = parts.value(0).toInt(&ok);
    if (!ok)
        return -1;
    QString minorDigits;
    for (QChar c : parts.value(1)) {
        if (!c.isDigit())
            break;
        minorDigits += c;
    }
    return QString("%1.%2").arg(major).arg(minorDigits.isEmpty() ? "0" : minorDigits).toDouble();
}

} // namespace

double OVFramework::SystemVersion() {
    std::lock_guard guard(myLock);
    // Zero or below means not read yet; a failed read stores -1, so it is tried again on the next
    // call.
    if (mySystemVersion <= 0) {
        double version = versionNumber(QSysInfo::productVersion());
        // Falls back to the kernel version when the product version does not start with a number.
        if (version <= 0)
            version = versionNumber(QSysInfo::kernelVersion());
        mySystemVersion = version;
    }
    return mySystemVersion;
}

namespace OVFolders {

namespace {

// An XDG variable counts only when it holds an absolute path.
QString xdgFolder(const char* variable, const char* fallbackBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    // A relative value is ignored, as the XDG rules require; with XDG_CONFIG_HOME unset,
    // configHome gives the home folder followed by "/.config".
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

QString assertedFolder(const QString& core, std::string_view name, std::string_view problem) {
    const QString folder = makeFolderInCoreFolder(core, name);
    // The result of mkpath is not relied on; the folder is checked directly, and a failed check
    // goes to OVLog::Assert at Error level, which raises.
    OVLog::Assert(QFileInfo(folder).isDir(), problem, OVException::Error);
    return folder;
}

} // namespace

QString configHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}
QString dataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}
QString stateHome() {
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

QString makeFolderInCoreFolder(const QString& core, std::string_view name) {
    // The leaf falls back to the program name, so with publisher P and program X, prefFolder()
    // gives configHome()/P/X.
    const std::string leaf = name.empty() ? OVFramework::instance().name() : std::string(name);
    const QString folder = core + QLatin1Char('/') +
                           QString::fromStdString(OVFramework::instance().publisherName()) +
                           QLatin1Char('/') + QString::fromStdString(leaf);
    // Creates every missing level and also succeeds when the folder already exists.
    QDir().mkpath(folder);
    return folder;
}

QString prefFolder(std::string_view name) {
    return assertedFolder(configHome(), name, "There was a problem creating the preferences folder.");
}

QString appSupportFolder(std::string_view name) {
    return assertedFolder(dataHome(), name,
                          "There was a problem creating the Application Support folder.");
}

// Uses the same base as appSupportFolder, so equal names give the same folder.
QString dataFolder(std::string_view name) {
    return assertedFolder(dataHome(), name,
                          "There was a problem creating the Data folder in your Library.");
}

QString logsFolder() {
    // Logs sit directly under the publisher, one level above the folders made by
    // makeFolderInCoreFolder.
    const QString folder = stateHome() + QLatin1Char('/') +
                           QString::fromStdString(OVFramework::instance().publisherName());
    QDir().mkpath(folder);
    return folder;
}

} // namespace OVFolders

namespace OVFolderItemExtensions {

namespace {

QString safeName(QString name) {
    for (QChar& c : name) {
        // For example "a/b:c" becomes "a-b-c", so the name cannot reach into another folder.
        if (c == QLatin1Char(':') || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            c = QLatin1Char('-');
    }
    return name;
}

QString candidateName(const QString& base, const QString& extension, int attempt) {
    // With base "Report" and extension ".txt", attempts 0, 1 and 2 give "Report.txt", "Report
    // copy.txt" and "Report copy 2.txt".
    if (attempt == 0)
        return base + extension;
    if (attempt == 1)
        return base + QStringLiteral(" copy") + extension;
    return base + QStringLiteral(" copy %1").arg(attempt) + extension;
}

} // namespace

std::optional<QString> MoveFileSafelyTo(const QString& file, const QString& folder,
                                        std::string_view newName) {
    const QFileInfo source(file);
    const QString name = safeName(newName.empty() ? source.fileName() : QString::fromUtf8(newName.data(), qsizetype(newName.size())));
    // Extensions are always shown here, so a name with a dot splits at its last one.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Because the test is dot > 0, a name whose only dot comes first, such as ".profile", stays
    // whole; "a.tar.gz" splits into "a.tar" and ".gz".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();

    const QDir destination(folder);
    // There is no upper bound: the loop ends only on a move or on a failure that is not caused by
    // a taken name.
    for (int attempt = 0;; ++attempt) {
        const QString target = destination.filePath(candidateName(base, extension, attempt));
        if (QFileInfo::exists(target))
            continue;
        // QFile::rename never replaces an existing file and copies across file systems.
        if (QFile::rename(file, target))
            return target;
        // The name was free at the check but exists now, so another writer took it in between, and
        // the next attempt is tried.
        if (!QFileInfo::exists(target))
            return std::nullopt; // failed for another reason than the name being taken
    }
}

bool TrashThisFile(const QString& file) {
    // Returns false when the platform has no trash or the move fails.
    return QFile::moveToTrash(file);
}

std::optional<QString> FileEndingWith(const QString& folder, std::string_view suffix) {
    const QFileInfo info(folder);
    if (!info.isDir())
        return std::nullopt;
    const QDir dir(folder);
    // Entries are sorted by name and hidden ones are included, so when several fit, the match is
    // the first in that order.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                            QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        // Compares against the full path, not only the name, ignoring ASCII case.
        if (OVAsciiCase::endsWith(path.toStdString(), suffix))
            return path;
    }
    return std::nullopt;
}

void ExchangeWith(const QString& a, const QString& b, bool fallBack) {
    if (!QFileInfo::exists(a) || !QFileInfo::exists(b))
        throw OVException("OVFolderItemExtensions.ExchangeWith: both files to be exchanged must exist");
    // encodeName converts each path to the file system's byte encoding, which the system call
    // takes.
    const QByteArray pathA = QFile::encodeName(a);
    const QByteArray pathB = QFile::encodeName(b);
    // renameat2 with RENAME_EXCHANGE swaps the two paths atomically, and AT_FDCWD resolves
    // relative paths from the working folder. It fails, for example, across file systems or where
    // the file system cannot exchange.
    if (::renameat2(AT_FDCWD, pathA.constData(), AT_FDCWD, pathB.constData(), RENAME_EXCHANGE) == 0)
        return;
    // Saved at once, since later calls may change errno before the message is built.
    const int error = errno;
    if (fallBack) {
        BludgeoningExchangeWith(a, b);
        return;
    }
    throw OVException("OVFolderItemExtensions.ExchangeWith: Trouble performing exchangedata(): error #" +
                      std::to_string(error));
}

void BludgeoningExchangeWith(const QString& a, const QString& b) {
    // The parking name sits beside a, so that at least the first and last moves stay on one
    // file system and are plain renames.
    const QFileInfo infoA(a);
    // A random UUID keeps the parking name from meeting an existing file, and the leading dot
    // hides it.
    const QString parked = infoA.dir().filePath(QStringLiteral(".exchange-") +
                                                QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QFile::rename(a, parked))
        throw OVException("OVFolderItemExtensions.BludgeoningExchangeWith: cannot move " +
                          a.toStdString());
    if (!QFile::rename(b, a)) {
        // Puts a back under its own name, so a failure of the second move leaves both files where
        // they were.
        QFile::rename(parked, a);
        throw OVException("OVFolderItemExtensions.BludgeoningExchangeWith: cannot move " +
                          b.toStdString());
    }
    if (!QFile::rename(parked, b))
        throw OVException("OVFolderItemExtensions.BludgeoningExchangeWith: cannot move " +
                          parked.toStdString());
}

} // namespace OVFolderItemExtensions
