// Fuzzes the local POP3 server's command interpreter: the input up to the first NUL is the one
// offered message's source, the rest the e-mail program's bytes, cut into lines by the
// connection's line reader. Whatever comes, every answer is one "+OK" or "-ERR" line, or a
// multi-line answer whose lines all end in CR LF and whose only lone "." is its last line.
#include "localmail/pop3lines.h"
#include "tests/localmail/fakemailbox.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The lines of an answer, each checked to end in CR LF and to hold no other CR or LF.
void checkAnswer(const std::string& text) {
    check(text.starts_with("+OK") || text.starts_with("-ERR "));
    std::size_t at = 0;
    bool dotSeen = false;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        check(end != std::string::npos);
        const std::string_view line(text.data() + at, end - at);
        check(line.find_first_of("\r\n") == std::string_view::npos);
        check(!dotSeen); // nothing after the terminating "."
        dotSeen = line == ".";
        at = end + 2;
    }
    const bool multiLine = text.find("\r\n") + 2 < text.size();
    check(!multiLine || (dotSeen && text.starts_with("+OK")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view source = input.substr(0, split);
    const std::string_view commands =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    KestrixTest::FakeMailbox box({{"uid-1", std::string(source)}, {"uid-2", "Subject: x\r\n"}});
    box.user = "a";
    box.password = "b";
    OVPop3LineReader lines;
    lines.feed(commands);
    while (auto line = lines.next()) {
        const OVPop3Answer answer = box.getResponse(*line);
        checkAnswer(answer.text);
        if (answer.close)
            break;
    }
    return 0;
}
