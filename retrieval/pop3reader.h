// Retrieval layer: the POP3 client's reading of server replies, apart from any socket. The
// connection feeds the bytes it received, in whatever pieces they came, and takes complete,
// typed replies out: the status line, the dot-unstuffed body of a multi-line reply, or the
// entries of a LIST or UIDL reply. Every size is bounded; a reply that breaks the rules or a
// bound raises OVPop3ProtocolError, after which the connection is of no further use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class OVPop3ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line of a LIST (number and size) or UIDL (number and UID) reply.
struct OVPop3Entry {
    std::int64_t number = 0;
    std::int64_t size = 0;
    std::string uid; // empty in LIST entries, and for a UIDL line that names no UID
};

struct OVPop3Reply {
    bool ok = false;
    // A SASL challenge ("+" and a blank, then base64) in answer to AUTH; statusLine holds it.
    bool challenge = false;
    std::string statusLine; // "+OK ...", "-ERR ..." or "+ ...", without its line end
    std::string body;       // multi-line replies: every line after the status, ends kept
    std::vector<OVPop3Entry> entries;
};

class OVPop3Reader {
public:
    // What the reply to the command just sent looks like. A negative status line ends every kind.
    enum class Kind {
        Status,    // one status line: the greeting, USER, PASS, DELE, NOOP, QUIT, STLS
        MultiLine, // status line, then lines up to a lone "." (CAPA, RETR)
        List,      // a multi-line LIST reply, read into entries with sizes
        Uidl,      // a multi-line UIDL reply, read into entries with UIDs
        Sasl,      // one status line or a SASL challenge (AUTH, RFC 5034)
    };

    static constexpr std::size_t kMaxLine = 64 * 1024;
    static constexpr std::size_t kMaxListing = 64 * 1024 * 1024;
    static constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;
    static constexpr std::int64_t kMaxNumber = 0x7fffffff;

    // Starts a reply of that kind. bodyLimit bounds the body of a MultiLine reply (at most
    // kMaxMessage). Bytes already fed that belong to it are read by the next call to next().
    void expect(Kind kind, std::size_t bodyLimit = kMaxMessage);
    // Whether a reply was asked for and is not complete yet.
    [[nodiscard]] bool expecting() const noexcept { return myExpecting; }

    // Adds received bytes. Raises when bytes arrive that no reply was asked for, beyond one line.
    void feed(std::string_view bytes);
    // The reply asked for once it is complete; none while bytes are missing.
    [[nodiscard]] std::optional<OVPop3Reply> next();

    // Bytes received and not read into a reply yet.
    [[nodiscard]] std::size_t unreadBytes() const noexcept { return myBuffer.size() - myOffset; }
    // Bytes of the current reply's body read so far, for progress reports.
    [[nodiscard]] std::size_t bodyBytes() const noexcept { return myReply.body.size(); }

private:
    [[nodiscard]] std::optional<std::string_view> takeLine();
    // True when the line ends the reply.
    [[nodiscard]] bool readStatus(std::string_view line);
    [[nodiscard]] bool readBodyLine(std::string_view line);
    void addEntry(std::string_view line);
    void compact();

    std::string myBuffer;
    std::size_t myOffset = 0;  // bytes of myBuffer already read
    std::size_t myScanned = 0; // unread bytes known to hold no line end
    Kind myKind = Kind::Status;
    std::size_t myBodyLimit = kMaxMessage;
    bool myExpecting = false;
    bool myStatusRead = false;
    std::size_t myListingBytes = 0;
    OVPop3Reply myReply;
};

// A message number or size: decimal digits only, no sign, not above maximum.
[[nodiscard]] std::optional<std::int64_t> ovPop3Number(std::string_view text, std::int64_t maximum);

// RFC 1939's rule for a UID: 1 to 70 characters from 0x21 to 0x7E.
[[nodiscard]] bool ovIsValidPop3Uid(std::string_view uid);
