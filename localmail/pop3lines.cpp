/*
 * Buffers arriving bytes and cuts LF-ended lines from them, moving an offset instead of erasing
 * each line.
 */
#include "localmail/pop3lines.h"

void OVPop3LineReader::feed(std::string_view bytes) {
    if (myOverlong)
        return;
    // Compacts once half the buffer is consumed: 100 bytes with offset 60 keep 40.
    if (myOffset > 0 && myOffset >= myBuffer.size() / 2) {
        myBuffer.erase(0, myOffset);
        myOffset = 0;
    }
    myBuffer.append(bytes);
}

std::optional<std::string> OVPop3LineReader::next() {
    if (myOverlong)
        return std::nullopt;
    const std::size_t end = myBuffer.find('\n', myOffset);
    const std::size_t length = (end == std::string::npos ? myBuffer.size() : end + 1) - myOffset;
    // A partial line over kMaxLine trips this before its LF arrives.
    if (length > kMaxLine) {
        myOverlong = true;
        myBuffer.clear();
        myOffset = 0;
        return std::nullopt;
    }
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = myBuffer.substr(myOffset, end - myOffset);
    myOffset = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}
