// Tools layer: reading a password for kestrixctl - from the terminal without echo, or from
// standard input when that is no terminal (a pipe, a file) - never from the command line or the
// environment, where other processes of the machine could read it.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace PasswordInput {

// A password that was not given or cannot be used; the message says why.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the password from the descriptor: on a terminal after a prompt on promptOut, with the
// echo off; otherwise everything up to the end of the input, less one final line feed.
// Raises Refused for an empty password and for one holding CR, LF or NUL, which no mail
// server's log-in can carry.
[[nodiscard]] std::string read(int fd = 0, std::FILE* promptOut = stderr);

// Why the password cannot be used; empty when it can.
[[nodiscard]] std::string problem(std::string_view password);

} // namespace PasswordInput
