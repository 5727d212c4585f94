// Local mail layer: the local POP3 server's command interpreter. One command line in, one
// answer out, with no socket and no timing of its own; the owner's hooks (OVMailServerLocalInfo
// and the two below) are the only way to the accounts and the mail store.
//
// RFC 1939's states: before a successful PASS only USER, PASS, CAPA and QUIT are served. After
// it the list of offered messages is fixed for the connection. What RETR sent and DELE marked
// is remembered, and only QUIT (the update state) marks those messages delivered and passes
// the deletions on; a connection that ends otherwise changes nothing. Multi-line answers are
// sent with CR LF line ends, byte-stuffed, and end with exactly one CR LF before ".".
#pragma once

#include "localmail/localinfo.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct OVPop3Answer {
    // The bytes to send, line ends included.
    std::string text;
    // A refused log-in: the connection sends the answer after a pause.
    bool failedLogIn = false;
    // The connection closes once the answer is sent.
    bool close = false;
};

class OVPOPServerLocalInfo : public OVMailServerLocalInfo {
public:
    static constexpr int kMaxFailedLogIns = 5;

    [[nodiscard]] OVPop3Answer getResponse(std::string_view line);

    [[nodiscard]] std::size_t MessageCount() const { return count(); }
    [[nodiscard]] bool loggedIn() const noexcept { return myLoggedIn; }
    static constexpr std::string_view crlf = "\r\n";

    // The greeting; a negative answer line with the text.
    [[nodiscard]] static std::string greeting();
    [[nodiscard]] static std::string errorLine(std::string_view text);

protected:
    // The message of the UID was retrieved by the e-mail program.
    virtual void MarkAsDelivered(const std::string& uid) = 0;
    virtual void LoggedOff() {}

private:
    struct Command;
    using Arguments = std::vector<std::string_view>;

    [[nodiscard]] OVPop3Answer user(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer pass(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer stat(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer list(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer uidl(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer retr(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer top(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer dele(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer rset(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer quit(std::string_view rest, const Arguments& args);
    [[nodiscard]] OVPop3Answer capa(std::string_view rest, const Arguments& args);

    // The listing of LIST or UIDL: the whole list, or the one line of the number.
    template <typename Item>
    [[nodiscard]] OVPop3Answer listing(const Arguments& args, Item item) const;
    // The offered message the first argument numbers; null when none.
    [[nodiscard]] KXServedMailMessagePtr numbered(const Arguments& args) const;
    void markAndDelete();
    void askMarkAsDelivered(const std::string& uid);

    bool myLoggedIn = false;
    int myFailedLogIns = 0;
    std::set<std::string> myRetrieved; // UIDs sent by RETR
};
