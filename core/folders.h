// Core layer: the framework object (program and publisher names) and the per-user folders and
// careful file operations built on them. A file moved into a folder never overwrites one that
// is there; two files can be swapped in one step.
#pragma once

#include <QString>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class OVFramework {
public:
    [[nodiscard]] static OVFramework& instance();

    // Reading an empty name yields and stores "Unknown App"; the default is
    // "Unknown Application" until start-up names the program.
    [[nodiscard]] std::string name();
    void setName(std::string name);
    // Reading an empty publisher yields and stores "Orvale Media".
    [[nodiscard]] std::string publisherName();
    void setPublisherName(std::string name);
    // The operating system's version as major.minor; -1 when it cannot be read.
    [[nodiscard]] double SystemVersion();

private:
    OVFramework() = default;

    std::mutex myLock;
    std::string myAppName = "Unknown Application";
    std::string myPublisherName = "Orvale Media";
    double mySystemVersion = 0;
};

namespace OVFolders {

// The XDG base folders: the Preferences folder, the Library / Application Support folder and
// the folder the logs live under.
[[nodiscard]] QString configHome();
[[nodiscard]] QString dataHome();
[[nodiscard]] QString stateHome();

// core / publisher name / name (the program name when empty); each level created when missing.
QString makeFolderInCoreFolder(const QString& core, std::string_view name);
// The same under the Preferences, Application Support and Library folders; each asserts at
// level 4 that the result is a folder.
QString prefFolder(std::string_view name = {});
QString appSupportFolder(std::string_view name = {});
QString dataFolder(std::string_view name = {});
// The Logs folder: the state folder / publisher name.
QString logsFolder();

} // namespace OVFolders

namespace OVFolderItemExtensions {

// Moves the file into the folder under the new name (its own when empty), with ":", "/" and "\"
// turned into "-", choosing "name copy.ext", "name copy 2.ext", ... while the name is taken.
// Returns the moved file, or nothing when it is not there afterwards.
std::optional<QString> MoveFileSafelyTo(const QString& file, const QString& folder,
                                        std::string_view newName = {});
// Moves the file to the desktop's Trash.
bool TrashThisFile(const QString& file);
// The first item of the folder, by name, whose full path ends with the suffix (ignoring case);
// nothing when there is none or the path is not a folder.
[[nodiscard]] std::optional<QString> FileEndingWith(const QString& folder, std::string_view suffix);
// Swaps the contents of two files in one step; when the system cannot and fallBack is set,
// swaps them with three moves instead. Raises OVException when a file is missing or the swap
// fails without fallBack.
void ExchangeWith(const QString& a, const QString& b, bool fallBack);
void BludgeoningExchangeWith(const QString& a, const QString& b);

} // namespace OVFolderItemExtensions
