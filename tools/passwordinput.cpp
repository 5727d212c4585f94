/*
 * Reads a password in one of two ways: from a terminal, one line after a prompt with echo off, or
 * from a pipe or file up to the end of the input. Either way, the password is rejected when
 * problem finds it unusable. EchoOff keeps the terminal's saved settings for the length of the
 * read and puts them back when it leaves scope, also when reading throws.
 */
#include "tools/passwordinput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// More than any password; the rest of a longer input is refused, not cut.
constexpr std::size_t kMaximumLength = 64 * 1024;

// Echo off for as long as it lives.
class EchoOff {
public:
    explicit EchoOff(int fd) : myFd(fd) {
        if (::tcgetattr(fd, &mySaved) != 0)
            throw PasswordInput::Refused("cannot read the terminal's settings");
        termios quiet = mySaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the typed line feed, so the cursor moves off the prompt line even
        // though the password itself is not shown.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // Restores the saved settings; TCSAFLUSH, as when echo was turned off, first discards typed
    // input that was not yet read.
    ~EchoOff() { ::tcsetattr(myFd, TCSAFLUSH, &mySaved); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int myFd;
    termios mySaved{};
};

// Bytes until the end of the input, or until the first line feed when stopAtLine.
std::string readFrom(int fd, bool stopAtLine) {
    std::string text;
    char buffer[4096];
    // The loop can overshoot the limit by up to one buffer; the check after it then refuses the
    // text rather than cutting it.
    while (text.size() <= kMaximumLength) {
        // On a terminal it reads one byte at a time, so nothing after the line feed is taken from
        // the descriptor.
        const ssize_t got = ::read(fd, buffer, stopAtLine ? 1 : sizeof buffer);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw PasswordInput::Refused("cannot read the password from standard input");
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (stopAtLine && text.back() == '\n')
            break;
    }
    if (text.size() > kMaximumLength)
        throw PasswordInput::Refused("the password is too long");
    // Only one final line feed is removed; a CR before it stays, and problem then refuses the
    // password.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

namespace PasswordInput {

std::string problem(std::string_view password) {
    if (password.empty())
        return "no password was given";
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return "the password holds a line break or a NUL character, which no mail server's "
               "log-in can carry";
    return {};
}

std::string read(int fd, std::FILE* promptOut) {
    std::string password;
    if (::isatty(fd)) {
        std::fputs("Password: ", promptOut);
        std::fflush(promptOut);
        // Echo goes off only after the prompt is flushed, and it comes back when quiet leaves
        // scope.
        const EchoOff quiet(fd);
        password = readFrom(fd, true);
    } else {
        password = readFrom(fd, false);
    }
    if (const std::string why = problem(password); !why.empty())
        throw Refused(why);
    return password;
}

} // namespace PasswordInput
