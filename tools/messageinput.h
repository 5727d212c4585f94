// Tools layer: the messages a command-line run works on, read from the paths the user named.
//
// A path is a single message file, an mbox file (its first line starts with "From "), a Maildir
// folder (its cur/ and new/ folders) or any other folder (every regular file directly in it).
// Files are taken in name order, so a run over the same paths always sees the same sequence.
//
// Listing a path finds every message in it: an mbox is scanned once for the offsets of its
// messages (a streaming scan; nothing but the offsets is kept), so the number of messages is
// known before the first one is read. A path that cannot be listed or read becomes an entry
// carrying the error, in its place in the sequence, so the run can report it and go on.
//
// Messages from files have LF line ends, the message store keeps CR LF: reading a message turns
// each bare LF into CR LF, drops the mbox "From " line and undoes mboxrd's ">From " quoting.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace MessageInput {

// The largest message read; a bigger one is refused (64 MiB).
inline constexpr std::int64_t kMaximumMessageSize = 64LL * 1024 * 1024;

// Where one message lies: the whole file, or a stretch of an mbox file.
struct MessageRef {
    std::string path;
    std::string name; // the path, or "path:N" for the N-th message (from 1) of a multi-message mbox
    std::int64_t offset = 0;
    std::int64_t length = -1;   // -1: to the end of the file
    bool fromMbox = false;      // starts with a "From " line and may carry ">From " quoting
    std::optional<bool> isSpam; // the label given with the path (labelled lists only)
    std::string error;          // set when the path could not be listed
};

struct Message {
    std::string source; // CR LF line ends
    std::string error;  // set when the message could not be read or is blank; source is then empty
};

// Every message in the paths, in order (see above).
[[nodiscard]] std::vector<MessageRef> list(const std::vector<std::string>& paths);
// The same for one path with the label every one of its messages carries.
void appendPath(const std::string& path, std::optional<bool> isSpam, std::vector<MessageRef>& out);
[[nodiscard]] Message read(const MessageRef& ref);

// The lines of a list of paths (one per line, CR LF or LF; empty lines skipped).
[[nodiscard]] std::vector<std::string> readPathList(std::istream& in);
// A labelled list: each line "spam" or "ham", a TAB, a path. Raises std::invalid_argument
// naming the line for any other line.
[[nodiscard]] std::vector<MessageRef> readLabelledList(std::istream& in);

// Every bare LF turned into CR LF; CR LF pairs stay as they are.
[[nodiscard]] std::string toCRLF(std::string_view text);
// Every CR LF turned into LF.
[[nodiscard]] std::string toLF(std::string_view text);
// Whether the line opens a message of an mbox: "From ", a sender and a date with a time of day
// and a year (as mail programs write it), so that a "From " line of a message's text is not
// taken for one.
[[nodiscard]] bool isMboxSeparator(std::string_view line);
// Whether the text holds nothing but blank space (nothing to judge or learn).
[[nodiscard]] bool isBlank(std::string_view text) noexcept;
// The message without its leading "From " line (the text unchanged when it has none).
[[nodiscard]] std::string_view withoutFromLine(std::string_view text);
// Removes one ">" from every line that is ">From ", ">>From ", ... (mboxrd quoting).
[[nodiscard]] std::string unquoteFromLines(std::string_view text);

} // namespace MessageInput
