/*
 * Reads a folder of vCard files into an in-memory index from lowercased e-mail address to card
 * positions. Text goes from forEachLogicalLine, which unfolds physical lines, through
 * splitContentLine to CardCollector, which follows BEGIN/END nesting and keeps only the EMAIL and
 * UID of outermost cards. VCardAddressBook compares a sorted listing of paths, sizes and
 * modification times with the previous one and rebuilds everything when they differ. Find and me
 * take the lock and refresh before looking up through findLocked, which expects the lock to be
 * held already.
 */
#include "filter/addressbook.h"

#include "core/asciicase.h"
#include "core/log.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>

namespace {

using StringGlobals::trimmed;

// A text value with its escapes ("\,", "\;", "\\", "\n") resolved.
std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A trailing backslash has nothing to escape and is kept as it is; any other escaped byte
        // stands for itself except n or N. Example: "a\,b" gives "a,b" and "x\n" gives "x" and a
        // newline.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += (next == 'n' || next == 'N') ? '\n' : next;
    }
    return out;
}

// One content line: [group "."] name *(";" param) ":" value.
struct ContentLine {
    std::string_view name;
    std::string_view value;
};

// The colon that ends the parameters lies outside double-quoted parameter values.
std::optional<ContentLine> splitContentLine(std::string_view line) {
    // Toggled at each double quote, so a colon inside a quoted parameter value does not end the
    // name.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            std::string_view name = line.substr(0, std::min(line.find(';'), i));
            if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
                name.remove_prefix(dot + 1);
            return ContentLine{trimmed(name), line.substr(i + 1)};
        }
    }
    // A line without an unquoted colon is not a content line; the collector skips it.
    return std::nullopt;
}

// Calls line(text) for every logical line: physical lines (ended by LF or CR LF) joined where
// the next one begins with a space or a tab (folding). A logical line longer than the bound is
// passed as empty, so its property is skipped while the lines around it are still read.
template <typename Line> void forEachLogicalLine(std::string_view text, Line line) {
    std::string current;
    bool overlong = false;
    bool any = false;
    // Emits nothing until a physical line has been seen, so empty text gives no lines. An overlong
    // line arrives as empty, which has no colon and is therefore skipped.
    const auto flush = [&] {
        if (any)
            line(overlong ? std::string_view() : std::string_view(current));
        current.clear();
        overlong = false;
    };
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view physical = text.substr(start, end - start);
        if (!physical.empty() && physical.back() == '\r')
            physical.remove_suffix(1);
        // May step past the end when the text has no final newline; the loop then stops.
        start = end + 1;
        const bool continuation =
            !physical.empty() && (physical.front() == ' ' || physical.front() == '\t');
        // A folded line loses exactly one leading space or tab before it is joined.
        if (continuation)
            physical.remove_prefix(1);
        else
            flush();
        any = true;
        // Once overlong, the remaining folds of the same logical line are dropped as well; only
        // the flush at the next unfolded line clears the flag. Example: 65530 bytes gathered plus
        // a 10-byte fold is 65540, which is over 64 * 1024 = 65536.
        if (overlong || current.size() + physical.size() > VCardParser::kMaxLineLength) {
            overlong = true;
            current.clear();
            continue;
        }
        current.append(physical);
    }
    // Emits the last logical line, whether or not the text ends with a newline.
    flush();
}

// Collects the cards of one file, BEGIN:VCARD to END:VCARD; a card nested in another (2.1's
// AGENT) belongs to the outer one and adds nothing of its own.
class CardCollector {
public:
    explicit CardCollector(std::string_view origin) : myOrigin(origin) {}

    void take(std::string_view line) {
        const std::optional<ContentLine> content = splitContentLine(line);
        if (!content)
            return;
        const std::string_view value = trimmed(content->value);
        // Only a BEGIN at depth 0 starts a fresh card; a nested BEGIN only deepens the nesting.
        if (OVAsciiCase::equal(content->name, "BEGIN") && OVAsciiCase::equal(value, "VCARD")) {
            if (myDepth++ == 0)
                myCard = VCardContact();
            return;
        }
        // Lines outside any card are ignored, including a stray END.
        if (myDepth == 0)
            return;
        if (OVAsciiCase::equal(content->name, "END") && OVAsciiCase::equal(value, "VCARD")) {
            if (--myDepth == 0)
                finishCard();
            return;
        }
        // Properties of nested cards are skipped, so their addresses never reach the outer card.
        if (myDepth != 1)
            return;
        // The value is trimmed, unescaped and trimmed again; UID is unescaped but not trimmed a
        // second time.
        if (OVAsciiCase::equal(content->name, "EMAIL"))
            addEmail(std::string(trimmed(unescaped(value))));
        else if (OVAsciiCase::equal(content->name, "UID"))
            myCard.uid = unescaped(value);
    }

    // Callable only on an rvalue, because it moves the cards out of the collector.
    [[nodiscard]] std::vector<VCardContact> cards() && { return std::move(myCards); }
    [[nodiscard]] bool full() const { return myCards.size() >= VCardParser::kMaxCardsPerFile; }

private:
    void addEmail(std::string email) {
        // Empty addresses, and any address beyond kMaxEmailsPerCard, are dropped without a log
        // entry.
        if (!email.empty() && myCard.emails.size() < VCardParser::kMaxEmailsPerCard)
            myCard.emails.push_back(std::move(email));
    }

