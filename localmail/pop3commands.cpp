/*
 * Interprets the local POP3 server's command lines and builds their answers. getResponse splits a
 * line into a command name and the rest, finds the name in a fixed table of member-function
 * pointers, checks it against the log-in state and calls the handler with the rest and its
 * space-separated words. The handlers read the offered messages through recordsByIndex, served and
 * askMessageSource, and keep state across calls: the user name and password, the UIDs sent by RETR
 * and those marked by DELE. Multi-line bodies pass through withCRLF, then topOf for TOP, then
 * stuffed.
 */
#include "localmail/pop3commands.h"

#include "core/asciicase.h"
#include "core/localize.h"
#include "retrieval/pop3reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

constexpr std::string_view crlf = OVPOPServerLocalInfo::crlf;

std::string OK(std::string_view text) {
    return "+OK " + std::string(text) + std::string(crlf);
}

std::string ERR(std::string_view text) {
    return "-ERR " + std::string(text) + std::string(crlf);
}

// Looked up once, on first use, and kept for the life of the process.
const std::string& kErrNoSuchMessage() {
    static const std::string text =
        OVLocalized("OVPOPServerLocalInfo.kErrNoSuchMessage", "No such message");
    return text;
}

OVPop3Answer answer(std::string text) {
    return {.text = std::move(text)};
}

OVPop3Answer noSuchMessage() {
    return answer(ERR(kErrNoSuchMessage()));
}

// The words of the text between spaces.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        // find gives npos after the last word; min clamps it to the text's end, so the last word
        // is taken and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        // Runs of spaces give no empty words: "1  5" gives "1" and "5", and an empty or all-space
        // text gives none.
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The text with every line ended by CR LF (a lone CR or LF ends a line as well), the last line
// included.
std::string withCRLF(std::string_view text) {
    std::string out;
    // Leaves room for about one added CR per 32 bytes plus a final line end, so most texts need no
    // regrowth.
    out.reserve(text.size() + text.size() / 32 + 2);
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            out += crlf;
            // A CR directly followed by LF is one line end: "a\nb" gives "a\r\nb\r\n", and
            // "a\r\r\nb" gives "a\r\n\r\nb\r\n".
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
        } else {
            out += c;
        }
    }
    // An empty text stays empty, so its multi-line answer is just the terminating ".".
    if (!out.empty() && !out.ends_with(crlf))
        out += crlf;
    return out;
}

// The lines of CR LF text as a multi-line answer's body: each line that begins with "." gets
// another in front, and the terminating "." follows.
std::string stuffed(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 3);
    std::size_t at = 0;
    while (at < text.size()) {
        // Relies on the text ending in CR LF, as withCRLF and topOf give it, so every find lands
        // on a line end.
        const std::size_t end = text.find(crlf, at) + crlf.size();
        // A line "..x" is sent as "...x", so the client does not take it for the end of the body.
        if (text[at] == '.')
            out += '.';
        out.append(text.substr(at, end - at));
        at = end;
    }
    return out + "." + std::string(crlf);
}

// The header block, the blank line and the first lineCount lines of the body of CR LF text.
std::string topOf(std::string_view text, std::int64_t lineCount) {
    const std::size_t blank = text.find("\r\n\r\n");
    // Without a blank line the whole text counts as header; an extra CR LF is added as the blank
    // line and no body lines follow.
    if (blank == std::string_view::npos)
        return std::string(text) + std::string(crlf);
    std::size_t end = blank + 4;
    // Each pass moves end past one body line: for "H: v\r\n\r\nl1\r\nl2\r\n", a count of 1 stops
    // after "l1\r\n", 0 keeps header and blank line only, and a count past the body stops at the
    // text's end.
    for (std::int64_t line = 0; line < lineCount && end < text.size(); ++line)
        end = text.find(crlf, end) + crlf.size();
    return std::string(text.substr(0, end));
}

std::string sizeText(double size) {
    // Negative sizes count as 0 and fractions round to the nearest whole octet, halves away from
    // zero: 10.5 gives "11".
    return std::to_string(std::llround(std::max(0.0, size)));
}

} // namespace

// One row of getResponse's table: the two flags say in which states the command is served, and run
// is the handler called through the member pointer.
struct OVPOPServerLocalInfo::Command {
    std::string_view name;
    bool beforeLogIn; // served in the authorization state
    bool afterLogIn;  // served in the transaction state
    OVPop3Answer (OVPOPServerLocalInfo::*run)(std::string_view rest, const Arguments& args);
};

