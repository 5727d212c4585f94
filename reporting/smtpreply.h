// Reporting layer: the replies of an SMTP server (RFC 5321 section 4.2). The reader takes the
// bytes as they arrive, in any chunking, and gives whole replies: a three-digit code and the text
// of each line, "ddd-" lines continuing the reply and a "ddd " (or bare "ddd") line ending it.
// It never touches a socket. Input beyond its bounds, or that is not a reply, is an error.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct SmtpReply {
    int code = 0;
    // The text of each line after its code and separator, without the line end.
    std::vector<std::string> lines;

    [[nodiscard]] bool isPositive() const { return code >= 200 && code < 400; }
    [[nodiscard]] bool isTransient() const { return code >= 400 && code < 500; }
    [[nodiscard]] bool isPermanent() const { return code >= 500; }
    // The lines joined by blanks, as one text for the user.
    [[nodiscard]] std::string text() const;
};

// A reply that breaks the protocol or the reader's bounds; the connection cannot go on.
class SmtpReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SmtpReplyReader {
public:
    // A line holds at most this many bytes before its line end.
    static constexpr std::size_t kMaximumLineLength = 64 * 1024;
    // A reply holds at most this many lines (an EHLO reply has a few dozen at most).
    static constexpr std::size_t kMaximumLines = 1000;
    // At most this many whole replies wait to be taken: a client that sends one command at a
    // time gets one reply at a time, and a flood of them must not fill the memory.
    static constexpr std::size_t kMaximumWaitingReplies = 16;

    // Takes the next bytes; throws SmtpReplyError when they break the protocol or a bound. The
    // reader stays failed after that.
    void feed(std::string_view bytes);
    // The oldest whole reply not yet taken.
    [[nodiscard]] std::optional<SmtpReply> next();
    // True while bytes of an unfinished line or reply are held, or replies not yet taken.
    [[nodiscard]] bool holdsInput() const;
    // Forgets everything held (when TLS starts, nothing read before may count after).
    void clear();

private:
    void takeLine(std::string_view line);
    [[noreturn]] void fail(const std::string& reason);

    std::string myLine;
    SmtpReply myReply;
    std::deque<SmtpReply> myReplies;
    bool myFailed = false;
};
