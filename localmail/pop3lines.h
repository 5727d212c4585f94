// Local mail layer: the command lines an e-mail program sends to the local POP3 server, cut
// out of the bytes in whatever pieces they arrive. A line ends at LF, with or without the CR
// before it; the line end is not part of the line. A line is at most kMaxLine bytes with its
// end: once a longer one is seen, the reader gives no further lines and says so.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class OVPop3LineReader {
public:
    static constexpr std::size_t kMaxLine = 8 * 1024;

    void feed(std::string_view bytes);
    // The next complete line; none while its end has not come, and none after an overlong line.
    [[nodiscard]] std::optional<std::string> next();
    // next() came to a line over kMaxLine; every line before it was given.
    [[nodiscard]] bool overlong() const noexcept { return myOverlong; }

private:
    std::string myBuffer;
    std::size_t myOffset = 0; // bytes of myBuffer already given as lines
    bool myOverlong = false;
};