std::string OVPOPServerLocalInfo::greeting() {
    return OK("Welcome to the Orvale Mail Server version 1.0b9");
}

std::string OVPOPServerLocalInfo::errorLine(std::string_view text) {
    return ERR(text);
}

OVPop3Answer OVPOPServerLocalInfo::getResponse(std::string_view line) {
    static constexpr std::array<Command, 11> commands{{
        {"USER", true, false, &OVPOPServerLocalInfo::user},
        {"PASS", true, false, &OVPOPServerLocalInfo::pass},
        {"STAT", false, true, &OVPOPServerLocalInfo::stat},
        {"LIST", false, true, &OVPOPServerLocalInfo::list},
        {"UIDL", false, true, &OVPOPServerLocalInfo::uidl},
        {"RETR", false, true, &OVPOPServerLocalInfo::retr},
        {"TOP", false, true, &OVPOPServerLocalInfo::top},
        {"DELE", false, true, &OVPOPServerLocalInfo::dele},
        {"RSET", false, true, &OVPOPServerLocalInfo::rset},
        {"QUIT", true, true, &OVPOPServerLocalInfo::quit},
        {"CAPA", true, true, &OVPOPServerLocalInfo::capa},
    }};
    // The name is the text up to the first space and rest is everything after it, so "PASS a b"
    // gives rest "a b" and args "a", "b"; a line with no space has an empty rest.
    const std::size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    const auto command = std::find_if(commands.begin(), commands.end(), [&](const Command& c) {
        return OVAsciiCase::equal(c.name, name);
    });
    // An unknown name gets an error and changes no state.
    if (command == commands.end())
        return answer(ERR("I don't understand that command"));
    // QUIT and CAPA are served in both states, USER and PASS only before log-in, the rest only
    // after.
    if (!(myLoggedIn ? command->afterLogIn : command->beforeLogIn))
        return answer(ERR(myLoggedIn ? "Already logged in" : "Log in first"));
    return (this->*command->run)(rest, wordsOf(rest));
}

OVPop3Answer OVPOPServerLocalInfo::user(std::string_view, const Arguments& args) {
    // A bare USER is refused and leaves the earlier name as it was; only the first word is kept.
    if (args.empty())
        return answer(ERR("Bye bye Nemo"));
    UserName = std::string(args.front());
    return answer(OK("Username accepted"));
}

OVPop3Answer OVPOPServerLocalInfo::pass(std::string_view rest, const Arguments&) {
    // The password is the whole rest of the line: it may hold spaces.
    Password = std::string(rest);
    // askLoadAccountData runs before myLoggedIn is set, so the account's data is loaded by the
    // time a transaction command is served.
    if (!UserName.empty() && !Password.empty() && askIsValidUser()) {
        askLoadAccountData();
        myLoggedIn = true;
        return answer(OK("Password accepted"));
    }
    // A refused log-in clears the password and counts; the fifth refusal (kMaxFailedLogIns) also
    // closes, and failedLogIn has the connection delay the answer.
    Password.clear();
    return {.text = ERR("Username or password not recognized"),
            .failedLogIn = true,
            .close = ++myFailedLogIns >= kMaxFailedLogIns};
}

OVPop3Answer OVPOPServerLocalInfo::stat(std::string_view, const Arguments&) {
    double octets = 0;
    // Each size is clamped and rounded before summing, as LIST rounds them: sizes 10.4 and 20.6
    // give 10 + 21 = 31.
    for (const auto& [number, message] : recordsByIndex)
        octets += std::llround(std::max(0.0, message->size));
    return answer(OK(std::to_string(MessageCount()) + " " + sizeText(octets)));
}

template <typename Item>
OVPop3Answer OVPOPServerLocalInfo::listing(const Arguments& args, Item item) const {
    // With an argument, one line "+OK n item" or the no-such-message error; without, "+OK " then a
    // line per offered message and ".", so an empty store answers "+OK \r\n.\r\n".
    if (!args.empty()) {
        const auto message = numbered(args);
        return message ? answer(OK(item(*message))) : noSuchMessage();
    }
    std::string text = "+OK ";
    // Lines follow the order of recordsByIndex.
    for (const auto& [number, message] : recordsByIndex)
        text += std::string(crlf) + item(*message);
    return answer(text + std::string(crlf) + "." + std::string(crlf));
}

