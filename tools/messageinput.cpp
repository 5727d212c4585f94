/*
 * Turns command-line paths and path lists into MessageRefs, and reads each message back from its
 * ref. appendPath sorts each path into one of three kinds. A folder yields a maildir's cur and new
 * parts or a plain folder's files. An mbox file is split into one ref per message by offset and
 * length, and any other file is one message. A path that cannot be read becomes a ref carrying its
 * error. read fetches the bytes later with pread, removes the mbox quoting and converts line ends
 * to CRLF, so listing stays cheap and a message is only read when it is used.
 */
#include "tools/messageinput.h"

#include "core/regex.h"
#include "core/text.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace MessageInput {

namespace {

// Callers clear errno before their calls, so an error that set no errno still gets a message.
std::string systemError() {
    return errno ? std::strerror(errno) : "cannot be read";
}

// A file opened for reading, closed with the object. Listing and reading thousands of messages
// makes a system call count: this reads with pread and no stream buffer.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path)
        : myFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (myFd >= 0)
            ::close(myFd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    [[nodiscard]] bool isOpen() const noexcept { return myFd >= 0; }
    // The size in bytes; -1 on an error.
    [[nodiscard]] std::int64_t size() const {
        struct stat status {};
        return ::fstat(myFd, &status) == 0 ? status.st_size : -1;
    }
    // Reads up to `size` bytes from the offset; answers how many (fewer only at the end of the
    // file), or -1 on an error.
    [[nodiscard]] std::int64_t readAt(char* to, std::size_t size, std::int64_t offset) const {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(myFd, to + done, size - done, offset + done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }

private:
    int myFd;
};

// The regular files directly in the folder, by name; hidden files are left out.
QStringList filesIn(const QDir& folder) {
    // QDir leaves out hidden entries unless QDir::Hidden is asked for, and Readable drops files
    // the user cannot read.
    return folder.entryList(QDir::Files | QDir::Readable, QDir::Name);
}

void appendFolder(const QString& path, std::optional<bool> isSpam, std::vector<MessageRef>& out) {
    const QDir folder(path);
    // A folder with a cur or new subfolder is taken as a maildir, and only those two are listed,
    // cur before new. Any other folder is read one level deep, with its subfolders ignored.
    const bool maildir =
        folder.exists(QStringLiteral("cur")) || folder.exists(QStringLiteral("new"));
    const QStringList parts = maildir ? QStringList{QStringLiteral("cur"), QStringLiteral("new")}
                                      : QStringList{QStringLiteral(".")};
    for (const QString& part : parts) {
        const QDir inner(folder.filePath(part));
        for (const QString& name : filesIn(inner))
            appendPath(QDir::cleanPath(inner.filePath(name)).toStdString(), isSpam, out);
    }
}

// A ref that carries its error lets read report it later under the path, in the order of the
// inputs.
MessageRef errorRef(const std::string& path, std::string error) {
    MessageRef ref;
    ref.path = path;
    ref.name = path;
    ref.error = std::move(error);
    return ref;
}

// Splits an mbox file at its separator lines (a "From " line after a blank line). The blank
// line before a separator belongs to the separator, not to the message before it.
void appendMbox(std::ifstream& file, const std::string& path, std::optional<bool> isSpam,
                std::vector<MessageRef>& out) {
    std::vector<MessageRef> found;
    std::string line;
    std::int64_t offset = 0;
    std::int64_t blankLength = -1; // length of the previous line when it was blank, else -1
    while (std::getline(file, line)) {
        // getline drops the newline, so one byte is added back for each line.
        const std::int64_t lineLength = static_cast<std::int64_t>(line.size()) + 1;
        // The first line always opens the first message; after that, a separator opens a new one
        // only right after a blank line.
        const bool separator = found.empty() || (blankLength >= 0 && isMboxSeparator(line));
        if (separator) {
            if (!found.empty())
                found.back().length = offset - blankLength - found.back().offset;
            MessageRef ref;
            ref.path = path;
            ref.offset = offset;
            ref.fromMbox = true;
            ref.isSpam = isSpam;
            found.push_back(std::move(ref));
        }
        // A line holding only a CR counts as blank, so CRLF mboxes split too; blankLength is then
        // 2.
        const bool blank = line.empty() || line == "\r";
        blankLength = blank ? lineLength : -1;
        offset += lineLength;
    }
    // Only a read error fails the whole file; reaching the end sets eof and fail, which is normal
    // here.
    if (file.bad()) {
        out.push_back(errorRef(path, systemError()));
        return;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        // A single message is named by the path alone; otherwise each gets its 1-based number, for
        // example box:1 and box:2.
        found[i].name = found.size() == 1 ? path : path + ":" + std::to_string(i + 1);
        out.push_back(std::move(found[i]));
    }
}

void appendFile(const std::string& path, std::optional<bool> isSpam, std::vector<MessageRef>& out) {
    // Cleared so that systemError only reports a cause set by this open or read.
    errno = 0;
    char start[5] = {};
    std::int64_t got = -1;
    if (const ReadOnlyFile file(path); file.isOpen())
        got = file.readAt(start, sizeof start, 0);
    if (got < 0) {
        out.push_back(errorRef(path, systemError()));
        return;
    }
    // Only a file whose first five bytes are "From " is split as an mbox; a shorter or different
    // file is one message.
    if (got == 5 && std::string_view(start, 5) == "From ") {
        // Opened again as a stream because appendMbox reads line by line; the descriptor above was
        // closed when its if statement ended.
        std::ifstream file(path, std::ios::binary);
        appendMbox(file, path, isSpam, out);
        return;
    }
    MessageRef ref;
    ref.path = path;
    ref.name = path;
    ref.isSpam = isSpam;
    out.push_back(std::move(ref));
}

// Reads from offset to the end of the file when the length is negative, and otherwise length
// bytes. An oversized message is refused before anything is read. A short read, such as a file cut
// since it was listed, is an error.
std::string readStretch(const MessageRef& ref, std::string& error) {
    errno = 0;
    const ReadOnlyFile file(ref.path);
    const std::int64_t size = file.isOpen() ? file.size() : -1;
    if (size < 0) {
        error = systemError();
        return {};
    }
    const std::int64_t length = ref.length < 0 ? size - ref.offset : ref.length;
    if (length > kMaximumMessageSize) {
        error = "the message is larger than " + std::to_string(kMaximumMessageSize >> 20) + " MB";
        return {};
    }
    // When the file has shrunk below the offset, the negative length becomes an empty string,
    // which read then reports as an empty message.
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), '\0');
    if (file.readAt(text.data(), text.size(), ref.offset) !=
        static_cast<std::int64_t>(text.size())) {
        error = systemError();
        return {};
    }
    return text;
}

} // namespace