    void finishCard() {
        // Cards past the limit are dropped, but the rest of the file is still read.
        if (full())
            return;
        if (myCard.uid.empty())
            myCard.uid = std::string(myOrigin) + "#" + std::to_string(myCards.size());
        myCards.push_back(std::move(myCard));
    }

    // A view, so the origin's text must outlive the collector; parse passes its own argument,
    // which does.
    std::string_view myOrigin;
    int myDepth = 0;
    VCardContact myCard;
    std::vector<VCardContact> myCards;
};

} // namespace

std::vector<VCardContact> VCardParser::parse(std::string_view text, std::string_view origin) {
    CardCollector collector(origin);
    forEachLogicalLine(text, [&](std::string_view line) { collector.take(line); });
    // Logged once per file that reaches the card limit.
    if (collector.full())
        OVLog::AddDebugEntry("Address book: only the first " + std::to_string(kMaxCardsPerFile) +
                             " cards of " + std::string(origin) + " are read.");
    return std::move(collector).cards();
}

// ---------------------------------------------------------------------------------------------
// VCardAddressBook

VCardAddressBook::VCardAddressBook(QString folder, OwnAddresses ownAddresses)
    : myFolder(std::move(folder)), myOwnAddresses(std::move(ownAddresses)) {}

// The ".vcf" files of the folder and of its sub-folders (one per address book), sorted by path.
std::vector<VCardAddressBook::FileStamp> VCardAddressBook::listFiles() const {
    std::vector<FileStamp> files;
    const auto addFilesOf = [&](const QDir& dir) {
        const QFileInfoList entries =
            dir.entryInfoList({QStringLiteral("*.vcf")}, QDir::Files | QDir::Readable);
        for (const QFileInfo& info : entries) {
            // The bound is shared by the root and every sub-folder, so once it is reached, later
            // folders add nothing.
            if (files.size() >= kMaxFiles)
                return;
            files.push_back({info.absoluteFilePath(), info.size(), info.lastModified()});
        }
    };
    const QDir root(myFolder);
    addFilesOf(root);
    // Only one level of sub-folders is looked at.
    for (const QFileInfo& sub : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        addFilesOf(QDir(sub.absoluteFilePath()));
    // Sorting makes the listing comparable with the previous one whatever order the directory
    // returns.
    std::sort(files.begin(), files.end(),
              [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });
    return files;
}

void VCardAddressBook::refresh() {
    std::vector<FileStamp> files = listFiles();
    // The whole listing must match; any added, removed, resized or re-dated file reloads every
    // file. myFiles changes only after load has run.
    if (files == myFiles)
        return;
    load(files);
    myFiles = std::move(files);
}

void VCardAddressBook::load(const std::vector<FileStamp>& files) {
    // Rebuilt from scratch; myCards follows the files' path order and then the order of the cards
    // within each file.
    myCards.clear();
    myIndex.clear();
    for (const FileStamp& stamp : files) {
        if (stamp.size > kMaxFileSize) {
            OVLog::AddLogEntry("Address book: " + stamp.path.toStdString() +
                                   " is too large to read and is left out.",
                               OVException::Warning);
            continue;
        }
        QFile file(stamp.path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Reads at most kMaxFileSize bytes even if the file has grown since it was listed.
        const QByteArray text = file.read(kMaxFileSize);
        const std::string origin = stamp.path.toStdString();
        for (VCardContact& card :
             VCardParser::parse(std::string_view(text.constData(), text.size()), origin))
            myCards.push_back(std::move(card));
    }
    for (std::size_t i = 0; i < myCards.size(); ++i) {
        for (const std::string& email : myCards[i].emails) {
            std::vector<std::size_t>& holders = myIndex[OVAsciiCase::lowered(email)];
            if (std::find(holders.begin(), holders.end(), i) == holders.end())
                holders.push_back(i);
        }
    }
}

// Expects myLock to be held. Gives the uids in card order; two cards with the same uid give it
// twice.
std::vector<std::string> VCardAddressBook::findLocked(std::string_view address) const {
    std::vector<std::string> ids;
    const auto found = myIndex.find(OVAsciiCase::lowered(address));
    if (found == myIndex.end())
        return ids;
    for (const std::size_t i : found->second)
        ids.push_back(myCards[i].uid);
    return ids;
}

std::vector<std::string> VCardAddressBook::Find(std::string_view address) {
    std::lock_guard guard(myLock);
    refresh();
    return findLocked(address);
}

std::vector<std::string> VCardAddressBook::me() {
    // The callback runs before the lock is taken; an empty function means the user has no own
    // addresses.
    const std::vector<std::string> own =
        myOwnAddresses ? myOwnAddresses() : std::vector<std::string>();
    std::lock_guard guard(myLock);
    refresh();
    std::vector<std::string> ids;
    for (const std::string& address : own) {
        for (std::string& id : findLocked(address)) {
            // An id reached through several of the user's own addresses is listed once.
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(std::move(id));
        }
    }
    return ids;
}
