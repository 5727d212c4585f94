// Reporting layer: SMTP replies and their reader.
#include "reporting/smtpreply.h"

#include <utility>

namespace {

// Collects the server's bytes into whole SMTP replies. feed splits the input at LF, drops one CR
// before it, and keeps a partial line in myLine across calls. It passes each complete line to
// takeLine, which gathers continuation lines ("-" after the code) into myReply and queues the
// reply once a line with a blank or nothing after its code ends it. next hands out the queued
// replies in order. Every breach of a limit or of the syntax goes through fail, which empties all
// buffers and marks the reader failed, so every later feed throws.
bool isDigit(char c, char highest) {
    return c >= '0' && c <= highest;
}

// The code of a reply line: digits 2-5, 0-5, 0-9 (RFC 5321 section 4.2); 0 when it is none.
int replyCode(std::string_view line) {
    // The first digit must be 2 to 5, the second 0 to 5 and the third 0 to 9: "250" gives 250,
    // while "650" and "25" give 0.
    if (line.size() < 3 || line[0] < '2' || !isDigit(line[0], '5') || !isDigit(line[1], '5') ||
        !isDigit(line[2], '9'))
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

std::string SmtpReply::text() const {
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty())
            joined += ' ';
        joined += line;
    }
    return joined;
}

void SmtpReplyReader::feed(std::string_view bytes) {
    if (myFailed)
        throw SmtpReplyError("The server's replies could not be read any further.");
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // The +1 leaves room for a CR that is stripped later, so a line of exactly the limit plus
        // CR is still accepted by the check after the strip.
        if (myLine.size() + piece.size() > kMaximumLineLength + 1)
            fail("The server sent a line longer than " + std::to_string(kMaximumLineLength) +
                 " bytes.");
        myLine.append(piece);
        if (end == std::string_view::npos)
            return;
        bytes.remove_prefix(end + 1);
        std::string_view line = myLine;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() > kMaximumLineLength)
            fail("The server sent a line longer than " + std::to_string(kMaximumLineLength) +
                 " bytes.");
        takeLine(line);
        myLine.clear();
    }
}

void SmtpReplyReader::takeLine(std::string_view line) {
    const int code = replyCode(line);
    const bool continues = line.size() > 3 && line[3] == '-';
    // After the code, only "-" or a blank may follow; a bare "250" of exactly three characters is
    // accepted as a last line.
    if (code == 0 || (line.size() > 3 && !continues && line[3] != ' '))
        fail("The server sent a line that is not an SMTP reply.");
    if (!myReply.lines.empty() && code != myReply.code)
        fail("The server changed the code in the middle of a reply.");
    if (myReply.lines.size() == kMaximumLines)
        fail("The server sent a reply of more than " + std::to_string(kMaximumLines) + " lines.");
    myReply.code = code;
    // The text after the code and its separator is stored: "250-SIZE 100" stores "SIZE 100", and a
    // bare "250" stores an empty line.
    myReply.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    if (continues)
        return;
    // Completed replies that next has not taken are capped, so a server that sends unasked replies
    // cannot grow the queue without bound.
    if (myReplies.size() == kMaximumWaitingReplies)
        fail("The server sent more replies than were asked for.");
    myReplies.push_back(std::exchange(myReply, SmtpReply{}));
}

void SmtpReplyReader::fail(const std::string& reason) {
    myFailed = true;
    clear();
    throw SmtpReplyError(reason);
}

std::optional<SmtpReply> SmtpReplyReader::next() {
    if (myReplies.empty())
        return std::nullopt;
    SmtpReply reply = std::move(myReplies.front());
    myReplies.pop_front();
    return reply;
}

bool SmtpReplyReader::holdsInput() const {
    return !myLine.empty() || !myReply.lines.empty() || !myReplies.empty();
}

void SmtpReplyReader::clear() {
    myLine.clear();
    myReply = SmtpReply{};
    myReplies.clear();
}