// stat follows symbolic links, so a link to a folder is listed as a folder; any stat failure is
// reported as "no such file or folder".
void appendPath(const std::string& path, std::optional<bool> isSpam, std::vector<MessageRef>& out) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        out.push_back(errorRef(path, "no such file or folder"));
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        appendFolder(QString::fromStdString(path), isSpam, out);
        return;
    }
    appendFile(path, isSpam, out);
}

std::vector<MessageRef> list(const std::vector<std::string>& paths) {
    std::vector<MessageRef> out;
    for (const std::string& path : paths)
        appendPath(path, std::nullopt, out);
    return out;
}

// The order is the listing error, the read, then for mbox messages the removal of the separator
// line and of one level of From quoting. Blankness is only checked after that, so an mbox entry
// holding just a separator counts as empty.
Message read(const MessageRef& ref) {
    Message message;
    if (!ref.error.empty()) {
        message.error = ref.error;
        return message;
    }
    std::string text = readStretch(ref, message.error);
    if (!message.error.empty())
        return message;
    if (ref.fromMbox)
        text = unquoteFromLines(withoutFromLine(text));
    if (isBlank(text)) {
        message.error = "the message is empty";
        return message;
    }
    message.source = toCRLF(text);
    return message;
}

// Takes one path per line. A trailing CR is removed so CRLF lists work, empty lines are skipped,
// and spaces are kept as part of the path.
std::vector<std::string> readPathList(std::istream& in) {
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// A path on a line may be a folder or an mbox, and all of its messages get that line's label. The
// number in an error counts non-empty lines only, because readPathList drops empty ones.
std::vector<MessageRef> readLabelledList(std::istream& in) {
    std::vector<MessageRef> out;
    std::size_t number = 0;
    for (const std::string& line : readPathList(in)) {
        ++number;
        const std::size_t tab = line.find('\t');
        const std::string label = line.substr(0, tab);
        // A missing tab, an empty path or another label throws, so one bad line rejects the whole
        // list.
        if (tab == std::string::npos || tab + 1 == line.size() ||
            (label != "spam" && label != "ham"))
            throw std::invalid_argument("line " + std::to_string(number) +
                                        " is not \"spam\" or \"ham\", a TAB and a path");
        appendPath(line.substr(tab + 1), label == "spam", out);
    }
    return out;
}

// Adds a CR before each LF that lacks one; the LF itself starts the next copied piece. Example:
// for "a\nb\r\nc", it copies "a" and adds a CR, then skips the LF at index 4 because a CR precedes
// it. It then appends "\nb\r\nc", giving "a\r\nb\r\nc".
std::string toCRLF(std::string_view text) {
    std::string out;
    // The reserve allows for about one added CR per 32 bytes.
    out.reserve(text.size() + text.size() / 32);
    std::size_t from = 0; // the text before it is copied
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         end = text.find('\n', end + 1)) {
        if (end > 0 && text[end - 1] == '\r')
            continue;
        out.append(text.substr(from, end - from));
        out += '\r';
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

// Removes only a CR directly followed by an LF; a lone CR stays.
std::string toLF(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    }
    return out;
}

// The cheap prefix test runs before the regular expression. A separator also needs a sender word,
// a time of day like 9:05 or 09:05:30 and, later, a four-digit number, so a body line that merely
// starts with "From " does not split a message.
bool isMboxSeparator(std::string_view line) {
    static const OVRegex separator(R"(^From \S+ .*\b\d{1,2}:\d\d(:\d\d)?\b.*\b\d{4}\b)");
    return line.starts_with("From ") && separator.matches(line);
}

bool isBlank(std::string_view text) noexcept {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view withoutFromLine(std::string_view text) {
    if (!text.starts_with("From "))
        return text;
    const std::size_t end = text.find('\n');
    // A text that is only a From line with no line end has nothing after it and gives an empty
    // view.
    return end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
}

// Removes one '>' from each line of the form ">From " or ">>From ", so ">>From x" becomes ">From
// x". A text without such a line is returned as it is, without walking its lines.
std::string unquoteFromLines(std::string_view text) {
    static const OVRegex quoted(R"(^>+From )", OVRegex::Multiline);
    if (!quoted.search(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        const std::size_t marks = line.find_first_not_of('>');
        // marks counts the leading '>' characters; a line made only of '>' gives npos and is left
        // alone.
        const bool isQuoted =
            marks > 0 && marks != std::string_view::npos && line.substr(marks).starts_with("From ");
        out += isQuoted ? line.substr(1) : line;
        lineStart = lineEnd;
    }
    return out;
}

} // namespace MessageInput