OVPop3Answer OVPOPServerLocalInfo::list(std::string_view, const Arguments& args) {
    return listing(args, [](const OVMailMessage& message) {
        return std::to_string(message.index) + " " + sizeText(message.size);
    });
}

OVPop3Answer OVPOPServerLocalInfo::uidl(std::string_view, const Arguments& args) {
    return listing(args, [](const OVMailMessage& message) {
        return std::to_string(message.index) + " " + message.uid;
    });
}

KXServedMailMessagePtr OVPOPServerLocalInfo::numbered(const Arguments& args) const {
    if (args.empty())
        return nullptr;
    // A word ovPop3Number does not take as a number up to OVPop3Reader::kMaxNumber gives null, as
    // does a number served has no message for.
    const std::optional<std::int64_t> number = ovPop3Number(args.front(), OVPop3Reader::kMaxNumber);
    return number ? served(static_cast<int>(*number)) : nullptr;
}

OVPop3Answer OVPOPServerLocalInfo::retr(std::string_view, const Arguments& args) {
    const auto message = numbered(args);
    const auto source = message ? askMessageSource(message->uid) : std::nullopt;
    if (!source)
        return noSuchMessage();
    // The UID is recorded only when the source was found, so a failed RETR adds nothing to mark at
    // QUIT.
    myRetrieved.insert(message->uid);
    // The body ends with the message's last line end and then the terminating ".".
    return answer("+OK " + std::string(crlf) + stuffed(withCRLF(*source)));
}

OVPop3Answer OVPOPServerLocalInfo::top(std::string_view, const Arguments& args) {
    const auto message = numbered(args);
    if (!message)
        return noSuchMessage();
    // Checks come in order: an unknown message is reported before a missing or bad line count, and
    // both before the source is read.
    const auto lineCount =
        args.size() < 2 ? std::nullopt : ovPop3Number(args[1], OVPop3Reader::kMaxNumber);
    if (!lineCount)
        return answer(ERR("Line count required"));
    const auto source = askMessageSource(message->uid);
    if (!source)
        return noSuchMessage();
    return answer("+OK " + std::string(crlf) + stuffed(topOf(withCRLF(*source), *lineCount)));
}

OVPop3Answer OVPOPServerLocalInfo::dele(std::string_view, const Arguments& args) {
    const auto message = numbered(args);
    if (!message)
        return noSuchMessage();
    // Marking a message twice keeps one entry, so askDelete gets each UID once.
    if (std::find(UIDsToDelete.begin(), UIDsToDelete.end(), message->uid) == UIDsToDelete.end())
        UIDsToDelete.push_back(message->uid);
    return answer(OK("Scheduled deletion"));
}

OVPop3Answer OVPOPServerLocalInfo::rset(std::string_view, const Arguments&) {
    // Only deletions are cancelled; the UIDs RETR sent stay recorded and are still marked
    // delivered at QUIT.
    UIDsToDelete.clear();
    return answer(OK("Cancelled deletions"));
}

void OVPOPServerLocalInfo::askMarkAsDelivered(const std::string& uid) {
    guarded("OVPOPServerLocalInfo.MarkAsDelivered", [&] { MarkAsDelivered(uid); });
}

void OVPOPServerLocalInfo::markAndDelete() {
    // The union marks a message both retrieved and deleted only once; all marking comes before
    // askDelete, and LoggedOff runs last.
    std::set<std::string> collected = myRetrieved;
    collected.insert(UIDsToDelete.begin(), UIDsToDelete.end());
    for (const std::string& uid : collected)
        askMarkAsDelivered(uid);
    askDelete(UIDsToDelete);
    LoggedOff();
}

OVPop3Answer OVPOPServerLocalInfo::quit(std::string_view, const Arguments&) {
    // Before log-in QUIT only closes: nothing is marked or deleted.
    if (myLoggedIn)
        markAndDelete();
    return {.text = OK("Vale"), .close = true};
}

OVPop3Answer OVPOPServerLocalInfo::capa(std::string_view, const Arguments&) {
    std::string text = "+OK Capability list follows";
    // The "." entry ends the multi-line list; the answer's last line end follows it.
    for (const char* line : {"TOP", "USER", "UIDL", "IMPLEMENTATION Kestrix 22", "."})
        text += std::string(crlf) + line;
    return answer(text + std::string(crlf));
}
