// Filter layer: the user's address book, a folder of vCard files (RFC 6350, also the 3.0 and 2.1
// forms that programs still write). The folder is a vdir: each ".vcf" file holds one or more
// cards, directly in the folder or one folder below it (one sub-folder per address book, as
// vdirsyncer and khard keep them). Only what the filter needs is read: every card's unique id and
// its e-mail addresses.
//
// The files are outside input. The parser reads at most kMaxFileSize bytes per file, skips a
// property whose unfolded line is longer than kMaxLineLength, keeps at most kMaxCardsPerFile
// cards per file and kMaxEmailsPerCard addresses per card, and the book reads at most kMaxFiles
// files; what lies beyond a bound is left out and logged, never fatal.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct VCardContact {
    // The card's UID, or (for a card without one) its file and position, so that every card has
    // an id of its own.
    std::string uid;
    std::vector<std::string> emails;
};

namespace VCardParser {

inline constexpr std::size_t kMaxLineLength = 64 * 1024;
inline constexpr std::size_t kMaxCardsPerFile = 10000;
inline constexpr std::size_t kMaxEmailsPerCard = 100;

// The cards of one file's text. `origin` names the file in the ids made for cards without a UID.
[[nodiscard]] std::vector<VCardContact> parse(std::string_view text, std::string_view origin = {});

} // namespace VCardParser

class VCardAddressBook {
public:
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxFiles = 20000;

    // The user's own addresses (of the mail accounts), asked for at every look-up.
    using OwnAddresses = std::function<std::vector<std::string>()>;

    VCardAddressBook(QString folder, OwnAddresses ownAddresses);

    [[nodiscard]] const QString& folder() const noexcept { return myFolder; }

    // The ids of the cards that hold the address, compared without regard to ASCII case.
    [[nodiscard]] std::vector<std::string> Find(std::string_view address);
    // The ids of the user's own cards ("me"): those that hold one of the user's own addresses.
    [[nodiscard]] std::vector<std::string> me();

private:
    struct FileStamp {
        QString path;
        qint64 size;
        QDateTime modified;
        bool operator==(const FileStamp&) const = default;
    };

    // Reads the folder again when a file was added, removed or changed since the last reading.
    void refresh();
    [[nodiscard]] std::vector<FileStamp> listFiles() const;
    void load(const std::vector<FileStamp>& files);
    [[nodiscard]] std::vector<std::string> findLocked(std::string_view address) const;

    const QString myFolder;
    const OwnAddresses myOwnAddresses;
    std::mutex myLock; // guards the cards and their index
    std::vector<FileStamp> myFiles;
    std::vector<VCardContact> myCards;
    // Lowercased address -> positions in myCards.
    std::unordered_map<std::string, std::vector<std::size_t>> myIndex;
};
