// Retrieval layer: the status and error texts of a mail-server session, each looked up once
// under "OVMailServer.k<Name>" with its English default. Their "\1", "\2" blanks are filled by
// OVLog::fillintheBlanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class OVMailText {
    ErrorNotLoggedIn,
    TCP103Error,
    TCPOtherError,
    NoNewMail,
    UserCancelled,
    StateCanceling,
    ErrorTimeout,
    StateDisconnected,
    ErrorNoSuchMessage,
    StatusDeleteMessage,
    StatusFetching,
    StatusLoggingIn,
    StatusLoggingOff,
    StatusDownloadCount,
    MessageSingular,
    MessagePlural,
    ErrorNumberMessage,
    ErrorUnknown,
    StatusStayOnline,
    ErrorNoConnectionSettings,
};

[[nodiscard]] const std::string& ovMailText(OVMailText text);

// Outside text (a server's reply, a subject) made fit to show or log: control characters
// (below 32, and 127) dropped, so that it cannot forge or break a line, and at most
// kMaxShownText bytes, never cutting a UTF-8 character in two.
inline constexpr std::size_t kMaxShownText = 512;
[[nodiscard]] std::string ovPrintableServerText(std::string_view text);

// A status shown while its step is under way carries this mark after it.
inline constexpr std::string_view kMailStepUnderWay = "..";
